// Files between the desktop and the pages: drops reported to the interface, drags out of a
// window, addresses opened with the default handler.
#include "platform/gtk/gtk_host_internal.h"

#include <string>

#include "json/writer.h"

namespace tallow::platform::gtk {

// The payload is built by hand as JSON: "null" without detail, otherwise an object with
// "position", preceded by "paths" when those are asked for. Two paths give
// {"paths":["/a","/b"],"position":{…}}. Quotes and escapes of a path are left to write_string.
void GtkHost::emit_drop_event(WindowRecord& w, std::string_view event, DropDetail detail) {
  if (detail == DropDetail::None) {
    emit_to(w.label, event, "null");
    return;
  }
  std::string payload = "{";
  if (detail == DropDetail::PathsAndPosition) {
    payload += "\"paths\":[";
    for (std::size_t i = 0; i < w.drop_paths.size(); ++i) {
      if (i) payload += ',';
      json::write_string(w.drop_paths[i], payload);
    }
    payload += "],";
  }
  payload += "\"position\":{\"x\":" + std::to_string(w.drop_position.x) +
             ",\"y\":" + std::to_string(w.drop_position.y) + "}}";
  emit_to(w.label, event, std::move(payload));
}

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
    // An earlier drag still waiting for its result is answered as cancelled before its callback is
    // replaced.
    if (w->drag_out_done) w->drag_out_done(DragResult::Cancelled);
    w->drag_out_done = std::move(done);
    w->drag_out_failed = false;
    GtkWidget* source = GTK_WIDGET(w->window);
    // The data key marks a window whose handlers are already connected; without it a second drag
    // would run them twice.
    if (!g_object_get_data(G_OBJECT(source), "tm-drag-source")) {
      g_object_set_data(G_OBJECT(source), "tm-drag-source", w);
      g_signal_connect(source, "drag-data-get", G_CALLBACK(drag_out_data_get_cb), w);
      g_signal_connect(source, "drag-failed", G_CALLBACK(drag_out_failed_cb), w);
      g_signal_connect(source, "drag-end", G_CALLBACK(drag_out_end_cb), w);
    }
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Null when no event is being handled. GTK hands out a copy, hence the free below.
    GdkEvent* current = gtk_get_current_event();
    GdkDragContext* context =
        gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, current, -1, -1);
    if (current) gdk_event_free(current);
    gtk_target_list_unref(targets);
    if (context == nullptr) {
      // Cleared so the failure is reported once, by the exception.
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
      // The text is copied before the GError that holds it is freed.
      std::string text = error ? error->message : "cannot open " + u;
      if (error) g_error_free(error);
      throw Error(text);
    }
  });
}

}  // namespace tallow::platform::gtk
