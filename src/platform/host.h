#pragma once
// What the core needs of the desktop it runs on: windows and their web views, script evaluation,
// events to the interface, IPC requests from the pages, native dialogs, file drops, dragging files
// out, fullscreen, and the main loop. platform/gtk implements it with GTK and WebKitGTK;
// platform/fake records every call for tests.
//
// Threads: the main loop's thread ("main thread") delivers IPC requests, scheme requests, dialog
// answers, web view notifications and run events. Every method may be called from any thread; a
// host forwards calls made elsewhere to its main thread. Methods that answer something wait for it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/boundary.h"
#include "app/commands.h"
#include "app/events.h"
#include "app/task.h"
#include "platform/event_listeners.h"
#include "platform/interface_navigation.h"
#include "platform/system/desktop_shell.h"
#include "platform/system/file_clipboard.h"
#include "platform/web/web_host.h"  // ScriptWorld

namespace tallow::platform {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// RGBA pixels, straight alpha, rows from the top.
struct IconImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A top-level window with the interface's web view (same label as the window) filling it.
struct WindowOptions {
  std::string label;
  std::string title;
  std::string url;     // loaded into the window's web view
  double width = 800;  // logical pixels; the size when restored
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool maximized = false;
  bool fullscreen = false;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  bool drag_drop_enabled = true;  // files dropped on the web view reach the interface as paths
  std::optional<IconImage> icon;
};

// Notifications about a child web view's page, delivered on the main thread.
struct WebViewHandlers {
  // A navigation of the top frame is about to start; false cancels it.
  std::function<bool(std::string_view url)> on_navigation;
  // The top frame committed a new URL.
  std::function<void(std::string_view url)> on_url_changed;
  std::function<void(std::string_view title)> on_title_changed;
  // A page load started (finished == false) or ended (true).
  std::function<void(std::string_view url, bool finished)> on_page_load;
  // The page asked to download a file; the host does not download it.
  std::function<void(std::string_view url)> on_download_requested;
};

// A web view placed inside a window that shows outside pages (browser tabs, overlays). Its pages
// get the restricted bridge: every request from it counts as coming from a remote page.
struct ChildWebViewOptions {
  std::string label;
  std::string window_label;
  std::string url;
  Rect bounds;  // logical pixels relative to the window's client area
  bool visible = true;
  std::optional<std::string> user_agent;
  std::string initialization_script;  // runs first in every top-frame page (page world)
  WebViewHandlers handlers;
};

// One IPC request as a page sent it.
struct IpcMessage {
  std::string command;
  std::string arguments = "{}";  // JSON text; the page's argument object ("{}" when it gave none)
  std::string window;            // label of the window
  std::string webview;           // label of the web view
  std::string page_url;          // URL of the calling page
  // True only for the interface's own pages: app scheme, top frame, the window's own web view.
  bool interface_top_frame = false;
};

// Answers one IPC message exactly once, from any thread.
using IpcReplyFn = std::function<void(app::Reply)>;
using IpcHandler = std::function<void(IpcMessage message, IpcReplyFn reply)>;

// What a scheme handler answers for one request.
struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
// Called on a worker thread (never the main thread) with the request URL's path.
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

// One request to a streamed path of the app scheme, whole.
struct SchemeRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as the page sent them
  std::string body;
  // True only when the request came from a window's own interface web view, with the Origin
  // "tallow://localhost" and the per-launch gateway header that only the interface's top frame
  // is handed (kGatewayHeader): a frame, a remote page or a child web view never has it.
  bool from_interface = false;
};

// The header the interface's top frame sends with its gateway requests; its per-launch value
// stands beside invoke in the page's IPC object (`gatewayToken`).
inline constexpr std::string_view kGatewayHeader = "X-Tallowmere-Gateway";

// The answer to a streamed request, written from any thread while the page reads it.
class SchemeStream {
 public:
  virtual ~SchemeStream() = default;
  // Once, before any body.
  virtual void begin(int status, std::string_view content_type) = 0;
  // Sends a piece at once; false when the page's request has ended (the page went away).
  virtual bool write(std::string_view bytes) = 0;
  // Runs `gone` (on some thread, at most once) when the page's request ends before the answer
  // does, even while nothing is written; runs it at once when that has happened already.
  virtual void on_gone(std::function<void()> gone) = 0;
};
// Called on a thread of its own for each request; the answer ends when the last reference to the
// stream goes.
using StreamingSchemeHandler =
    std::function<void(SchemeRequest request, std::shared_ptr<SchemeStream> stream)>;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialogOptions {
  std::optional<std::string> window;  // owner; none: no owner
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::Info;
  std::optional<std::string> ok_label;
};

struct OpenDialogOptions {
  std::optional<std::string> window;
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> window;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The outcome of dragging files out of a window.
enum class DragResult { Dropped, Cancelled };

enum class RunEvent { Ready, ExitRequested, Exit };

// Names of the file-drop events sent to a web view's listeners; payloads {paths, position {x, y}}
// ("over": position only; "leave": none), positions in physical pixels of the web view.
inline constexpr std::string_view kDragEnterEvent = "tallow://drag-enter";
inline constexpr std::string_view kDragOverEvent = "tallow://drag-over";
inline constexpr std::string_view kDragDropEvent = "tallow://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "tallow://drag-leave";

class Host : public app::EventSink {
 public:
  ~Host() override = default;

  // --- set-up, before run() ---
  virtual void set_ipc_handler(IpcHandler handler) = 0;
  // Serves the interface's pages ("tallow://localhost/<path>").
  virtual void set_app_scheme_handler(SchemeHandler handler) = 0;
  // Serves the app scheme's paths that start with `prefix` ("/api/ai/") by `handler`, streamed,
  // for any method; every other path goes to the app scheme handler.
  virtual void set_app_scheme_stream_handler(std::string prefix,
                                             StreamingSchemeHandler handler) = 0;
  virtual void set_run_event_handler(std::function<void(RunEvent)> handler) = 0;
  // Serves local files by absolute path under the asset scheme ("asset://localhost/<path,
  // percent-encoded>") to the interface's pages; `allow` decides which paths are admitted.
  virtual void set_asset_scope(std::function<bool(std::string_view path)> allow) = 0;
  // Reports the panics of tasks run on the main loop (App::panic_handler()); none by default.
  void set_panic_handler(app::PanicHandler handler) { panic_handler_ = std::move(handler); }
  // The addresses an interface web view may load beyond its own (interface_navigation_allowed);
  // every other navigation of it, a frame's included, is refused. None by default.
  void set_interface_navigation_rule(NavigationRule also) { navigation_rule_ = std::move(also); }

  // --- the main loop ---
  // Runs the main loop on the calling thread (which becomes the main thread). `on_ready` runs once
  // on it as soon as the loop runs. Returns the exit code given to quit(); closing the last window
  // quits with 0. Run events: Ready before on_ready, ExitRequested when the loop is asked to end,
  // Exit when it has ended.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int exit_code) = 0;
  // Queues `task` on the main thread (runs it later even when called there).
  virtual void post(app::Task task) = 0;
  virtual bool is_main_thread() const = 0;
  // Whether native dialogs can be shown at all (a display is connected).
  virtual bool can_show_dialogs() const = 0;

  // --- windows ---
  virtual void create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual void set_fullscreen(std::string_view window, bool fullscreen) = 0;
  virtual bool is_fullscreen(std::string_view window) const = 0;
  // Whether the window is in the maximized state (set when asked for; the window manager sizes it).
  virtual bool is_maximized(std::string_view window) const = 0;

  // --- child web views ---
  virtual void create_child_webview(ChildWebViewOptions options) = 0;
  virtual bool has_webview(std::string_view label) const = 0;
  virtual void set_webview_bounds(std::string_view label, const Rect& bounds) = 0;
  virtual void set_webview_visible(std::string_view label, bool visible) = 0;
  virtual void navigate_webview(std::string_view label, std::string_view url) = 0;
  virtual void go_back(std::string_view label) = 0;
  virtual void go_forward(std::string_view label) = 0;
  virtual void reload(std::string_view label) = 0;
  virtual std::optional<std::string> webview_url(std::string_view label) const = 0;
  virtual void destroy_webview(std::string_view label) = 0;

  // --- scripts ---
  // Runs `script` in the top frame of the web view's current page; the result is dropped.
  virtual void evaluate_script(std::string_view webview, std::string script,
                               ScriptWorld world = ScriptWorld::Page) = 0;

  // --- events to the interface ---
  // app::EventSink: to every listener of that name, in every web view.
  void emit(std::string_view event, std::string json_payload) override;
  // To the listeners of that name in one web view (or whose target names that label).
  void emit_to(std::string_view label, std::string_view event, std::string json_payload);
  // The listener registry that "plugin:event|listen" fills. A page's listeners vanish when the web
  // view loads another page.
  EventListeners& listeners() noexcept { return listeners_; }
  // Calls a page callback (a listener or a channel) registered under `callback_id` in a web view;
  // `json_argument` is the value the callback receives.
  virtual void run_page_callback(std::string_view webview, std::uint64_t callback_id,
                                 std::string json_argument) = 0;

  // --- dialogs; `done` runs on the main thread ---
  virtual void show_message_dialog(MessageDialogOptions options, std::function<void()> done) = 0;
  virtual void show_open_dialog(
      OpenDialogOptions options,
      std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void show_save_dialog(SaveDialogOptions options,
                                std::function<void(std::optional<std::string>)> done) = 0;
  // A modal error box with no owner window, above every other window, one OK button; returns when
  // it was closed. Must be called on the main thread.
  virtual void show_error_box(std::string_view caption, std::string_view text) = 0;

  // --- files ---
  // Starts dragging `paths` out of the window; `done` (main thread) receives the outcome.
  virtual void start_drag(std::string_view window, std::vector<std::string> paths,
                          std::function<void(DragResult)> done) = 0;
  // Opens a URL (http, https, mailto, tel) with the system's default handler; throws tallow::Error.
  virtual void open_url(std::string_view url) = 0;

  // --- the desktop around the program; the set-up step registers both as managed state ---
  // The file manager, the default applications and the printer.
  virtual std::shared_ptr<DesktopShell> desktop_shell() = 0;
  // The clipboard's file lists.
  virtual std::shared_ptr<FileClipboard> file_clipboard() = 0;

 protected:
  // Runs a task of the main loop through the failure boundary (app/boundary.h).
  void run_task(app::Task& task) noexcept { app::run_entry(task, panic_handler_); }
  const app::PanicHandler& panic_handler() const noexcept { return panic_handler_; }
  bool interface_may_load(std::string_view url) const {
    return interface_navigation_allowed(url, navigation_rule_);
  }

 private:
  EventListeners listeners_;
  app::PanicHandler panic_handler_;
  NavigationRule navigation_rule_;
};

}  // namespace tallow::platform
