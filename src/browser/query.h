#pragma once
// Questions to a tab's page, answered by a page script through browser_action_result within 5
// seconds: cookies, web storage, console capture, element count, focus, element details and the
// page's dialog functions. Each checks its action word first (no script runs for a refused one),
// then waits; the reply is the page's answer text as a JSON string, or {"ok":false,"error":"操作超时"}.
// Errors besides their own: those of resolve_tab_webview and the host's refusal of the script.
#include <cstdint>
#include <optional>
#include <string>

#include "app/commands.h"
#include "browser/page_answers.h"
#include "browser/tabs_state.h"
#include "platform/web/web_host.h"

namespace tallow::browser {

// What every page question needs.
struct PageContext {
  platform::WebHost& host;
  BrowserTabsState& tabs;
  PageAnswers& answers;
};

// "不支持的操作: {}. 支持: get_all, get, set, delete", "Cookie 名称不能为空".
app::Deferred browser_cookies(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& action, const std::optional<std::string>& name,
                              const std::optional<std::string>& value,
                              const std::optional<std::string>& domain,
                              const std::optional<std::string>& path,
                              std::optional<std::int64_t> max_age, std::optional<bool> secure);
// "不支持的存储类型: {}. 支持: local, session", "不支持的操作: {}. 支持: get_all, get, set, delete,
// clear", "key 不能为空".
app::Deferred browser_storage(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& storage_type, const std::string& action,
                              const std::optional<std::string>& key,
                              const std::optional<std::string>& value);
// "不支持的操作: {}. 支持: capture, get, clear".
app::Deferred browser_console(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& action);
app::Deferred browser_count(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& selector);
app::Deferred browser_focus(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector);
app::Deferred browser_element_info(PageContext page, app::Responder reply,
                                   const std::string& tab_id,
                                   const std::optional<std::string>& ref_id,
                                   const std::optional<std::string>& selector);
// "不支持的操作: {}. 支持: dismiss, accept, restore".
app::Deferred browser_dialog(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::string& action, const std::optional<std::string>& text);

// The cookie text that set writes: name=value, then "; domain=", "; path=", "; max-age=" and
// "; secure" for what is given, in that order.
std::string cookie_text(const std::string& name, const std::optional<std::string>& value,
                        const std::optional<std::string>& domain,
                        const std::optional<std::string>& path, std::optional<std::int64_t> max_age,
                        std::optional<bool> secure);

// A fresh random name for the answer attribute of a page-world part (the page cannot guess it).
std::string page_answer_nonce();

// Waits on the action map with the given time limit and the action time-out reply.
void eval_in_tab_and_wait_for_action_result(PageContext page, const std::string& tab_id,
                                            PageScript script, std::chrono::milliseconds limit,
                                            app::Responder reply);

}  // namespace tallow::browser
