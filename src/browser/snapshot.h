#pragma once
// Reading a whole page: the snapshot with element references, the schematic screenshot, the
// rendered text, and evaluating a script of the caller's own.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.h"
#include "browser/query.h"

namespace tallow::browser {

// The snapshot's time-out reply.
inline constexpr std::string_view kSnapshotTimeoutReply =
    R"({"error":"超时","url":"","title":"","elementCount":0,"elements":[]})";

// Replies the page's snapshot JSON text as a JSON string (or the time-out reply after 10 s).
// Errors: those of resolve_tab_webview, the host's refusal, "快照生成失败: {}".
app::Deferred browser_snapshot(PageContext page, app::Responder reply, const std::string& tab_id,
                               std::optional<std::uint64_t> max_elements);
// Replies the PNG data URL as a JSON string. Errors as the snapshot's, then "超时" after 15 s and
// the page's message alone.
app::Deferred browser_screenshot(PageContext page, app::Responder reply, const std::string& tab_id,
                                 bool full_page);
// Replies the page text (at most 6000 UTF-16 units), "ERROR:" + the page's message, or "(超时)"
// after 5 s.
app::Deferred browser_get_text(PageContext page, app::Responder reply, const std::string& tab_id);
// Evaluates `script` in the page as given and replies "ok" once the host took it.
std::string browser_eval(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                         const std::string& script);

}  // namespace tallow::browser
