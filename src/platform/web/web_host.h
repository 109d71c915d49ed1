#pragma once
// What the browser tab commands need of the desktop: child web views placed over the main window's
// interface, a separate browser window, and scripts evaluated in a view's top frame. The GTK host
// implements it with WebKitGTK web views (platform/gtk); platform/fake/fake_web_host.h records the
// calls and plays the pages for tests.
//
// Every method may be called from any thread; a host forwards calls to its main loop and waits for
// them. A method that fails throws tallow::Error whose text is the host's own description of the
// fault; callers pass it on. Handlers run on the host's main thread and must not throw.
#include <functional>
#include <string>
#include <string_view>

namespace tallow::platform {

// In which script world a script runs: the page's own, or the bridge's isolated one, which shares
// the DOM but none of the page's script objects. Only the bridge world can reach the core.
enum class ScriptWorld { Page, Bridge };

// What a child web view reports about its top frame.
struct ChildViewHandlers {
  // A top-frame navigation to `url` is about to start; false cancels it.
  std::function<bool(std::string_view url)> on_navigation;
  // A top-frame load started (finished false; `url` is the address being loaded) or ended.
  std::function<void(std::string_view url, bool finished)> on_page_load;
  std::function<void(std::string_view title)> on_title_changed;
  // The page asked to download `url`; the host never downloads or saves it.
  std::function<void(std::string_view url)> on_download_requested;
};

enum class ChildViewKind {
  // A browser tab: outside pages, hidden pages keep their timers running, new windows open in the
  // same view.
  Tab,
  // A small fixed page over the interface that follows the window's size while it is open.
  Overlay,
};

struct ChildViewSpec {
  std::string label;
  std::string window;  // label of the window it is placed in
  std::string url;     // the first page
  ChildViewKind kind = ChildViewKind::Tab;
  // Logical pixels relative to the window's client area, used as given.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // Run first in every top-frame document, before the page's own scripts; empty: none.
  std::string page_script;
  std::string bridge_script;
  ChildViewHandlers handlers;
};

// A top-level window of its own showing one outside page, with no scripts and no handlers.
struct BrowserWindowSpec {
  std::string label;
  std::string url;
  std::string title;
  double width = 1200;  // inner size, logical pixels
  double height = 800;
  double min_width = 600;
  double min_height = 400;
};

class WebHost {
 public:
  virtual ~WebHost() = default;

  virtual bool has_window(std::string_view label) const = 0;
  // Throws when the window is missing or a view with the label exists.
  virtual void add_child_view(ChildViewSpec spec) = 0;
  virtual bool has_child_view(std::string_view label) const = 0;
  // The four below throw when no child view has the label.
  virtual void set_child_view_visible(std::string_view label, bool visible) = 0;
  virtual void set_child_view_position(std::string_view label, double x, double y) = 0;
  virtual void set_child_view_size(std::string_view label, double width, double height) = 0;
  virtual void navigate_child_view(std::string_view label, std::string_view url) = 0;
  // Hands `script` to the view's top frame and returns; its result and errors stay in the page.
  // Throws when the view is missing.
  virtual void evaluate_in_child_view(std::string_view label, std::string_view script,
                                      ScriptWorld world) = 0;
  // The address of the view's current page. Throws when the view is missing.
  virtual std::string child_view_url(std::string_view label) const = 0;
  // Closes the view; its label is free again at once. Throws when the view is missing.
  virtual void close_child_view(std::string_view label) = 0;
  // Throws when the window cannot be built.
  virtual void open_browser_window(BrowserWindowSpec spec) = 0;
};

}  // namespace tallow::platform
