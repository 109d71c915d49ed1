/*
 * Shows, hides, parks and places the child views that tabs live in, and runs the menu overlay. Tab
 * calls first turn the tab id into a view label, then act on that label through the host. The
 * overlay is a child view loaded from a data URL, and its choices come back as navigations, which
 * the handler given at its creation turns into app events and refuses. No overlay state is kept
 * here: the host is asked for one fixed label, so opening an overlay starts by closing the one
 * before.
 */
#include "browser/display.h"

#include "base/error.h"
#include "browser/lifecycle.h"
#include "browser/page_scripts.h"
#include "json/codec.h"
#include "web/url.h"

namespace tallow::browser {
namespace {

constexpr double kParkedAt = -30000;
constexpr double kOverlayWidth = 180;
constexpr double kOverlayHeight = 85;
constexpr std::chrono::milliseconds kOverlayLifetime{5000};

// Three bytes become four characters, and a short last group is padded with "=": the single byte
// "M" (0x4D) gives "TQ==".
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast to an unsigned byte, a byte of 0x80 or more could be sign-extended and set
    // bits belonging to its neighbours.
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Closes the overlay if one is open; a failure is the caller's to ignore or report.
void close_overlay(platform::WebHost& host) {
  if (host.has_child_view(kMenuOverlayLabel)) host.close_child_view(kMenuOverlayLabel);
}

void close_overlay_quietly(platform::WebHost& host) {
  try {
    close_overlay(host);
  } catch (const Error&) {}
}

void emit_action(app::App& app, std::string_view action) {
  std::string payload;
  // Listeners receive JSON, so the action is sent as a quoted and escaped JSON string.
  json::encode(std::string(action), payload);
  app.emit("menu-overlay-action", std::move(payload));
}

}  // namespace

void browser_show(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id) {
  host.set_child_view_visible(resolve_tab_webview(host, tabs, tab_id), true);
}

void browser_hide_in_place(platform::WebHost& host, BrowserTabsState& tabs,
                           const std::string& tab_id) {
  host.set_child_view_visible(resolve_tab_webview(host, tabs, tab_id), false);
}

void browser_hide(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id) {
  const std::string label = resolve_tab_webview(host, tabs, tab_id);
  // Each parking step has its own catch, so a refused move or resize still lets the view be
  // hidden.
  try {
    host.set_child_view_position(label, kParkedAt, kParkedAt);
  } catch (const Error&) {}
  try {
    host.set_child_view_size(label, 1, 1);
  } catch (const Error&) {}
  host.set_child_view_visible(label, false);
}

void browser_set_bounds(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                        double x, double y, double width, double height) {
  const std::string label = resolve_tab_webview(host, tabs, tab_id);
  host.set_child_view_position(label, x, y);
  host.set_child_view_size(label, width, height);
  try {
    host.evaluate_in_child_view(label, kResizeScript, platform::ScriptWorld::Bridge);
  } catch (const Error&) {}
}

void menu_overlay_show(app::App& app, platform::WebHost& host, PageAnswers& answers, double x,
                       double y) {
  // The new view takes the same label, so the old one is closed first. A later error does not
  // bring it back.
  close_overlay_quietly(host);
  const std::string data_url = "data:text/html;base64," + base64(menu_overlay_html());
  try {
    (void)web::parse_absolute_url(data_url);
  } catch (const web::UrlError& e) {
    throw Error("Data URL 解析失败: " + e.text());
  }
  if (!host.has_window("main")) throw Error("主窗口 main 未找到");
  platform::ChildViewSpec spec;
  spec.label = std::string(kMenuOverlayLabel);
  spec.window = "main";
  spec.url = data_url;
  spec.kind = platform::ChildViewKind::Overlay;
  spec.x = x;
  spec.y = y;
  spec.width = kOverlayWidth;
  spec.height = kOverlayHeight;
  // The handler keeps references to `app` and `host`, so both must outlive the overlay view.
  spec.handlers.on_navigation = [&app, &host](std::string_view url) {
    return on_menu_overlay_navigation(app, host, url);
  };
  try {
    host.add_child_view(std::move(spec));
  } catch (const Error& e) {
    throw Error("创建菜单浮层失败: " + e.text());
  }
  // The timer closes whichever overlay is open when it fires.
  answers.after(kOverlayLifetime, [&host] { close_overlay_quietly(host); });
}

void menu_overlay_hide(platform::WebHost& host) { close_overlay(host); }

void menu_overlay_action(app::App& app, platform::WebHost& host, const std::string& action) {
  close_overlay_quietly(host);
  emit_action(app, action);
}

bool on_menu_overlay_navigation(app::App& app, platform::WebHost& host, std::string_view url) {
  if (!url.starts_with(kMenuActionUrlPrefix)) return true;
  // The rest of the address is the action as it stands; nothing is percent-decoded.
  const std::string_view action = url.substr(kMenuActionUrlPrefix.size());
  close_overlay_quietly(host);
  if (action != "dismiss") emit_action(app, action);
  return false;
}

}  // namespace tallow::browser
