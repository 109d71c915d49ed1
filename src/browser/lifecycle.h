#pragma once
// Browser tabs: creating one (a child web view of the main window with the tab scripts and the
// four handlers that report its page to the interface), driving its navigation and history,
// reading its address and closing it; the separate browser window; the key event the key bridge
// forwards.
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/commands.h"
#include "browser/page_answers.h"
#include "browser/tabs_state.h"
#include "platform/web/web_host.h"

namespace tallow::browser {

// Tab ids are 1 to 64 characters of [A-Za-z0-9_-]; anything else is refused with "无效的 tabId: "
// and the id.
bool is_valid_tab_id(std::string_view tab_id) noexcept;
// "bv-" + the tab id with every ':' and '.' replaced by '-'.
std::string make_tab_webview_label(std::string_view tab_id);

// The address a tab, a separate window or a navigation may show, serialised: http, https or
// about:blank. Throws Error "URL 解析失败: " + the parser's description (also for another scheme).
std::string parse_browsable_url(std::string_view url);

// The label of a registered tab whose web view exists. Throws Error: the poisoned-lock text,
// "浏览器 Tab {} 未找到", "Webview {} 未找到".
std::string resolve_tab_webview(platform::WebHost& host, BrowserTabsState& tabs,
                                std::string_view tab_id);

// Errors in the order checked: "无效的 tabId: {}", the poisoned-lock text, "浏览器 Tab {} 已存在",
// "URL 解析失败: {}", "主窗口 main 未找到", "创建子 Webview 失败: {}".
void browser_create(app::App& app, platform::WebHost& host, BrowserTabsState& tabs,
                    const std::string& tab_id, const std::string& url, double x, double y,
                    double width, double height);
// The navigation commands answer at once; the tab's handlers report the page as events. Errors:
// those of resolve_tab_webview, "URL 解析失败: {}", the host's own text.
void browser_navigate(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                      const std::string& url);
void browser_go_back(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id);
void browser_go_forward(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id);
void browser_reload(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id);
std::string browser_get_url(platform::WebHost& host, BrowserTabsState& tabs,
                            const std::string& tab_id);
// Removes the tab, closes its web view and ends its waiting page requests with their time-out
// replies. An unknown tab is no error. Throws the poisoned-lock text or the host's text of a
// failed close (the tab stays removed).
void browser_destroy(platform::WebHost& host, BrowserTabsState& tabs, PageAnswers& answers,
                     const std::string& tab_id);

// Errors: "URL 解析失败: {}", "创建独立浏览器窗口失败: {}".
void browser_create_window(platform::WebHost& host, const std::string& url,
                           const std::string& title);
// Emits "browser-key-event"; never fails.
void browser_key_event(app::App& app, const std::string& key, bool ctrl_key, bool meta_key,
                       bool shift_key, bool alt_key);

}  // namespace tallow::browser
