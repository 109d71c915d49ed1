#pragma once
// The GTK host's own declarations, shared by its source files (gtk_host.cpp: the loop, windows and
// web views; signals.cpp: the signal trampolines; ipc.cpp; schemes.cpp; navigation.cpp;
// dialogs.cpp; files.cpp). Only the GTK module includes it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "platform/gtk/gtk_host.h"
#include "platform/linux/linux_desktop_shell.h"
#include "platform/web/web_host.h"

namespace tallow::platform::gtk {

class GtkHost;

// What a web view shows: the interface (filling its window), an outside page placed by the host's
// own child-view call, a browser tab, or the menu overlay (web_views.cpp).
enum class ViewRole { Interface, Remote, Tab, Overlay };

// One web view.
struct ViewRecord {
  GtkHost* host = nullptr;
  std::string label;
  std::string window_label;
  WebKitWebView* view = nullptr;
  bool interface = false;
  ViewRole role = ViewRole::Remote;
  WebViewHandlers handlers;
  Rect bounds;  // a child's place in its window, logical pixels
  // An overlay's place as fractions of its window's size when it was made, so it follows the
  // window in proportion.
  double fx = 0, fy = 0, fw = 0, fh = 0;
};

struct WindowRecord {
  GtkHost* host = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  GtkOverlay* overlay = nullptr;
  WebKitWebView* view = nullptr;
  bool fullscreen = false;
  bool drag_drop_enabled = true;
  // Files dragged over the web view from outside.
  std::vector<std::string> drop_paths;
  bool drop_entered = false;
  bool drop_requested = false;  // data asked for the enter event
  bool drop_pending = false;    // a drop waits for its data
  Point drop_position;
  guint leave_source = 0;
  // Files dragged out of the window.
  std::vector<std::string> drag_out_uris;
  std::function<void(DragResult)> drag_out_done;
  bool drag_out_failed = false;
};

// One IPC reply handle: answers the page's pending promise once, on the main thread.
struct PendingReply {
  GtkHost* host;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::atomic<bool> answered{false};
  ~PendingReply();
};

class GtkHost final : public Host, public WebHost {
 public:
  // How the web views paint: WebKit's choice where there is a GPU, else on the CPU.
  enum class Painting { WebKitDefault, Cpu };
  GtkHost(GtkHostOptions options, Painting painting);
  ~GtkHost() override;

  void set_ipc_handler(IpcHandler handler) override { ipc_handler_ = std::move(handler); }
  void set_app_scheme_handler(SchemeHandler handler) override {
    scheme_handler_ = std::move(handler);
  }
  void set_app_scheme_stream_handler(std::string prefix, StreamingSchemeHandler handler) override {
    stream_prefix_ = std::move(prefix);
    stream_handler_ = std::move(handler);
  }
  void set_run_event_handler(std::function<void(RunEvent)> handler) override {
    run_event_ = std::move(handler);
  }
  void set_asset_scope(std::function<bool(std::string_view)> allow) override {
    asset_scope_ = std::move(allow);
  }

  int run(std::function<void()> on_ready) override;
  void quit(int exit_code) override;
  void post(app::Task task) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  bool can_show_dialogs() const override { return true; }

  void create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  void set_fullscreen(std::string_view window, bool fullscreen) override;
  bool is_fullscreen(std::string_view window) const override;
  bool is_maximized(std::string_view window) const override;

  void create_child_webview(ChildWebViewOptions options) override;
  bool has_webview(std::string_view label) const override;
  void set_webview_bounds(std::string_view label, const Rect& bounds) override;
  void set_webview_visible(std::string_view label, bool visible) override;
  void navigate_webview(std::string_view label, std::string_view url) override;
  void go_back(std::string_view label) override;
  void go_forward(std::string_view label) override;
  void reload(std::string_view label) override;
  std::optional<std::string> webview_url(std::string_view label) const override;
  void destroy_webview(std::string_view label) override;

  void evaluate_script(std::string_view webview, std::string script, ScriptWorld world) override;

  // --- WebHost (web_views.cpp); has_window is shared with Host ---
  void add_child_view(ChildViewSpec spec) override;
  bool has_child_view(std::string_view label) const override;
  void set_child_view_visible(std::string_view label, bool visible) override;
  void set_child_view_position(std::string_view label, double x, double y) override;
  void set_child_view_size(std::string_view label, double width, double height) override;
  void navigate_child_view(std::string_view label, std::string_view url) override;
  void evaluate_in_child_view(std::string_view label, std::string_view script,
                              ScriptWorld world) override;
  std::string child_view_url(std::string_view label) const override;
  void close_child_view(std::string_view label) override;
  void open_browser_window(BrowserWindowSpec spec) override;
  void run_page_callback(std::string_view webview, std::uint64_t callback_id,
                         std::string json_argument) override;

  void show_message_dialog(MessageDialogOptions options, std::function<void()> done) override;
  void show_open_dialog(OpenDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void show_save_dialog(SaveDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override;
  void show_error_box(std::string_view caption, std::string_view text) override;
  void start_drag(std::string_view window, std::vector<std::string> paths,
                  std::function<void(DragResult)> done) override;
  void open_url(std::string_view url) override;
  std::shared_ptr<DesktopShell> desktop_shell() override { return shell_; }
  std::shared_ptr<FileClipboard> file_clipboard() override { return clipboard_; }

  // Signal entry points (main thread).
  void on_script_message(ViewRecord& view, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_app_scheme(WebKitURISchemeRequest* request);
  // A request to a streamed path (schemes.cpp).
  void on_stream_scheme(WebKitURISchemeRequest* request);
  // The interface page script with this launch's gateway token in it.
  const std::string& interface_page_script() const noexcept { return interface_page_script_; }
  void on_asset_scheme(WebKitURISchemeRequest* request);
  void on_load_changed(ViewRecord& view, WebKitLoadEvent event);
  gboolean on_decide_policy(ViewRecord& view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  void on_window_destroyed(WindowRecord& window);
  void on_download_started(WebKitDownload* download);
  // Where the overlay places a child view: its record's bounds, which may lie outside the window.
  bool child_position(GtkWidget* widget, GdkRectangle* allocation);
  // A tab asks for a new window: the address opens in the tab itself.
  void open_in_place(ViewRecord& view, WebKitNavigationAction* action);
  void answer(PendingReply& pending, const app::Reply& reply);
  // What a drag-and-drop event carries of the window's drop: nothing (its payload is null), the
  // pointer's position, or the dropped paths and the position.
  enum class DropDetail { None, Position, PathsAndPosition };
  void emit_drop_event(WindowRecord& w, std::string_view event, DropDetail detail);

 private:
  // Runs `f` on the main thread and waits for it; at once when called there.
  template <class F>
  auto on_main(F&& f) -> decltype(f());
  static gboolean drain_queue(gpointer self);
  void deliver_run_event(RunEvent e) {
    if (run_event_) run_event_(e);
  }
  WindowRecord* find_window(std::string_view label) const;
  ViewRecord* find_view(std::string_view label) const;
  void create_window_on_main(const WindowOptions& o);
  // Keeps GTK off XIM (keep_settings_off_xim) once, before the first window is shown: a context
  // picks its module when its window is realised, so the check waits until the first page has
  // begun loading instead of delaying it.
  void keep_off_xim_once();
  void create_child_on_main(ChildWebViewOptions o);
  WebKitWebView* new_web_view(WebKitUserContentManager* manager);
  void connect_view_signals(ViewRecord& record);
  void connect_drop_signals(WindowRecord& record);
  void destroy_view_record(const std::string& label);
  void place_child(ViewRecord& view, const Rect& bounds);
  void add_child_view_on_main(ChildViewSpec spec);
  ViewRecord& child_view(std::string_view label) const;  // throws when there is none
  // Forgets the view at once (its label is free) and destroys its widget from the main loop, so a
  // view may be closed from inside one of its own signals.
  void retire_view(const std::string& label);

  GtkHostOptions options_;
  Painting painting_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  IpcHandler ipc_handler_;
  SchemeHandler scheme_handler_;
  std::string stream_prefix_;
  StreamingSchemeHandler stream_handler_;
  // The per-launch value of the gateway header, handed to the interface's top frame only.
  std::string gateway_token_;
  std::string interface_page_script_;
  std::function<void(RunEvent)> run_event_;
  std::function<bool(std::string_view)> asset_scope_;

  std::mutex queue_mutex_;
  std::deque<app::Task> queue_;
  guint drain_source_ = 0;
  std::atomic<int> scheme_jobs_{0};  // app-scheme requests being answered on worker threads
  bool stopped_ = false;

  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  std::map<std::string, std::unique_ptr<ViewRecord>, std::less<>> views_;
  std::optional<int> exit_code_;
  bool running_ = false;
  bool xim_checked_ = false;
  std::shared_ptr<DesktopShell> shell_;
  std::shared_ptr<FileClipboard> clipboard_;
};

template <class F>
auto GtkHost::on_main(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (is_main_thread()) return f();
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> future = promise->get_future();
  post([promise, &f]() {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value();
      } else {
        promise->set_value(f());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    throw Error("the window host has stopped");
  }
}

// Schemes are registered once per process on the shared web context; requests go to the host
// that lives at the time.
extern std::atomic<GtkHost*> g_current_host;

// ---- signal trampolines (signals.cpp, schemes.cpp) ----------------------------------------

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data);
void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data);
gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data);
void title_changed_cb(GObject* object, GParamSpec*, gpointer data);
// Handles every "context-menu" of a view, so the engine shows no menu of its own there.
gboolean no_engine_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer);
gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data);
void window_destroy_cb(GtkWidget*, gpointer data);
gboolean drag_motion_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data);
void drag_leave_cb(GtkWidget*, GdkDragContext* context, guint, gpointer data);
gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data);
void drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data);
void drag_out_data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                          gpointer data);
gboolean drag_out_failed_cb(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data);
void drag_out_end_cb(GtkWidget*, GdkDragContext*, gpointer data);
void app_scheme_cb(WebKitURISchemeRequest* request, gpointer);
void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data);
gboolean child_position_cb(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation, gpointer data);
void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer);

}  // namespace tallow::platform::gtk
