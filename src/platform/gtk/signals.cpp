// The GTK and WebKit signal trampolines: each hands its signal to the record it was connected
// with.
#include "platform/gtk/gtk_host_internal.h"

#include <string>

namespace tallow::platform::gtk {
namespace {

constexpr const char* kUriListTarget = "text/uri-list";

// Files dragged onto the interface's web view reach the interface as paths, not as page drops.
bool offers_uri_list(GdkDragContext* context) {
  // The target list belongs to the drag context and is not freed here. Each name from
  // gdk_atom_name is a fresh copy, so it is freed before the early return.
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
    const bool match = g_strcmp0(name, kUriListTarget) == 0;
    g_free(name);
    if (match) return true;
  }
  return false;
}

// GTK reports logical coordinates while the drop events carry physical pixels. At scale factor 2,
// (100, 40) becomes (200, 80).
Point physical(GtkWidget* widget, gint x, gint y) {
  const int scale = gtk_widget_get_scale_factor(widget);
  return Point{static_cast<double>(x) * scale, static_cast<double>(y) * scale};
}

// Settles a leave that drag_leave_cb put off. If drag_drop_cb has set drop_pending by now, the
// leave belonged to a drop and the state is kept for drag_data_received_cb; otherwise the drag is
// over and the record is reset for the next one.
gboolean drop_leave_idle(gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id must not stay behind for drag_motion_cb
  // to remove.
  w->leave_source = 0;
  // A drag can leave before its file list has arrived. No enter was sent then, so no leave is sent
  // either.
  if (w->drop_entered && !w->drop_pending) {
    w->host->emit_drop_event(*w, kDragLeaveEvent, GtkHost::DropDetail::None);
  }
  if (!w->drop_pending) {
    w->drop_entered = false;
    w->drop_requested = false;
    w->drop_paths.clear();
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// TRUE claims the message, so WebKit takes the answer from `reply` and asks no further handler.
gboolean script_message_cb(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  view->host->on_script_message(*view, value, reply);
  return TRUE;
}

void load_changed_cb(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  view->host->on_load_changed(*view, event);
}

// The result goes straight to WebKit: TRUE means the decision was dealt with, FALSE lets WebKit
// apply its default.
gboolean decide_policy_cb(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  return view->host->on_decide_policy(*view, decision, type);
}

// A property notification does not carry the new value, so the title is read back from the view. A
// page without one gives null, passed on as an empty string.
void title_changed_cb(GObject* object, GParamSpec*, gpointer data) {
  auto* view = static_cast<ViewRecord*>(data);
  if (!view->handlers.on_title_changed) return;
  const char* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(object));
  view->handlers.on_title_changed(title ? title : "");
}

// TRUE stops WebKit from showing its own context menu.
gboolean no_engine_menu_cb(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
  return TRUE;
}

gboolean window_state_cb(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  // The same signal reports other state changes, such as maximizing or focus, so the flag is
  // updated only when the fullscreen bit itself changed.
  if (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
    w->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  return FALSE;
}

void window_destroy_cb(GtkWidget*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  w->host->on_window_destroyed(*w);
}

// The first motion of a drag asks for the file list, and later ones report the position once
// drag_data_received_cb has sent the enter event. Drags without files return FALSE and stay with
// the other handlers.
gboolean drag_motion_cb(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return FALSE;
  // The pointer is back over the widget, so a leave still waiting is withdrawn; otherwise it would
  // end the drag in the middle.
  if (w->leave_source != 0) {
    g_source_remove(w->leave_source);
    w->leave_source = 0;
  }
  w->drop_position = physical(widget, x, y);
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  // Set once per drag, so the list is not requested again on every motion. Until it arrives
  // nothing is sent, but the position is already stored and the enter event carries the latest
  // one.
  if (!w->drop_requested) {
    w->drop_requested = true;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  } else if (w->drop_entered) {
    w->host->emit_drop_event(*w, kDragOverEvent, GtkHost::DropDetail::Position);
  }
  return TRUE;
}

// A nonzero leave_source means a check is already queued, so repeated leaves share one.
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
  // Set before the request because drag_data_received_cb reads it to tell a drop from a mere
  // hover. TRUE below promises GTK that gtk_drag_finish will follow, and that handler calls it.
  w->drop_pending = true;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriListTarget), time);
  return TRUE;
}

void drag_data_received_cb(GtkWidget* widget, GdkDragContext* context, gint, gint,
                           GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  if (!offers_uri_list(context)) return;
  // Keeps the widget's default handler, which would run after this one, from treating the same
  // data as a page drop.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // The list can be delivered for the hover and again for the drop, so it is replaced rather than
  // appended to.
  w->drop_paths.clear();
  gchar** uris = gtk_selection_data_get_uris(selection);
  // `uris` is null when the selection holds no URI list; the loop then does nothing and g_strfreev
  // accepts null. URIs that name no local file, such as a web link, convert to null and are left
  // out.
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
    w->host->emit_drop_event(*w, kDragEnterEvent, GtkHost::DropDetail::PathsAndPosition);
  }
  if (w->drop_pending) {
    w->host->emit_drop_event(*w, kDragDropEvent, GtkHost::DropDetail::PathsAndPosition);
    // TRUE reports success; FALSE tells the source not to delete its files, so the drop is a copy.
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
  // These pointers borrow the strings in drag_out_uris, and GTK copies them during the call. The
  // closing null marks the end of the array.
  std::vector<gchar*> uris;
  for (auto& u : w->drag_out_uris) uris.push_back(u.data());
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

// GTK sends this before drag-end, so the flag tells drag_out_end_cb the outcome. FALSE leaves
// GTK's own failed-drag animation in place.
gboolean drag_out_failed_cb(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer data) {
  static_cast<WindowRecord*>(data)->drag_out_failed = true;
  return FALSE;
}

void drag_out_end_cb(GtkWidget*, GdkDragContext*, gpointer data) {
  auto* w = static_cast<WindowRecord*>(data);
  // The callback is taken out of the record before it runs, so one that sets a new drag_out_done
  // does not have it cleared afterwards. A moved-from std::function has no specified value, hence
  // the explicit reset.
  auto done = std::move(w->drag_out_done);
  w->drag_out_done = nullptr;
  if (done) done(w->drag_out_failed ? DragResult::Cancelled : DragResult::Dropped);
}

}  // namespace tallow::platform::gtk
