// The GTK host's main loop, windows, web views and scripts; its signals, IPC, schemes, navigation,
// dialogs and files live in the files of those names.
#include "platform/gtk/gtk_host.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/hash.h"
#include "base/ids.h"
#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/gtk_host_internal.h"
#include "platform/gtk/input_method.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace tallow::platform {
namespace gtk {
namespace {

// Without a GPU render node, Mesa composites and rasterises in software (llvmpipe, compiling its
// shaders on every start); WebKit's own CPU painting draws the same pages at a fraction of the
// cost. A folder that cannot be read counts as no GPU.
bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    // The folder also lists card nodes such as "card0", which exist for display alone; only a name
    // like "renderD128" counts.
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

// Without a window manager nothing acts on a request to maximise: the window then takes its
// monitor's work area itself. With one (or on Wayland) the request is left to it.
void fill_work_area_without_manager(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkScreen* screen = gtk_window_get_screen(window);
  // Support for the maximised hint is the evidence of a window manager. Where it is present, or
  // the screen is not X11, nothing is changed.
  if (!GDK_IS_X11_SCREEN(screen) ||
      gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_WM_STATE_MAXIMIZED_VERT")))
    return;
  GdkDisplay* display = gdk_screen_get_display(screen);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // No monitor need be marked as primary; the first one then stands in.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  // The work area leaves out panels: a 40-pixel bar on top of a 1920x1080 screen gives 1920x1040
  // at (0, 40). A default size only counts before the window is first shown, so this has to run
  // before that.
  gtk_window_set_default_size(window, area.width, area.height);
  gtk_window_move(window, area.x, area.y);
#else
  (void)window;
#endif
}

}  // namespace

// Must run after GTK has started and on the thread that will own the windows. The token has to be
// in the page script before any window is made, because the script is handed to WebKit at that
// moment.
GtkHost::GtkHost(GtkHostOptions options, Painting painting)
    : options_(options), painting_(painting), main_thread_(std::this_thread::get_id()) {
  context_ = webkit_web_context_get_default();
  static bool registered = false;
  // The web context is the process's default one and outlives this host, and a scheme can be
  // registered in it only once. The scheme callbacks get null instead of a host, since the
  // registration may serve a later one.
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
  // Connected for each host, unlike the schemes, and undone by the destructor.
  g_signal_connect(context_, "download-started", G_CALLBACK(download_started_cb), this);
  g_current_host.store(this);
  std::array<std::uint8_t, 16> token{};
  // 16 random bytes become 32 hex digits.
  base::os_random_source().fill(token);
  gateway_token_ = base::to_hex(token);
  interface_page_script_ = gtk::kInterfacePageScript;
  const std::string placeholder = gtk::kGatewayTokenPlaceholder;
  // The placeholder has to be in the script: if find() returned npos, replace() would throw. Only
  // its first occurrence is filled in.
  interface_page_script_.replace(interface_page_script_.find(placeholder), placeholder.size(),
                                 gateway_token_);
  shell_ = make_linux_desktop_shell();
  clipboard_ = make_gtk_file_clipboard(*this);
}

GtkHost::~GtkHost() {
  g_signal_handlers_disconnect_by_data(context_, this);
  GtkHost* self = this;
  // Cleared only if it still points here, so a newer host that has taken the place is left alone.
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
    // A pending drain holds a raw pointer to this host and would run after its end.
    if (drain_source_ != 0) g_source_remove(drain_source_);
    drain_source_ = 0;
  }
  dropped.clear();
  // Disconnected before any window is destroyed: the "destroy" handler would otherwise run the
  // normal closing path, which erases from the maps being walked here.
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

// May be called from any thread. The task runs in a later turn of the main loop, even when posted
// from the main thread. One source serves the whole queue: three posts before the loop turns make
// one drain with three tasks, in order.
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
    // The queue is taken and the source id reset under the same lock, so a post from another
    // thread either joins this batch or schedules a new drain. The tasks run unlocked because they
    // may post themselves; what they post waits for the next drain, which lets the loop handle
    // other events between.
    tasks.swap(host->queue_);
    host->drain_source_ = 0;
  }
  for (auto& task : tasks) host->run_task(task);
  return G_SOURCE_REMOVE;
}

// The ready task goes behind whatever was posted before. Tasks left in the queue when the loop
// ends are dropped, and later posts are refused.
int GtkHost::run(std::function<void()> on_ready) {
  main_thread_ = std::this_thread::get_id();
  running_ = true;
  post([this, on_ready = std::move(on_ready)]() {
    deliver_run_event(RunEvent::Ready);
    if (on_ready) on_ready();
    keep_off_xim_once();  // no window was made: still before any dialog's text field
  });
  // quit() may have been called already. There was no loop to stop then, so the stored code keeps
  // this one from starting, and the ready task is dropped with the rest.
  if (!exit_code_) gtk_main();
  // Reset before the exit event, so that a last window closing from here on does not ask to quit
  // again.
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

// The first code wins. It is stored before ExitRequested is delivered, so a listener that calls
// quit() again on this thread returns at once instead of recursing.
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

// Called both after the first window is made and when the loop is ready; whichever comes first
// does the work.
void GtkHost::keep_off_xim_once() {
  if (xim_checked_) return;
  xim_checked_ = true;
  keep_settings_off_xim();
}

// The pointer stays valid until the record is erased, since the map holds it by unique_ptr. To be
// used on the main thread, where the map is changed.
WindowRecord* GtkHost::find_window(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

ViewRecord* GtkHost::find_view(std::string_view label) const {
  auto it = views_.find(label);
  return it == views_.end() ? nullptr : it->second.get();
}

// The context and content manager are fixed when the view is built, so scripts have to be in the
// manager by its first load. The view takes its own reference to the manager, which is why callers
// drop theirs. The result is a floating widget that its container adopts.
WebKitWebView* GtkHost::new_web_view(WebKitUserContentManager* manager) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", manager, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.console_to_stdout);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (painting_ == Painting::Cpu)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return view;
}

// The handlers keep the record's address: it must be on the heap already, and they must be
// disconnected before it is freed. Moving its unique_ptr into the map does not change the address.
void GtkHost::connect_view_signals(ViewRecord& record) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(record.view);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  // Connected before the handler is registered, so no message can arrive unheard. The part after
  // "::" limits the signal to this handler's name.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(script_message_cb), &record);
  // The interface and the tabs answer from their bridge world; the overlay sends nothing.
  if (record.role != ViewRole::Overlay) {
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, kMessageHandler,
        record.interface || record.role == ViewRole::Tab ? kBridgeWorld : nullptr);
  }
  g_signal_connect(record.view, "load-changed", G_CALLBACK(load_changed_cb), &record);
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(decide_policy_cb), &record);
  g_signal_connect(record.view, "notify::title", G_CALLBACK(title_changed_cb), &record);
  // The interface draws its own menus where it has them; the engine's (Back, Reload, …) never
  // belong in it.
  if (record.interface)
    g_signal_connect(record.view, "context-menu", G_CALLBACK(no_engine_menu_cb), nullptr);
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
  // Both maps are checked because a window's own view is stored in views_ under the window's
  // label; a child view with that label would clash.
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
  // A side not given gets a neutral limit: max_width 800 alone allows 800 by G_MAXSHORT (32767).
  // With neither side given the hint bit stays off, and GTK ignores the zeros.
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
  // A position needs both coordinates; one alone is ignored.
  if (o.x && o.y) gtk_window_move(w->window, static_cast<gint>(*o.x), static_cast<gint>(*o.y));
  // The buffer must cover all pixels at four bytes each: 32x32 needs 4096. Widening to size_t
  // first keeps large sizes from wrapping round in the product, and a short buffer means no icon.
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
  // Both scripts run only in pages of this address and only in the top frame, so a foreign page
  // loaded here gets neither. The first lives in the bridge world, out of reach of the page's own
  // scripts; the second shares the page's world.
  const char* allow[] = {"tallow://localhost/*", nullptr};
  const std::string isolated_script(gtk::kInterfaceIsolatedScript);
  WebKitUserScript* isolated = webkit_user_script_new_for_world(
      isolated_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, allow, nullptr);
  WebKitUserScript* page =
      webkit_user_script_new(interface_page_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, isolated);
  webkit_user_content_manager_add_script(manager, page);
  webkit_user_script_unref(isolated);
  webkit_user_script_unref(page);
  w->view = new_web_view(manager);
  g_object_unref(manager);
  // The app scheme counts as local (so its page may show stored files), and WebKit otherwise
  // keeps a local page from its own origin: the interface's object URLs (pictures, fetches,
  // workers) would be refused. Other origins, file: among them, stay out of reach.
  webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(w->view), TRUE);
  gtk_container_add(GTK_CONTAINER(w->overlay), GTK_WIDGET(w->view));
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->overlay));

  // The window's main view gets a record of its own under the same label, so calls that take a
  // webview label reach it too, and it is cleaned up with the child views when the window closes.
  auto v = std::make_unique<ViewRecord>();
  v->host = this;
  v->label = o.label;
  v->window_label = o.label;
  v->view = w->view;
  v->interface = true;
  v->role = ViewRole::Interface;
  connect_view_signals(*v);
  g_signal_connect(w->overlay, "get-child-position", G_CALLBACK(child_position_cb), this);
  // Without these handlers WebKit's own drop handling stays in place.
  if (o.drag_drop_enabled) connect_drop_signals(*w);
  g_signal_connect(w->window, "window-state-event", G_CALLBACK(window_state_cb), w.get());
  g_signal_connect(w->window, "destroy", G_CALLBACK(window_destroy_cb), w.get());

  // The page loads in the web process from here on; the rest of this runs beside it.
  webkit_web_view_load_uri(w->view, o.url.c_str());
  keep_off_xim_once();
  if (o.maximized) {
    fill_work_area_without_manager(w->window);
    gtk_window_maximize(w->window);
  }
  if (o.fullscreen) {
    gtk_window_fullscreen(w->window);
    w->fullscreen = true;
  }
  // Taken before the move, which leaves `w` null. The window is shown last, so handlers that look
  // records up by label already find them.
  WindowRecord* raw = w.get();
  views_.emplace(o.label, std::move(v));
  windows_.emplace(o.label, std::move(w));
  if (o.visible) gtk_widget_show_all(GTK_WIDGET(raw->window));
}

// Every step here needs the record, so it is erased near the end, and `w` is dangling from then
// on. The label is copied first for the same reason.
void GtkHost::on_window_destroyed(WindowRecord& w) {
  const std::string label = w.label;
  // Child web views die with their window.
  std::vector<std::string> children;
  // Labels are gathered first because erasing inside the loop would invalidate its iterator. The
  // window's own view is among them, as its window label is its own.
  for (auto& [l, v] : views_) {
    if (v->window_label == label) children.push_back(l);
  }
  for (auto& l : children) {
    ViewRecord* v = find_view(l);
    // Disconnected before the record is freed, since the view may still send signals while others
    // hold it.
    g_signal_handlers_disconnect_by_data(v->view, v);
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->view), v);
    listeners().clear(l);
    views_.erase(l);
  }
  g_signal_handlers_disconnect_by_data(w.window, &w);
  g_signal_handlers_disconnect_by_data(w.view, &w);
  if (w.overlay != nullptr) g_signal_handlers_disconnect_by_data(w.overlay, this);
  // A pending timeout must not fire once the record is gone.
  if (w.leave_source != 0) g_source_remove(w.leave_source);
  // A drag that ends with its window is still answered.
  if (w.drag_out_done) w.drag_out_done(DragResult::Cancelled);
  windows_.erase(label);
  // Closing the last window ends the program, but only while the loop runs: before run() and
  // during shutdown it does not.
  if (windows_.empty() && running_) quit(0);
}

bool GtkHost::has_window(std::string_view label) const {
  // on_main is not const, hence the cast; the lookup itself changes nothing.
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
    // Recorded at the request, so is_fullscreen() gives the new value without waiting for the
    // window manager.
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
    // There is no GDK window until the widget is realised; GtkWindow's flag is all there is by
    // then.
    return gtk_window_is_maximized(w->window) != FALSE;
  });
}

// Only stores the rectangle and asks for a new layout; the view moves when the overlay next places
// its children.
void GtkHost::place_child(ViewRecord& v, const Rect& b) {
  // The overlay asks child_position() where each child goes, so a place may lie outside the
  // window (a parked tab) and is kept as given.
  v.bounds = b;
  gtk_widget_queue_resize(GTK_WIDGET(v.view));
}

void GtkHost::create_child_webview(ChildWebViewOptions options) {
  on_main([&] { create_child_on_main(std::move(options)); });
}

// Takes the options by value so that the handlers can be moved into the record. The script and the
// bounds are set before the view joins the overlay and starts to load, so its first page and first
// layout already use them.
void GtkHost::create_child_on_main(ChildWebViewOptions o) {
  WindowRecord* w = find_window(o.window_label);
  if (w == nullptr) throw Error("window not found: " + o.window_label);
  // Window labels are covered as well, through the view each window keeps in views_.
  if (find_view(o.label) != nullptr)
    throw Error("a webview with the label " + o.label + " already exists");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  std::string script = gtk::kRemotePageScript;
  // The caller's script follows the built-in one in the same source, so it can use what that has
  // set up. The newline keeps a trailing line comment from swallowing it.
  if (!o.initialization_script.empty()) {
    script += "\n";
    script += o.initialization_script;
  }
  // With no allow list the script runs on any address, in the page's own world and the top frame
  // only.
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
  // Set for each child itself, because the window's show_all may have run long before.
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
    // The interface view fills its window and follows the window's size, so it takes no bounds.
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
    // WebKit wants a terminated string, which a string_view does not promise; hence the copy.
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

// Empty both for an unknown label and for a view that has no address yet; unlike the calls above,
// this does not throw. The text is copied on the main thread because WebKit owns the original and
// replaces it on navigation.
std::optional<std::string> GtkHost::webview_url(std::string_view label) const {
  return const_cast<GtkHost*>(this)->on_main([&]() -> std::optional<std::string> {
    ViewRecord* v = find_view(label);
    if (v == nullptr) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(v->view);
    return uri ? std::optional<std::string>(uri) : std::nullopt;
  });
}

// An unknown label is no error, so destroying a view twice does no harm. The handlers go first, so
// that tearing the widget down cannot call back into the record; erasing it comes last because it
// frees `v`.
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
    // Looked up when the task runs, not when it was posted: a view closed meanwhile drops the
    // script without a word. That is also why the label and script are owned copies.
    ViewRecord* v = find_view(label);
    if (v == nullptr) return;
    // The length is passed along, so the script may hold zero bytes. A null world means the page's
    // own, and with no callback the result and any script error are discarded.
    webkit_web_view_evaluate_javascript(v->view, script.data(), static_cast<gssize>(script.size()),
                                        world == ScriptWorld::Bridge ? kBridgeWorld : nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  };
  // Queued even on the main thread, so scripts keep the order in which they were asked for.
  post(std::move(run_it));
}

// Callback 7 with the argument {"a":1} gives runCallback(7,{"a":1}). The argument is inserted as
// it is and must be complete JSON, since a broken one would spoil the whole script. The leading
// test makes this a no-op in a page without the bridge object.
void GtkHost::run_page_callback(std::string_view webview, std::uint64_t callback_id,
                                std::string json_argument) {
  std::string script = "window.__TALLOW_IPC__&&window.__TALLOW_IPC__.runCallback(";
  script += std::to_string(callback_id);
  script += ',';
  script += json_argument;
  script += ");";
  evaluate_script(webview, std::move(script), ScriptWorld::Page);
}

}  // namespace gtk

// The order matters: the painting mode decides GDK_GL, and both environment changes have to come
// before GTK starts and reads them. The host is built last because its constructor needs a running
// GTK. `argc` and `argv` are references, as GTK removes the options it understands.
std::unique_ptr<Host> make_gtk_host(int& argc, char**& argv, GtkHostOptions options) {
  using Painting = gtk::GtkHost::Painting;
  const Painting painting = gtk::has_gpu_render_node() ? Painting::WebKitDefault : Painting::Cpu;
  // Nothing draws with GTK's GL then: GTK need not load the software GL driver to choose its
  // visuals. Set before GTK starts, while no other thread reads the environment; a value the user
  // gave stays.
  if (painting == Painting::Cpu) g_setenv("GDK_GL", "disable", FALSE);
  gtk::keep_environment_off_xim();
  if (!gtk_init_check(&argc, &argv)) throw Error("cannot open display");
  return std::make_unique<gtk::GtkHost>(options, painting);
}

}  // namespace tallow::platform
