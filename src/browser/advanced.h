#pragma once
// Finding an element by what a person sees of it, and reading an element's HTML. Both reply the
// page's answer text as a JSON string, or {"ok":false,"error":"操作超时"} when the page does not
// answer in time (8 s for find, 5 s for the HTML). Errors: those of the tab lookup and the host's
// refusal of the script.
#include <optional>
#include <string>

#include "app/commands.h"
#include "browser/page_scripts.h"
#include "browser/query.h"

namespace tallow::browser {

// Each criterion absent counts as empty (not given).
app::Deferred browser_find(
    PageContext page, app::Responder reply, const std::string& tab_id,
    const std::optional<std::string>& role, const std::optional<std::string>& text,
    const std::optional<std::string>& label, const std::optional<std::string>& placeholder,
    const std::optional<std::string>& alt, const std::optional<std::string>& title,
    const std::optional<std::string>& testid, const std::optional<std::string>& action,
    const std::optional<std::string>& value);
// The element by reference (even empty), else by selector, else the body.
app::Deferred browser_get_html(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector);

}  // namespace tallow::browser
