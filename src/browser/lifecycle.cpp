/*
 * Opens, drives and closes the web views that serve as browser tabs, and turns what happens in
 * them into events for the interface. A tab lives in two places, the registry in BrowserTabsState
 * and the host's child views; navigation, history and address calls go through
 * resolve_tab_webview, which checks both before the host is used. Creation adds the view first and
 * registers it second, while destruction unregisters first and closes second. Failures leave as
 * Error with a text for the caller, and the host's own error is given a prefix when a view or
 * window cannot be made.
 */
#include "browser/lifecycle.h"

#include <utility>

#include "base/error.h"
#include "base/ids.h"
#include "browser/page_scripts.h"
#include "json/codec.h"
#include "web/url.h"

namespace tallow::browser {
namespace {

struct TabUrlEvent {
  std::string tab_id;
  std::string url;
};
struct TabTitleEvent {
  std::string tab_id;
  std::string title;
};
struct TabLoadEvent {
  std::string tab_id;
  std::string url;
  std::string event;
};
// browser_key_event fills this by position, so the order of the four flags must match its call; a
// swap would still compile and report the wrong modifier.
struct KeyEvent {
  std::string key;
  bool ctrl_key = false;
  bool meta_key = false;
  bool shift_key = false;
  bool alt_key = false;
};

// The strings in these records are the field names the interface receives, so changing one changes
// the event's format even if the member keeps its name.
TALLOW_JSON_RECORD(TabUrlEvent, "TabUrlEvent", field("tab_id", &TabUrlEvent::tab_id),
                   field("url", &TabUrlEvent::url))
TALLOW_JSON_RECORD(TabTitleEvent, "TabTitleEvent", field("tab_id", &TabTitleEvent::tab_id),
                   field("title", &TabTitleEvent::title))
TALLOW_JSON_RECORD(TabLoadEvent, "TabLoadEvent", field("tab_id", &TabLoadEvent::tab_id),
                   field("url", &TabLoadEvent::url), field("event", &TabLoadEvent::event))
TALLOW_JSON_RECORD(KeyEvent, "KeyEvent", field("key", &KeyEvent::key),
                   field("ctrl_key", &KeyEvent::ctrl_key), field("meta_key", &KeyEvent::meta_key),
                   field("shift_key", &KeyEvent::shift_key), field("alt_key", &KeyEvent::alt_key))

template <class Payload>
void emit(app::App& app, std::string_view event, const Payload& payload) {
  app.emit(event, json::to_text(payload));
}

// The four handlers of a tab's web view; each keeps the app and its own copy of the tab id.
platform::ChildViewHandlers tab_handlers(app::App& app, const std::string& tab_id) {
  platform::ChildViewHandlers h;
  // Only the schemes a tab may show; the navigate event comes with the load, once per document.
  h.on_navigation = [](std::string_view url) {
    // An address that does not parse is refused like a foreign scheme, and the parser's UrlError
    // does not travel into the host that called the handler.
    try {
      return web::is_browsable(web::parse_absolute_url(url));
    } catch (const web::UrlError&) {
      return false;
    }
  };
  // The app is captured by reference and must outlive the view that carries these handlers.
  h.on_page_load = [&app, tab_id](std::string_view url, bool finished) {
    // A load start gives two events, browser-navigate and then browser-page-load with "started";
    // its end gives just browser-page-load with "finished".
    if (!finished) emit(app, "browser-navigate", TabUrlEvent{tab_id, std::string(url)});
    emit(app, "browser-page-load",
         TabLoadEvent{tab_id, std::string(url), finished ? "finished" : "started"});
  };
  h.on_title_changed = [&app, tab_id](std::string_view title) {
    emit(app, "browser-title-changed", TabTitleEvent{tab_id, std::string(title)});
  };
  h.on_download_requested = [&app, tab_id](std::string_view url) {
    emit(app, "browser-download-requested", TabUrlEvent{tab_id, std::string(url)});
  };
  return h;
}

void evaluate_in_tab(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                     std::string_view script) {
  const std::string label = resolve_tab_webview(host, tabs, tab_id);
  host.evaluate_in_child_view(label, script, platform::ScriptWorld::Bridge);
}

}  // namespace

bool is_valid_tab_id(std::string_view tab_id) noexcept {
  // Sizes count bytes: 64 pass and 65 fail. The ranges below are plain ASCII, so a byte of a
  // multi-byte character is refused whatever the locale.
  if (tab_id.empty() || tab_id.size() > 64) return false;
  for (char c : tab_id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string make_tab_webview_label(std::string_view tab_id) {
  std::string label = "bv-";
  // For example "a:b.c" becomes "bv-a-b-c". Ids that passed is_valid_tab_id hold neither ':' nor
  // '.', so for them two different ids always give two different labels.
  for (char c : tab_id) label += (c == ':' || c == '.') ? '-' : c;
  return label;
}

std::string parse_browsable_url(std::string_view url) {
  web::Url parsed;
  try {
    parsed = web::parse_absolute_url(url);
  } catch (const web::UrlError& e) {
    throw Error("URL 解析失败: " + e.text());
  }
  // An address can parse and still be refused: one with the scheme ftp ends here with "unsupported
  // scheme: ftp".
  if (!web::is_browsable(parsed)) throw Error("URL 解析失败: unsupported scheme: " + parsed.scheme);
  return parsed.serialized;
}

std::string resolve_tab_webview(platform::WebHost& host, BrowserTabsState& tabs,
                                std::string_view tab_id) {
  std::optional<std::string> label = registered_label(tabs, tab_id);
  // The two checks give different texts: an id that was never registered is named by the id, a
  // registered tab whose view has gone by its label.
  if (!label) throw Error(tab_not_found_text(tab_id));
  if (!host.has_child_view(*label)) throw Error(webview_not_found_text(*label));
  return std::move(*label);
}

void browser_create(app::App& app, platform::WebHost& host, BrowserTabsState& tabs,
                    const std::string& tab_id, const std::string& url, double x, double y,
                    double width, double height) {
  if (!is_valid_tab_id(tab_id)) throw Error("无效的 tabId: " + tab_id);
  // Kept apart from the spec, which is moved into the host: the registration and the clean-up
  // further down still need the label.
  const std::string label = make_tab_webview_label(tab_id);
  if (tabs.tabs.lock()->count(tab_id) != 0) throw Error("浏览器 Tab " + tab_id + " 已存在");
  platform::ChildViewSpec spec;
  spec.label = label;
  spec.window = "main";
  // Throws before the host has been asked for anything, so a bad address leaves nothing to undo.
  spec.url = parse_browsable_url(url);
  spec.kind = platform::ChildViewKind::Tab;
  spec.x = x;
  spec.y = y;
  spec.width = width;
  spec.height = height;
  spec.page_script = tab_init_page_script();
  spec.bridge_script = tab_init_bridge_script();
  spec.handlers = tab_handlers(app, tab_id);
  if (!host.has_window("main")) throw Error("主窗口 main 未找到");
  try {
    host.add_child_view(std::move(spec));
  } catch (const Error& e) {
    throw Error("创建子 Webview 失败: " + e.text());
  }
  try {
    // Registered only once the view exists, so a failed add_child_view leaves no entry behind.
    tabs.tabs.lock()->emplace(tab_id, label);
  } catch (const app::PoisonError&) {
    // No tab may be left that no command can reach.
    try {
      host.close_child_view(label);
    } catch (const Error&) {}
    // Rethrows the PoisonError; a failure of the clean-up close was swallowed so that it cannot
    // take this error's place.
    throw;
  }
}

void browser_navigate(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                      const std::string& url) {
  // The tab is resolved before the address is parsed, so with both wrong the caller gets the tab's
  // error.
  const std::string label = resolve_tab_webview(host, tabs, tab_id);
  host.navigate_child_view(label, parse_browsable_url(url));
}

void browser_go_back(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id) {
  // The script gives no result back; with no earlier history entry it does nothing and the command
  // still succeeds.
  evaluate_in_tab(host, tabs, tab_id, "window.history.back()");
}

void browser_go_forward(platform::WebHost& host, BrowserTabsState& tabs,
                        const std::string& tab_id) {
  evaluate_in_tab(host, tabs, tab_id, "window.history.forward()");
}

void browser_reload(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id) {
  evaluate_in_tab(host, tabs, tab_id, "window.location.reload()");
}

std::string browser_get_url(platform::WebHost& host, BrowserTabsState& tabs,
                            const std::string& tab_id) {
  return host.child_view_url(resolve_tab_webview(host, tabs, tab_id));
}

void browser_destroy(platform::WebHost& host, BrowserTabsState& tabs, PageAnswers& answers,
                     const std::string& tab_id) {
  std::optional<std::string> label;
  {
    // The guard covers just the lookup and the erase and is gone before the host closes the view.
    // The label is copied first because erase destroys the entry it comes from.
    auto guard = tabs.tabs.lock();
    if (auto it = guard->find(tab_id); it != guard->end()) {
      label = it->second;
      guard->erase(it);
    }
  }
  if (label && host.has_child_view(*label)) host.close_child_view(*label);
  // The tab is already unregistered here, so a request that starts now fails its lookup and only
  // earlier waiters have to be ended.
  answers.release_tab(tab_id);
}

void browser_create_window(platform::WebHost& host, const std::string& url,
                           const std::string& title) {
  platform::BrowserWindowSpec spec;
  spec.url = parse_browsable_url(url);
  // The random id keeps the labels of separate windows apart. These windows are not entered in
  // BrowserTabsState, so the tab commands do not reach them.
  spec.label = "browser-window-" + base::new_uuid_v4();
  spec.title = title;
  try {
    host.open_browser_window(std::move(spec));
  } catch (const Error& e) {
    throw Error("创建独立浏览器窗口失败: " + e.text());
  }
}

void browser_key_event(app::App& app, const std::string& key, bool ctrl_key, bool meta_key,
                       bool shift_key, bool alt_key) {
  emit(app, "browser-key-event", KeyEvent{key, ctrl_key, meta_key, shift_key, alt_key});
}

}  // namespace tallow::browser
