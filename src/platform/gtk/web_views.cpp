// The web host's child views (browser tabs and the menu overlay) and separate browser windows.
// A tab's scripts and its IPC handler live in the bridge world, so the page's own scripts can
// neither reach the core nor see the key bridge; each view has a user content manager of its own,
// so the sender of a message is known from the manager it came through.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gtk/bridge_scripts.h"
#include "platform/gtk/gtk_host_internal.h"

namespace tallow::platform::gtk {
namespace {

// A null `world` puts the script among the page's own scripts; a name puts it in that isolated
// world. Either way it runs in the top frame only, before the page's scripts. The manager holds
// its own reference, so ours is dropped after adding.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  if (source.empty()) return;
  WebKitUserScript* s =
      world == nullptr
          ? webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
          : webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                             nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, s);
  webkit_user_script_unref(s);
}

// Hidden tabs keep their timers running at full rate.
void keep_timers_running(WebKitSettings* settings) {
  // Features are looked up by identifier at run time, so one that the installed WebKit does not
  // list is simply never matched.
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* f = webkit_feature_list_get(features, i);
    const std::string id = webkit_feature_get_identifier(f);
    if (id == "HiddenPageDOMTimerThrottling" || id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
        id == "HiddenPageCSSAnimationSuspension" || id == "PageVisibilityBasedProcessSuppression") {
      webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

// Second half of retire_view: destroys the widget, then drops the reference taken there, which
// kept the pointer valid until now.
gboolean destroy_widget_idle(gpointer widget) {
  gtk_widget_destroy(GTK_WIDGET(widget));
  g_object_unref(widget);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The interface's own view is reported as missing, so the methods that look up through here cannot
// navigate, move or close it. The reference is good only until retire_view erases the record.
ViewRecord& GtkHost::child_view(std::string_view label) const {
  ViewRecord* v = find_view(label);
  if (v == nullptr || v->interface) throw Error("webview not found: " + std::string(label));
  return *v;
}

void GtkHost::add_child_view(ChildViewSpec spec) {
  // The lambda captures `spec` by reference, so on_main must have run it before returning; the
  // other lambdas here depend on the same.
  on_main([&] { add_child_view_on_main(std::move(spec)); });
}

void GtkHost::add_child_view_on_main(ChildViewSpec spec) {
  WindowRecord* w = find_window(spec.window);
  if (w == nullptr || w->overlay == nullptr) throw Error("window not found: " + spec.window);
  // Windows and views share one set of labels, and open_browser_window makes the same check. Both
  // tests come before anything is created, so a throw leaves nothing to undo.
  if (find_view(spec.label) != nullptr || find_window(spec.label) != nullptr)
    throw Error("a webview with the label " + spec.label + " already exists");
  const bool tab = spec.kind == ChildViewKind::Tab;
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // Only tabs get scripts. The two bridge scripts go into the bridge world, in this order, while
  // page_script runs among the page's own scripts.
  if (tab) {
    add_script(manager, gtk::kRemotePageScript, kBridgeWorld);
    add_script(manager, spec.bridge_script, kBridgeWorld);
    add_script(manager, spec.page_script, nullptr);
  }
  WebKitWebView* view = new_web_view(manager);
  g_object_unref(manager);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (tab) keep_timers_running(settings);

  auto v = std::make_unique<ViewRecord>();
  v->host = this;
  v->label = spec.label;
  v->window_label = spec.window;
  v->view = view;
  v->role = tab ? ViewRole::Tab : ViewRole::Overlay;
  v->handlers.on_navigation = std::move(spec.handlers.on_navigation);
  v->handlers.on_page_load = std::move(spec.handlers.on_page_load);
  v->handlers.on_title_changed = std::move(spec.handlers.on_title_changed);
  v->handlers.on_download_requested = std::move(spec.handlers.on_download_requested);
  // An overlay is remembered as fractions of its window, which child_position multiplies out again
  // at each layout. In a 1000 by 800 window, a 500 by 400 view at (250, 200) gives 0.25, 0.25,
  // 0.5, 0.5; at 1200 by 900 it becomes 600 by 450 at (300, 225). The minimum of 1 avoids dividing
  // by zero.
  if (!tab) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w->overlay), &a);
    const double width = std::max(1, a.width), height = std::max(1, a.height);
    v->fx = spec.x / width;
    v->fy = spec.y / height;
    v->fw = spec.width / width;
    v->fh = spec.height / height;
  }
  // The signals keep a raw pointer to the record. Moving the unique_ptr into views_ below does not
  // move the record itself, so the pointer holds until retire_view disconnects it. Connecting
  // before the load lets the handlers see the first navigation.
  connect_view_signals(*v);
  place_child(*v, Rect{spec.x, spec.y, spec.width, spec.height});
  gtk_overlay_add_overlay(w->overlay, GTK_WIDGET(view));
  gtk_widget_set_visible(GTK_WIDGET(view), TRUE);
  webkit_web_view_load_uri(view, spec.url.c_str());
  views_.emplace(spec.label, std::move(v));
}

bool GtkHost::has_child_view(std::string_view label) const {
  // on_main is not const, hence the cast; the lambda itself only reads.
  return const_cast<GtkHost*>(this)->on_main([&] {
    ViewRecord* v = find_view(label);
    return v != nullptr && !v->interface;
  });
}

void GtkHost::set_child_view_visible(std::string_view label, bool visible) {
  on_main([&] { gtk_widget_set_visible(GTK_WIDGET(child_view(label).view), visible); });
}

void GtkHost::set_child_view_position(std::string_view label, double x, double y) {
  on_main([&] {
    ViewRecord& v = child_view(label);
    // Position and size are set separately, so each setter takes the other half from the stored
    // bounds.
    place_child(v, Rect{x, y, v.bounds.width, v.bounds.height});
  });
}

void GtkHost::set_child_view_size(std::string_view label, double width, double height) {
  on_main([&] {
    ViewRecord& v = child_view(label);
    place_child(v, Rect{v.bounds.x, v.bounds.y, width, height});
  });
}

void GtkHost::navigate_child_view(std::string_view label, std::string_view url) {
  // A string_view need not end in a null, which the C call requires; the temporary string lives
  // until the call returns.
  on_main([&] { webkit_web_view_load_uri(child_view(label).view, std::string(url).c_str()); });
}

// The script is passed with its length, so it needs no terminating null. A null world means the
// page's own, and with no callback given the result and any script error are dropped.
void GtkHost::evaluate_in_child_view(std::string_view label, std::string_view script,
                                     ScriptWorld world) {
  on_main([&] {
    webkit_web_view_evaluate_javascript(
        child_view(label).view, script.data(), static_cast<gssize>(script.size()),
        world == ScriptWorld::Bridge ? kBridgeWorld : nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

std::string GtkHost::child_view_url(std::string_view label) const {
  return const_cast<GtkHost*>(this)->on_main([&] {
    // The URI belongs to the view and may change with the next navigation, so a copy is returned.
    // It is null before anything was loaded, which gives an empty string.
    const char* uri = webkit_web_view_get_uri(child_view(label).view);
    return std::string(uri ? uri : "");
  });
}

// Takes a view out of use in steps. Both the view and its content manager hold the record as
// signal data, so both are disconnected first; stopping the load then reaches no handler, and
// nothing points at the record when it is erased. An unknown label is ignored.
void GtkHost::retire_view(const std::string& label) {
  ViewRecord* v = find_view(label);
  if (v == nullptr) return;
  g_signal_handlers_disconnect_by_data(v->view, v);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->view), v);
  // This reference outlives the record and is released by destroy_widget_idle. Destroying only
  // when idle means a call made from inside one of the view's own signals does not pull the widget
  // away beneath it.
  GtkWidget* widget = GTK_WIDGET(g_object_ref(v->view));
  webkit_web_view_stop_loading(v->view);
  gtk_widget_hide(widget);
  listeners().clear(label);
  views_.erase(label);
  g_idle_add(destroy_widget_idle, widget);
}

// retire_view does not tell an interface view from a child and is silent about unknown labels, so
// the lookup has to come first.
void GtkHost::close_child_view(std::string_view label) {
  on_main([&] {
    child_view(label);  // throws when there is none
    retire_view(std::string(label));
  });
}

// The view is kept in the WindowRecord and gets no entry in views_, so the loops over views_ in
// child_position and on_download_started pass it by.
void GtkHost::open_browser_window(BrowserWindowSpec spec) {
  on_main([&] {
    if (find_window(spec.label) != nullptr || find_view(spec.label) != nullptr)
      throw Error("a window with the label " + spec.label + " already exists");
    auto w = std::make_unique<WindowRecord>();
    w->host = this;
    w->label = spec.label;
    w->drag_drop_enabled = false;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, spec.title.c_str());
    gtk_window_set_default_size(w->window, static_cast<gint>(spec.width),
                                static_cast<gint>(spec.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<gint>(spec.min_width);
    geometry.min_height = static_cast<gint>(spec.min_height);
    // Only the minimum size is flagged as set, so GTK ignores the zeroed remaining fields.
    gtk_window_set_geometry_hints(w->window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // A content manager with no handler and no script: its pages cannot send the core anything.
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    w->view = new_web_view(manager);
    g_object_unref(manager);
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // The record stays at this address when the unique_ptr moves into windows_, so the pointer
    // remains good for the destroy signal.
    g_signal_connect(w->window, "destroy", G_CALLBACK(window_destroy_cb), w.get());
    webkit_web_view_load_uri(w->view, spec.url.c_str());
    gtk_widget_show_all(GTK_WIDGET(w->window));
    windows_.emplace(spec.label, std::move(w));
  });
}

// Answers GtkOverlay's question of where a child goes. Tabs use their stored bounds as they are.
// False, for a widget that is not in views_, leaves the placement to GtkOverlay.
bool GtkHost::child_position(GtkWidget* widget, GdkRectangle* allocation) {
  for (auto& [label, v] : views_) {
    if (GTK_WIDGET(v->view) != widget) continue;
    Rect b = v->bounds;
    if (v->role == ViewRole::Overlay) {
      // The overlay follows its window's size in proportion.
      GtkAllocation a;
      gtk_widget_get_allocation(gtk_widget_get_parent(widget), &a);
      b = Rect{v->fx * a.width, v->fy * a.height, v->fw * a.width, v->fh * a.height};
    }
    // Each value is rounded on its own, halves away from zero: x 100.5 becomes 101 and width 300.4
    // becomes 300. Width and height never fall below one pixel, even when the window has shrunk to
    // almost nothing.
    allocation->x = static_cast<int>(std::lround(b.x));
    allocation->y = static_cast<int>(std::lround(b.y));
    allocation->width = std::max(1, static_cast<int>(std::lround(b.width)));
    allocation->height = std::max(1, static_cast<int>(std::lround(b.height)));
    return true;
  }
  return false;
}

// Downloads from tabs are cancelled and only their address is handed on, even when no handler is
// set. A download from any other view matches nothing and goes on untouched.
void GtkHost::on_download_started(WebKitDownload* download) {
  WebKitWebView* from = webkit_download_get_web_view(download);
  for (auto& [label, v] : views_) {
    if (v->view != from || v->role != ViewRole::Tab) continue;
    webkit_download_cancel(download);
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (v->handlers.on_download_requested) v->handlers.on_download_requested(uri ? uri : "");
    return;
  }
}

// Loads the requested address in the same view. Anything but http and https, such as about:blank
// or a javascript: address, is dropped and the current page stays.
void GtkHost::open_in_place(ViewRecord& view, WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) return;
  const std::string_view u(uri);
  if (u.starts_with("http://") || u.starts_with("https://"))
    webkit_web_view_load_uri(view.view, uri);
}

void download_started_cb(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  static_cast<GtkHost*>(data)->on_download_started(download);
}

// The signal data is the host, not a record, because one overlay can hold several views;
// child_position finds the right one by its widget.
gboolean child_position_cb(GtkOverlay*, GtkWidget* widget, GdkRectangle* allocation,
                           gpointer data) {
  return static_cast<GtkHost*>(data)->child_position(widget, allocation) ? TRUE : FALSE;
}

}  // namespace tallow::platform::gtk
