#pragma once
// Where tabs are shown: show, hide in place, park off-screen, place; and the menu overlay, a small
// page of its own over the interface whose choices come back as navigations to a reserved address.
#include <string>
#include <string_view>

#include "app/app.h"
#include "browser/page_answers.h"
#include "browser/tabs_state.h"
#include "platform/web/web_host.h"

namespace tallow::browser {

inline constexpr std::string_view kMenuOverlayLabel = "__menu_overlay__";

// Each throws the errors of resolve_tab_webview, then the host's own text (browser_hide: only
// the hiding's; its parking move and size are best effort).
void browser_show(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id);
void browser_hide_in_place(platform::WebHost& host, BrowserTabsState& tabs,
                           const std::string& tab_id);
void browser_hide(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id);
// Moves, resizes, then tells the page its window was resized (best effort).
void browser_set_bounds(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                        double x, double y, double width, double height);

// Replaces any open overlay with a new one at (x, y), 180 by 85, closed again after 5 seconds at
// the latest. Errors: "Data URL 解析失败: {}", "主窗口 main 未找到", "创建菜单浮层失败: {}".
void menu_overlay_show(app::App& app, platform::WebHost& host, PageAnswers& answers, double x,
                       double y);
// Closes the overlay if there is one; the host's text when that fails.
void menu_overlay_hide(platform::WebHost& host);
// Closes the overlay (best effort) and emits "menu-overlay-action" with `action`.
void menu_overlay_action(app::App& app, platform::WebHost& host, const std::string& action);

// The overlay's navigation handler: a navigation to the reserved address closes the overlay,
// emits its action (unless it is "dismiss") and is refused; any other is allowed.
bool on_menu_overlay_navigation(app::App& app, platform::WebHost& host, std::string_view url);

}  // namespace tallow::browser
