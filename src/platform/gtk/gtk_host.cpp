#include "platform/gtk/gtk_host.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "app/dispatcher.h"
#include "base/error.h"
#include "json/writer.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/script_message.h"

namespace tallow::platform {
namespace {

using gtk::kBridgeWorld;
using gtk::kMessageHandler;

constexpr std::string_view kAppUrlPrefix = "tallow://localhost/";
constexpr const char* kUriListTarget = "text/uri-list";

bool is_app_url(std::string_view url) {
  return url.substr(0, kAppUrlPrefix.size()) == kAppUrlPrefix;
}

std::string json_quote(std::string_view s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

class GtkHost;

// One web view: the interface's (filling its window) or a child showing outside pages.
struct ViewRecord {
  GtkHost* host = nullptr;
  std::string label;
  std::string window_label;
  WebKitWebView* view = nullptr;
  bool interface = false;
  WebViewHandlers handlers;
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

class GtkHost final : public Host {
 public:
  GtkHost(GtkHostOptions options);
  ~GtkHost() override;

  void set_ipc_handler(IpcHandler handler) override { ipc_handler_ = std::move(handler); }
  void set_app_scheme_handler(SchemeHandler handler) override {
    scheme_handler_ = std::move(handler);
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

  // Signal entry points (main thread).
  void on_script_message(ViewRecord& view, JSCValue* value, WebKitScriptMessageReply* reply);
  void on_app_scheme(WebKitURISchemeRequest* request);
  void on_asset_scheme(WebKitURISchemeRequest* request);
  void on_load_changed(ViewRecord& view, WebKitLoadEvent event);
  gboolean on_decide_policy(ViewRecord& view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type);
  void on_window_destroyed(WindowRecord& window);
  void answer(PendingReply& pending, const app::Reply& reply);
  void emit_drop_event(WindowRecord& w, std::string_view event, bool with_paths,
                       bool with_position);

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
  void create_child_on_main(ChildWebViewOptions o);
  WebKitWebView* new_web_view(WebKitUserContentManager* manager);
  void connect_view_signals(ViewRecord& record);
  void connect_drop_signals(WindowRecord& record);
  void destroy_view_record(const std::string& label);
  void place_child(ViewRecord& view, const Rect& bounds);

  GtkHostOptions options_;
  std::thread::id main_thread_;
  WebKitWebContext* context_ = nullptr;
  IpcHandler ipc_handler_;
  SchemeHandler scheme_handler_;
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
};

// ---- signal trampolines ------------------------------------------------------------------

gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  view->host->on_script_message(*view, value, reply);
  return TRUE;
}

// Schemes are registered once per process on the shared web context; requests go to the host
// that lives at the time.
std::atomic<GtkHost*> g_current_host{nullptr};

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer);
void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer);

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  view->host->on_load_changed(*view, event);
}

gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  return view->host->on_decide_policy(*view, decision, type);
}

void title_changed_cb(GObject* object, GParamSpec*, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  if (!view->handlers.on_title_changed) return;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  view->handlers.on_title_changed(title ? title : "");
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

void window_destroy_cb(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  w->host->on_window_destroyed(*w);
}

// Files dragged onto the interface's web view reach the interface as paths, not as page drops.
bool offers_uri_list(GdkDragContext* context) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool match = g_strcmp0(name, kUriListTarget) == 0;
    g_free(name);
    if (match) return true;
  }
  return false;
}

Point physical(GtkWidget* widget, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return Point{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

gboolean drop_leave_idle(gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  w->leave_source = 0;
  if (w->drop_entered && !w->drop_pending) {
    w->host->emit_drop_event(*w, kDragLeaveEvent, false, false);
  }
  if (!w->drop_pending) {
    w->drop_entered = false;
    w->drop_requested = false;
    w->drop_paths.clear();
  }
  return G_SOURCE_REMOVE;
}

gboolean drag_motion_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return FALSE;
  if (w->leave_source != 0) {
    g_source_remove(w->leave_source);
    w->leave_source = 0;
  }
  w->drop_position = physical(widget, x, y);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!w->drop_requested) {
    w->drop_requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  } else if (w->drop_entered) {
    w->host->emit_drop_event(*w, kDragOverEvent, false, true);
  }
  return TRUE;
}

void drag_leave_cb(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return;
  // GTK sends a leave right before a drop; decide once the main loop is idle.
  if (w->leave_source == 0) w->leave_source = g_idle_add(drop_leave_idle, w);
}

gboolean drag_drop_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return FALSE;
  w->drop_position = physical(widget, x, y);
  w->drop_pending = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  w->drop_paths.clear();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) {
      w->drop_paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  if (!w->drop_entered) {
    w->drop_entered = true;
    w->host->emit_drop_event(*w, kDragEnterEvent, true, true);
  }
  if (w->drop_pending) {
    w->host->emit_drop_event(*w, kDragDropEvent, true, true);
    gtk_drag_finish(context, TRUE, FALSE, time);
    w->drop_pending = false;
    w->drop_entered = false;
    w->drop_requested = false;
    w->drop_paths.clear();
  }
}

void drag_out_data_get_cb(GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint,
                          gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  std::vector<gchar*> uris;
  for (auto& u : w->drag_out_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

gboolean drag_out_failed_cb(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<WindowRecord*>(data)->drag_out_failed = true;
  return FALSE;
}

void drag_out_end_cb(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  auto done = std::move(w->drag_out_done);
  w->drag_out_done = nullptr;
  if (done) done(w->drag_out_failed ? DragResult::Cancelled : DragResult::Dropped);
}

// ---- PendingReply ------------------------------------------------------------------------

PendingReply::~PendingReply() {
  if (reply == nullptr) return;
  // Never answered (the command dropped its reply): the page must not wait forever.
  WebKitScriptMessageReply* r = reply;
  JSCContext* c = context;
  GtkHost* h = host;
  app::Task task([h, r, c]() {
    PendingReply tmp{h, r, c};
    h->answer(tmp, app::Reply{false, "\"the command ended without an answer\""});
  });
  reply = nullptr;
  context = nullptr;
  host->post(std::move(task));
}

// ---- GtkHost -------------------------------------------------------------------------------

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response);

void app_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (GtkHost* host = g_current_host.load()) {
    host->on_app_scheme(request);
  } else {
    finish_scheme_request(request, SchemeResponse{503, "text/plain", "the host has stopped", {}});
  }
}

void asset_scheme_cb(WebKitURISchemeRequest* request, gpointer) {
  if (GtkHost* host = g_current_host.load()) {
    host->on_asset_scheme(request);
  } else {
    finish_scheme_request(request, SchemeResponse{503, "text/plain", "the host has stopped", {}});
  }
}

GtkHost::GtkHost(GtkHostOptions options)
    : options_(options), main_thread_(std::this_thread::get_id()) {
  context_ = webkit_web_context_get_default();
  static bool registered = false;
  if (!registered) {
    registered = true;
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    for (const char* scheme : {"tallow", "asset"}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
      webkit_security_manager_register_uri_scheme_as_local(security, scheme);
    }
    webkit_web_context_register_uri_scheme(context_, "tallow", app_scheme_cb, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context_, "asset", asset_scheme_cb, nullptr, nullptr);
  }
  g_current_host.store(this);
}

GtkHost::~GtkHost() {
  GtkHost* self = this;
  g_current_host.compare_exchange_strong(self, nullptr);
  // Requests still being answered use the scheme handler, which dies with its owner: let them end.
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (scheme_jobs_.load() > 0 && g_get_monotonic_time() < deadline)
    g_main_context_iteration(nullptr, TRUE);
  std::deque<app::Task> dropped;  // destroyed outside the lock: a task's destructor may post
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
    dropped.swap(queue_);
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  dropped.clear();
  for (auto& [label, w] : windows_) {
    g_signal_handlers_disconnect_by_data(w->window, w.get());
    if (w->view) g_signal_handlers_disconnect_by_data(w->view, w.get());
  }
  for (auto& [label, v] : views_) {
    g_signal_handlers_disconnect_by_data(v->view, v.get());
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->view),
                                         v.get());
  }
  for (auto& [label, w] : windows_) gtk_widget_destroy(GTK_WIDGET(w->window));
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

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

void GtkHost::post(app::Task task) {
  std::lock_guard lock(queue_mutex_);
  if (stopped_) return;  // dropped: a waiting caller sees a broken promise
  queue_.push_back(std::move(task));
  if (drain_source_ == 0)
    drain_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &GtkHost::drain_queue, this, nullptr);
}

gboolean GtkHost::drain_queue(gpointer self) {
  auto* host = static_cast<GtkHost*>(self);
  std::deque<app::Task> tasks;
  {
    std::lock_guard lock(host->queue_mutex_);
    tasks.swap(host->queue_);
    host->drain_source_ = 0;
  }
  for (auto& task : tasks) host->run_task(task);
  return G_SOURCE_REMOVE;
}

int GtkHost::run(std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  running_ = true;
  post([this, on_ready = std::move(on_ready)]() {
    deliver_run_event(RunEvent::Ready);
    if (on_ready) on_ready();
  });
  if (!exit_code_) gtk_main();
  running_ = false;
  deliver_run_event(RunEvent::Exit);
  std::deque<app::Task> dropped;  // destroyed outside the lock: a task's destructor may post
  {
    std::lock_guard lock(queue_mutex_);
    stopped_ = true;
    dropped.swap(queue_);
  }
  return exit_code_.value_or(0);
}

void GtkHost::quit(int exit_code) {
  if (!is_main_thread()) {
    post([this, exit_code]() { quit(exit_code); });
    return;
  }
  if (exit_code_) return;
  exit_code_ = exit_code;
  deliver_run_event(RunEvent::ExitRequested);
  if (gtk_main_level() > 0) gtk_main_quit();
}

WindowRecord* GtkHost::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ViewRecord* GtkHost::find_view(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

WebKitWebView* GtkHost::new_web_view(WebKitUserContentManager* manager) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  return view;
}

void GtkHost::connect_view_signals(ViewRecord& record) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(record.view);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(script_message_cb), &record);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kMessageHandler, record.interface ? kBridgeWorld : nullptr);
  g_signal_connect(record.view, "load-changed", G_CALLBACK(load_changed_cb), &record);
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(decide_policy_cb), &record);
  g_signal_connect(record.view, "notify::title", G_CALLBACK(title_changed_cb), &record);
}

void GtkHost::connect_drop_signals(WindowRecord& w) {
  GtkWidget* widget = GTK_WIDGET(w.view);
  g_signal_connect(widget, "drag-motion", G_CALLBACK(drag_motion_cb), &w);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(drag_leave_cb), &w);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(drag_drop_cb), &w);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(drag_data_received_cb), &w);
}

void GtkHost::create_window(const WindowOptions& options) {
  on_main([&] { create_window_on_main(options); });
}

void GtkHost::create_window_on_main(const WindowOptions& o) {
  if (find_window(o.label) != nullptr || find_view(o.label) != nullptr) {
    throw Error("a window with the label " + o.label + " already exists");
  }
  auto w = std::make_unique<WindowRecord>();
  w->host = this;
  w->label = o.label;
  w->drag_drop_enabled = o.drag_drop_enabled;
  w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(w->window, o.title.c_str());
  gtk_window_set_default_size(w->window, static_cast<gint>(o.width), static_cast<gint>(o.height));
  gtk_window_set_resizable(w->window, o.resizable);
  gtk_window_set_decorated(w->window, o.decorations);
  gtk_window_set_focus_on_map(w->window, o.focus);
  GdkGeometry geometry{};
  int hints = 0;
  if (o.min_width || o.min_height) {
    geometry.min_width = static_cast<gint>(o.min_width.value_or(0));
    geometry.min_height = static_cast<gint>(o.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (o.max_width || o.max_height) {
    geometry.max_width = static_cast<gint>(o.max_width.value_or(G_MAXSHORT));
    geometry.max_height = static_cast<gint>(o.max_height.value_or(G_MAXSHORT));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry,
                                  static_cast<GdkWindowHints>(hints));
  if (o.center) gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
  if (o.x && o.y) gtk_window_move(w->window, static_cast<gint>(*o.x), static_cast<gint>(*o.y));
  if (o.icon && o.icon->width > 0 &&
      o.icon->rgba.size() >= std::size_t{o.icon->width} * o.icon->height * 4) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
        o.icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(o.icon->width),
        static_cast<int>(o.icon->height), static_cast<int>(o.icon->width * 4), nullptr, nullptr);
    gtk_window_set_icon(w->window, pixbuf);
    g_object_unref(pixbuf);
  }

  w->overlay = GTK_OVERLAY(gtk_overlay_new());
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const char* allow[] = {"tallow://localhost/*", nullptr};
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      gtk::kInterfaceIsolatedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  WebKitUserScript* page =
      webkit_user_script_new(gtk::kInterfacePageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, isolated);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(isolated);
  webkit_user_script_unref(page);
  w->view = new_web_view(manager);
  g_object_unref(manager);
  gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->overlay));

  auto v = std::make_unique<ViewRecord>();
  v->host = this;
  v->label = o.label;
  v->window_label = o.label;
  v->view = w->view;
  v->interface = true;
  connect_view_signals(*v);
  if (o.drag_drop_enabled) connect_drop_signals(*w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(window_state_cb), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(window_destroy_cb), w.get());

  webkit_web_view_load_uri(w->view, o.url.c_str());
  if (o.maximized) gtk_window_maximize(w->window);
  if (o.fullscreen) {
    gtk_window_fullscreen(w->window);
    w->fullscreen = true;
  }
  WindowRecord* raw = w.get();
  views_.emplace(o.label, std::move(v));
  windows_.emplace(o.label, std::move(w));
  if (o.visible) gtk_widget_show_all(GTK_WIDGET(raw->window));
}

void GtkHost::on_window_destroyed(WindowRecord& w) {
  const std::string label = w.label;
  // Child web views die with their window.
  std::vector<std::string> children;
  for (auto& [l, v] : views_) {
    if (v->window_label == label) children.push_back(l);
  }
  for (auto& l : children) {
    ViewRecord* v = find_view(l);
    g_signal_handlers_disconnect_by_data(v->view, v);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->view), v);
    listeners().clear(l);
    views_.erase(l);
  }
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  if (w.leave_source != 0) g_source_remove(w.leave_source);
  if (w.drag_out_done) w.drag_out_done(DragResult::Cancelled);
  windows_.erase(label);
  if (windows_.empty() && running_) quit(0);
}

bool GtkHost::has_window(std::string_view label) const {
  return const_cast<GtkHost*>(this)->on_main([&] { return find_window(label) != nullptr; });
}

void GtkHost::set_fullscreen(std::string_view window, bool fullscreen) {
  on_main([&] {
    WindowRecord* w = find_window(window);
    if (w == nullptr) throw Error("window not found");
    if (fullscreen) {
      gtk_window_fullscreen(w->window);
    } else {
      gtk_window_unfullscreen(w->window);
    }
    w->fullscreen = fullscreen;
  });
}

bool GtkHost::is_fullscreen(std::string_view window) const {
  return const_cast<GtkHost*>(this)->on_main([&] {
    WindowRecord* w = find_window(window);
    if (w == nullptr) throw Error("window not found");
    return w->fullscreen;
  });
}

bool GtkHost::is_maximized(std::string_view window) const {
  return const_cast<GtkHost*>(this)->on_main([&] {
    WindowRecord* w = find_window(window);
    if (w == nullptr) throw Error("window not found");
    // The GDK window's state is set as soon as maximizing is asked for; GtkWindow's own flag
    // follows only when the state event has been handled.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w->window))) {
      return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    }
    return gtk_window_is_maximized(w->window) != FALSE;
  });
}

void GtkHost::place_child(ViewRecord& v, const Rect& b) {
  GtkWidget* widget = GTK_WIDGET(v.view);
  gtk_widget_set_halign(widget, GTK_ALIGN_START);
  gtk_widget_set_valign(widget, GTK_ALIGN_START);
  gtk_widget_set_margin_start(widget, static_cast<gint>(b.x));
  gtk_widget_set_margin_top(widget, static_cast<gint>(b.y));
  gtk_widget_set_size_request(widget, std::max(1, static_cast<gint>(b.width)),
                              std::max(1, static_cast<gint>(b.height)));
}

void GtkHost::create_child_webview(ChildWebViewOptions options) {
  on_main([&] { create_child_on_main(std::move(options)); });
}

void GtkHost::create_child_on_main(ChildWebViewOptions o) {
  WindowRecord* w = find_window(o.window_label);
  if (w == nullptr) throw Error("window not found: " + o.window_label);
  if (find_view(o.label) != nullptr)
    throw Error("a webview with the label " + o.label + " already exists");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script = gtk::kRemotePageScript;
  if (!o.initialization_script.empty()) {
    script += "\n";
    script += o.initialization_script;
  }
  WebKitUserScript* s =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, s);
  webkit_user_script_unref(s);
  WebKitWebView* view = new_web_view(manager);
  g_object_unref(manager);
  if (o.user_agent)
    webkit_settings_set_user_agent(webkit_web_view_get_settings(view), o.user_agent->c_str());

  auto v = std::make_unique<ViewRecord>();
  v->host = this;
  v->label = o.label;
  v->window_label = o.window_label;
  v->view = view;
  v->interface = false;
  v->handlers = std::move(o.handlers);
  connect_view_signals(*v);
  place_child(*v, o.bounds);
  gtk_overlay_add_overlay(w->overlay, GTK_WIDGET(view));
  gtk_widget_set_visible(GTK_WIDGET(view), o.visible);
  webkit_web_view_load_uri(view, o.url.c_str());
  views_.emplace(o.label, std::move(v));
}

bool GtkHost::has_webview(std::string_view label) const {
  return const_cast<GtkHost*>(this)->on_main([&] { return find_view(label) != nullptr; });
}

void GtkHost::set_webview_bounds(std::string_view label, const Rect& bounds) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr || v->interface) throw Error("webview not found");
    place_child(*v, bounds);
  });
}

void GtkHost::set_webview_visible(std::string_view label, bool visible) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr) throw Error("webview not found");
    gtk_widget_set_visible(GTK_WIDGET(v->view), visible);
  });
}

void GtkHost::navigate_webview(std::string_view label, std::string_view url) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr) throw Error("webview not found");
    webkit_web_view_load_uri(v->view, std::string(url).c_str());
  });
}

void GtkHost::go_back(std::string_view label) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr) throw Error("webview not found");
    webkit_web_view_go_back(v->view);
  });
}

void GtkHost::go_forward(std::string_view label) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr) throw Error("webview not found");
    webkit_web_view_go_forward(v->view);
  });
}

void GtkHost::reload(std::string_view label) {
  on_main([&] {
    ViewRecord* v = find_view(label);
    if (v == nullptr) throw Error("webview not found");
    webkit_web_view_reload(v->view);
  });
}

std::optional<std::string> GtkHost::webview_url(std::string_view label) const {
  return const_cast<GtkHost*>(this)->on_main([&]() -> std::optional<std::string> {
    ViewRecord* v = find_view(label);
    if (v == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(v->view);
    return uri ? std::optional<std::string>(uri) : std::nullopt;
  });
}

void GtkHost::destroy_view_record(const std::string& label) {
  ViewRecord* v = find_view(label);
  if (v == nullptr) return;
  if (v->interface) throw Error("the window's own webview closes with its window");
  g_signal_handlers_disconnect_by_data(v->view, v);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->view), v);
  gtk_widget_destroy(GTK_WIDGET(v->view));
  listeners().clear(label);
  views_.erase(label);
}

void GtkHost::destroy_webview(std::string_view label) {
  on_main([&] { destroy_view_record(std::string(label)); });
}

void GtkHost::evaluate_script(std::string_view webview, std::string script, ScriptWorld world) {
  auto run_it = [this, label = std::string(webview), script = std::move(script), world]() {
    ViewRecord* v = find_view(label);
    if (v == nullptr) return;
    webkit_web_view_evaluate_javascript(v->view, script.data(), static_cast<gssize>(script.size()),
                                        world == ScriptWorld::Bridge ? kBridgeWorld : nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  };
  // Queued even on the main thread, so scripts keep the order in which they were asked for.
  post(std::move(run_it));
}

void GtkHost::run_page_callback(std::string_view webview, std::uint64_t callback_id,
                                std::string json_argument) {
  std::string script = "window.__TALLOW_IPC__&&window.__TALLOW_IPC__.runCallback(";
  script += std::to_string(callback_id);
  script += ',';
  script += json_argument;
  script += ");";
  evaluate_script(webview, std::move(script), ScriptWorld::Page);
}

// ---- IPC -----------------------------------------------------------------------------------

void GtkHost::answer(PendingReply& pending, const app::Reply& reply) {
  if (pending.reply == nullptr) return;
  std::string text;
  text.reserve(reply.json.size() + 1);
  text.push_back(reply.ok ? '1' : '0');
  text += reply.json;
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  pending.reply = nullptr;
  pending.context = nullptr;
}

void GtkHost::on_script_message(ViewRecord& view, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto pending = std::make_shared<PendingReply>();
  pending->host = this;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(context));
  auto fail = [&](std::string_view text) { answer(*pending, app::Reply{false, json_quote(text)}); };
  if (!jsc_value_is_string(value)) {
    fail(kInvalidRequestText);
    return;
  }
  IpcMessage message;
  {
    char* raw = jsc_value_to_string(value);
    const std::string_view text(raw ? raw : "");
    try {
      message = parse_script_message(text);
    } catch (const Error& e) {
      g_free(raw);
      fail(e.text());
      return;
    }
    g_free(raw);
  }
  message.window = view.window_label;
  message.webview = view.label;
  const char* uri = webkit_web_view_get_uri(view.view);
  // Only the isolated world of an app-scheme top frame reaches the interface's handler; the URL
  // check holds the line should a page of another origin be loaded in the window.
  message.interface_top_frame =
      view.interface && is_app_url(message.page_url) && uri != nullptr && is_app_url(uri);
  if (!ipc_handler_) {
    fail(app::command_not_found_text(message.command));
    return;
  }
  IpcReplyFn fn = [this, pending](app::Reply r) {
    if (pending->answered.exchange(true)) return;
    if (is_main_thread()) {
      answer(*pending, r);
    } else {
      post([this, pending, r = std::move(r)]() { answer(*pending, r); });
    }
  };
  const std::string command = message.command;
  // Nothing may unwind into WebKit's signal emission.
  if (auto failure = app::run_guarded([&] { ipc_handler_(std::move(message), fn); },
                                      app::ErrorsAre::Answers, panic_handler())) {
    fn(app::failure_reply(command, *failure));
  }
}

// ---- schemes -------------------------------------------------------------------------------

struct SchemeJob {
  std::atomic<int>* in_flight;
  SchemeHandler handler;
  std::string path;
  SchemeResponse response;
};

void finish_scheme_request(WebKitURISchemeRequest* request, SchemeResponse response) {
  auto* body = new std::string(std::move(response.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, response.content_type.c_str());
  // Headers given here replace the response's own, so the type goes in as a header too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
  for (auto& [k, v] : response.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

void scheme_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<SchemeJob*>(data);
  try {
    job->response = job->handler(job->path);
  } catch (const std::exception& e) {
    job->response = SchemeResponse{500, "text/plain", e.what(), {}};
  }
  g_task_return_boolean(task, TRUE);
}

void scheme_done(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  auto* job = static_cast<SchemeJob*>(g_task_get_task_data(G_TASK(result)));
  // Module scripts and workers are fetched in CORS mode, and WebKit gives a custom scheme's pages
  // no same-origin pass: the interface's origin must be named.
  job->response.headers.emplace_back("Access-Control-Allow-Origin", "tallow://localhost");
  finish_scheme_request(request, std::move(job->response));
  g_object_unref(request);
  job->in_flight->fetch_sub(1);
}

void GtkHost::on_app_scheme(WebKitURISchemeRequest* request) {
  if (!scheme_handler_) {
    finish_scheme_request(request,
                          SchemeResponse{500, "text/plain", "asset not found: index.html", {}});
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  scheme_jobs_.fetch_add(1);
  auto* job = new SchemeJob{&scheme_jobs_, scheme_handler_, path ? path : "/", {}};
  // Decompressing a large asset takes a while: keep it off the main thread.
  GTask* task = g_task_new(nullptr, nullptr, scheme_done, g_object_ref(request));
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<SchemeJob*>(p); });
  g_task_run_in_thread(task, scheme_worker);
  g_object_unref(task);
}

void GtkHost::on_asset_scheme(WebKitURISchemeRequest* request) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string encoded = raw ? raw : "";
  if (!encoded.empty() && encoded.front() == '/') encoded.erase(0, 1);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  std::string path = decoded ? decoded : "";
  g_free(decoded);
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", "*"}};
  if (path.empty() || path.front() != '/' || !asset_scope_ || !asset_scope_(path)) {
    finish_scheme_request(request, SchemeResponse{403, "text/plain", "forbidden: " + path, cors});
    return;
  }
  GFile* file = g_file_new_for_path(path.c_str());
  GFileInfo* info =
      g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                        G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  GFileInputStream* stream = nullptr;
  if (info != nullptr && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR) {
    stream = g_file_read(file, nullptr, nullptr);
  }
  if (stream == nullptr) {
    if (info) g_object_unref(info);
    g_object_unref(file);
    finish_scheme_request(request, SchemeResponse{404, "text/plain", "not found: " + path, cors});
    return;
  }
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
  gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  WebKitURISchemeResponse* r =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
  webkit_uri_scheme_response_set_status(r, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(r, mime ? mime : "application/octet-stream");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime ? mime : "application/octet-stream");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(r, headers);
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_free(mime);
  g_free(type);
  g_object_unref(stream);
  g_object_unref(info);
  g_object_unref(file);
}

// ---- navigation ----------------------------------------------------------------------------

void GtkHost::on_load_changed(ViewRecord& view, WebKitLoadEvent event) {
  const char* uri = webkit_web_view_get_uri(view.view);
  std::string url = uri ? uri : "";
  if (event == WEBKIT_LOAD_COMMITTED) {
    // The listeners belonged to the page that went away.
    listeners().clear(view.label);
    if (view.handlers.on_url_changed) view.handlers.on_url_changed(url);
  } else if (event == WEBKIT_LOAD_STARTED) {
    if (view.handlers.on_page_load) view.handlers.on_page_load(url, false);
  } else if (event == WEBKIT_LOAD_FINISHED) {
    if (view.handlers.on_page_load) view.handlers.on_page_load(url, true);
  }
}

gboolean GtkHost::on_decide_policy(ViewRecord& view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // No page opens windows of its own.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && view.handlers.on_navigation) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (webkit_navigation_action_get_frame_name(action) != nullptr) return FALSE;  // a sub-frame
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!view.handlers.on_navigation(uri ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && view.handlers.on_download_requested) {
    auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
        webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
      const char* uri = webkit_uri_request_get_uri(
          webkit_response_policy_decision_get_request(response_decision));
      view.handlers.on_download_requested(uri ? uri : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

void GtkHost::emit_drop_event(WindowRecord& w, std::string_view event, bool with_paths,
                              bool with_position) {
  std::string payload = "{";
  bool first = true;
  if (with_paths) {
    payload += "\"paths\":[";
    for (std::size_t i = 0; i < w.drop_paths.size(); ++i) {
      if (i) payload += ',';
      payload += json_quote(w.drop_paths[i]);
    }
    payload += ']';
    first = false;
  }
  if (with_position) {
    if (!first) payload += ',';
    payload += "\"position\":{\"x\":" + std::to_string(w.drop_position.x) +
               ",\"y\":" + std::to_string(w.drop_position.y) + "}";
  }
  payload += '}';
  if (!with_paths && !with_position) payload = "null";
  emit_to(w.label, event, std::move(payload));
}

// ---- dialogs -------------------------------------------------------------------------------

GtkWindow* owner_of(
    const std::optional<std::string>& label,
    const std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>>& windows) {
  if (!label) return nullptr;
  auto it = windows.find(*label);
  return it == windows.end() ? nullptr : it->second->window;
}

// A dialog's one "response": runs `fn` with the dialog and the answer, then frees itself.
template <class Dialog>
struct ResponseOnce {
  std::function<void(Dialog*, int)> fn;

  static void callback(GObject* dialog, gint response, gpointer data) {
    auto* self = static_cast<ResponseOnce*>(data);
    auto fn = std::move(self->fn);
    delete self;
    fn(reinterpret_cast<Dialog*>(dialog), response);
  }
  static void connect(gpointer dialog, std::function<void(Dialog*, int)> fn) {
    g_signal_connect(dialog, "response", G_CALLBACK(&ResponseOnce::callback),
                     new ResponseOnce{std::move(fn)});
  }
};

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const FileFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      std::string pattern = ext == "*" ? std::string("*") : "*." + ext;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void GtkHost::show_message_dialog(MessageDialogOptions options, std::function<void()> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkMessageType type = options.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : options.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                 : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(owner_of(options.window, windows_), GTK_DIALOG_MODAL, type,
                               GTK_BUTTONS_NONE, "%s", options.message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label ? options.ok_label->c_str() : "OK",
                          GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    ResponseOnce<GtkWidget>::connect(dialog, [done = std::move(done)](GtkWidget* w, int) {
      gtk_widget_destroy(w);
      if (done) done();
    });
    gtk_widget_show(dialog);
  });
}

void GtkHost::show_open_dialog(OpenDialogOptions options,
                               std::function<void(std::optional<std::vector<std::string>>)> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.c_str(), owner_of(options.window, windows_),
        options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
    if (options.default_path)
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), options.default_path->c_str());
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    ResponseOnce<GtkFileChooserNative>::connect(
        chooser, [done = std::move(done)](GtkFileChooserNative* c, int response) {
          std::optional<std::vector<std::string>> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            picked.emplace();
            GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(c));
            for (GSList* f = files; f != nullptr; f = f->next) {
              picked->emplace_back(static_cast<char*>(f->data));
              g_free(f->data);
            }
            g_slist_free(files);
          }
          g_object_unref(c);
          if (done) done(std::move(picked));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkHost::show_save_dialog(SaveDialogOptions options,
                               std::function<void(std::optional<std::string>)> done) {
  post([this, options = std::move(options), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(options.title.c_str(), owner_of(options.window, windows_),
                                    GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
    if (options.default_path) {
      gchar* dir = g_path_get_dirname(options.default_path->c_str());
      gchar* name = g_path_get_basename(options.default_path->c_str());
      if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                            options.default_path->c_str());
      } else {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name);
      }
      g_free(dir);
      g_free(name);
    }
    add_filters(GTK_FILE_CHOOSER(chooser), options.filters);
    ResponseOnce<GtkFileChooserNative>::connect(
        chooser, [done = std::move(done)](GtkFileChooserNative* c, int response) {
          std::optional<std::string> picked;
          if (response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(c));
            if (file) {
              picked = file;
              g_free(file);
            }
          }
          g_object_unref(c);
          if (done) done(std::move(picked));
        });
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkHost::show_error_box(std::string_view caption, std::string_view text) {
  std::string caption_text(caption), body(text);
  on_main([&] {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", body.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption_text.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
  });
}

// ---- files ---------------------------------------------------------------------------------

void GtkHost::start_drag(std::string_view window, std::vector<std::string> paths,
                         std::function<void(DragResult)> done) {
  on_main([&] {
    WindowRecord* w = find_window(window);
    if (w == nullptr) throw Error("window not found");
    w->drag_out_uris.clear();
    for (const std::string& p : paths) {
      gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
      if (uri == nullptr) throw Error("not an absolute path: " + p);
      w->drag_out_uris.emplace_back(uri);
      g_free(uri);
    }
    if (w->drag_out_done) w->drag_out_done(DragResult::Cancelled);
    w->drag_out_done = std::move(done);
    w->drag_out_failed = false;
    GtkWidget* source = GTK_WIDGET(w->window);
    if (!g_object_get_data(G_OBJECT(source), "tm-drag-source")) {
      g_object_set_data(G_OBJECT(source), "tm-drag-source", w);
      g_signal_connect(source, "drag-data-get", G_CALLBACK(drag_out_data_get_cb), w);
      g_signal_connect(source, "drag-failed", G_CALLBACK(drag_out_failed_cb), w);
      g_signal_connect(source, "drag-end", G_CALLBACK(drag_out_end_cb), w);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    GdkEvent* current = gtk_get_current_event();
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, current, -1, -1);
    if (current) gdk_event_free(current);
    gtk_target_list_unref(targets);
    if (context == nullptr) {
      w->drag_out_done = nullptr;
      throw Error("the drag could not start");
    }
  });
}

void GtkHost::open_url(std::string_view url) {
  std::string u(url);
  on_main([&] {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) {
      std::string text = error ? error->message : "cannot open " + u;
      if (error) g_error_free(error);
      throw Error(text);
    }
  });
}

}  // namespace

std::unique_ptr<Host> make_gtk_host(int& argc, char**& argv, GtkHostOptions options) {
  if (!gtk_init_check(&argc, &argv)) throw Error("cannot open display");
  return std::make_unique<GtkHost>(options);
}

}  // namespace tallow::platform
