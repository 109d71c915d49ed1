// The reference for start-up: a bare WebKitGTK program, with no core and no interface, that opens
// one window with one web view on a small page. Once the page has drawn its first frame it prints
// the wall-clock time in nanoseconds since the epoch and ends. Painting follows the desktop
// host's rule (no GPU render node: no GL at all) and the window takes the work area, as the
// desktop program's does, so both draw the same way. With TM_PROBE_MEMORY_AFTER_MS it waits that
// long after the frame and prints its process tree's memory before it ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "tree_memory.h"

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

bool has_gpu_render_node() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec))
    if (entry.path().filename().string().starts_with("renderD")) return true;
  return false;
}

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>probe</title></head>"
    "<body><p>Hello</p><script>requestAnimationFrame(() => requestAnimationFrame(() =>"
    " window.webkit.messageHandlers.drawn.postMessage(0)));</script></body></html>";

void drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  std::printf("drawn_ns=%lld\n", now_ns());
  std::fflush(stdout);
  const long wait = tallow::bench::memory_after_ms();
  if (wait < 0) {
    gtk_main_quit();
    return;
  }
  g_timeout_add(static_cast<guint>(wait), [](gpointer) -> gboolean {
    tallow::bench::print_tree_memory();
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const bool gpu = has_gpu_render_node();
  if (!gpu) g_setenv("GDK_GL", "disable", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // As large as the desktop program's window: the monitor's work area.
  GdkRectangle area{0, 0, 1280, 800};
  if (GdkMonitor* m = gdk_display_get_primary_monitor(gdk_display_get_default()))
    gdk_monitor_get_workarea(m, &area);
  gtk_window_set_default_size(GTK_WINDOW(window), area.width, area.height);
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  g_signal_connect(manager, "script-message-received::drawn", G_CALLBACK(drawn), nullptr);
  webkit_user_content_manager_register_script_message_handler(manager, "drawn");
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  if (!gpu)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
