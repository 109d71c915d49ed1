#pragma once
// Acting on a tab's page: element actions through the generic action script, form filling,
// typing and values, synthetic events, page information, key holds and taps, and waits for page
// conditions. Every command runs its script in the tab and replies the page's answer text as a
// JSON string, or its time-out reply when the page does not answer in time ({"ok":false,"error":
// "操作超时"} unless said otherwise). Errors: those of the tab lookup ("浏览器 Tab {} 未找到",
// "Webview {} 未找到", the poisoned-lock text) and the host's refusal of the script; no script
// runs after such an error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "browser/query.h"
#include "json/value.h"

namespace tallow::browser {

// Runs the action script with `record_json` (the action record's JSON text) and waits 8 seconds.
void run_page_action_script(PageContext page, const std::string& tab_id, std::string record_json,
                            app::Responder reply);

app::Deferred browser_fill(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& ref_id, const std::string& value);
app::Deferred browser_scroll(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::optional<std::string>& ref_id, std::optional<double> x,
                             std::optional<double> y);
app::Deferred browser_press_key(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& key,
                                const std::optional<std::vector<std::string>>& modifiers);
app::Deferred browser_click(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector,
                            const std::optional<std::string>& text);
app::Deferred browser_hover(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector);
app::Deferred browser_select(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::string& ref_id, const std::string& value);
app::Deferred browser_check(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& ref_id, bool checked);

// Fills the fields one after another (each its own 8-second wait, continued from a timer) and
// replies the summary's JSON text as a JSON string: {"errors":[{"error","ref"}…],"failed",
// "filled","message":"已填写 {filled}/{filled+failed} 个字段","ok"}. Never fails: a tab error
// fails each field with its text.
app::Deferred browser_form_fill(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::vector<json::Value>& fields);

// The typing wait: max(⌊delay × bytes / 1000⌋, 8) + 2 seconds, saturating, at most 10 minutes.
std::chrono::milliseconds typing_limit(std::uint64_t delay_ms, std::uint64_t text_bytes);
app::Deferred browser_type(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& ref_id, const std::string& value,
                           std::optional<std::uint64_t> delay_ms);
app::Deferred browser_set_value(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& ref_id, const std::string& value);
app::Deferred browser_get_value(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector);
app::Deferred browser_get_attr(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& attr, const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector);

app::Deferred browser_dispatch(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& ref_id, const std::string& event_type,
                               const std::optional<std::string>& event_data);
app::Deferred browser_dblclick(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector);
app::Deferred browser_drag(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& from_ref, const std::string& to_ref);
app::Deferred browser_scroll_into_view(PageContext page, app::Responder reply,
                                       const std::string& tab_id, const std::string& ref_id);
app::Deferred browser_highlight(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& ref_id,
                                std::optional<std::uint64_t> duration_ms);

app::Deferred browser_page_info(PageContext page, app::Responder reply, const std::string& tab_id);
app::Deferred browser_push_state(PageContext page, app::Responder reply, const std::string& tab_id,
                                 const std::string& url);

app::Deferred browser_clear(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& ref_id);
app::Deferred browser_key_hold(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& key, const std::optional<std::string>& ref_id);
app::Deferred browser_tap(PageContext page, app::Responder reply, const std::string& tab_id,
                          const std::string& ref_id, std::optional<double> x,
                          std::optional<double> y);
app::Deferred browser_select_all(PageContext page, app::Responder reply, const std::string& tab_id,
                                 const std::optional<std::string>& ref_id);

// "{"ok":false,"error":"等待超时","elapsed":0}": the wait's time-out reply.
inline constexpr std::string_view kWaitTimeoutReply =
    R"({"ok":false,"error":"等待超时","elapsed":0})";
// The condition object's JSON text: {"ms":…,"type":…,"value":…}, `ms` the value read as an
// unsigned decimal integer (optional leading "+"), else null.
std::string wait_condition_json(const std::string& condition_type,
                                const std::optional<std::string>& value);
// The page polls for the condition for `timeout` ms (5000 when absent) and answers on the wait
// map; the core waits timeout + 2000 ms (saturating, at most 10 minutes), then replies
// kWaitTimeoutReply.
app::Deferred wait_for_page_condition(PageContext page, app::Responder reply,
                                      const std::string& tab_id, const std::string& condition_type,
                                      const std::optional<std::string>& value,
                                      std::optional<std::uint64_t> timeout_ms);

}  // namespace tallow::browser
