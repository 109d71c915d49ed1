// A browser tab in the real window: a loopback page of one colour opened in a tab, its WebKitGTK
// view drawn exactly over the tab's page area, parked off screen while a dialog is open and put
// back when it closes. What the screen shows is read back as pixels.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/loopback_http.h"

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;

using display::by_test_id;
using display::Point;
using display::Window;

constexpr std::uint32_t kPageColour = 0x12c35a;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

std::string text_of(const Box& b) {
  return std::to_string(b.x) + "," + std::to_string(b.y) + " " + std::to_string(b.width) + "x" +
         std::to_string(b.height);
}

// The allocations of the window's child views (every overlay child but the interface's own view).
std::vector<Box> child_views(Window& w) {
  return w.main([] {
    std::vector<Box> out;
    GList* windows = gtk_window_list_toplevels();
    for (GList* t = windows; t != nullptr; t = t->next) {
      GtkWidget* top = GTK_WIDGET(t->data);
      if (!GTK_IS_WINDOW(top) || GTK_IS_DIALOG(top) || !gtk_widget_get_visible(top)) continue;
      GtkWidget* overlay = gtk_bin_get_child(GTK_BIN(top));
      if (overlay == nullptr || !GTK_IS_OVERLAY(overlay)) continue;
      GtkWidget* main_view = gtk_bin_get_child(GTK_BIN(overlay));
      GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
      for (GList* c = children; c != nullptr; c = c->next) {
        GtkWidget* child = GTK_WIDGET(c->data);
        if (child == main_view || !gtk_widget_get_visible(child)) continue;
        // Each overlay child lies in a window of its own, so its place is found through GTK's
        // coordinate translation, not its allocation (which starts at 0,0 of that window).
        GtkAllocation a;
        gtk_widget_get_allocation(child, &a);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(child, overlay, 0, 0, &x, &y);
        out.push_back({x, y, a.width, a.height});
      }
      g_list_free(children);
    }
    g_list_free(windows);
    return out;
  });
}

bool same_place(const Box& a, const Box& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 &&
         std::abs(a.width - b.width) <= 1 && std::abs(a.height - b.height) <= 1;
}

// Points inside `b`, a few pixels in from its corners, and its centre.
std::vector<Point> inside(const Box& b) {
  const int in = 6;
  return {{b.x + b.width / 2, b.y + b.height / 2},
          {b.x + in, b.y + in},
          {b.x + b.width - in, b.y + in},
          {b.x + in, b.y + b.height - in},
          {b.x + b.width - in, b.y + b.height - in}};
}

// How many of `points` the screen shows in the page's colour.
int page_coloured(Window& w, const std::vector<Point>& points) {
  int n = 0;
  for (const Point& p : points) {
    const auto px = w.pixels(p, 1, 1);
    n += px.size() == 1 && px[0] == kPageColour;
  }
  return n;
}

// Waits until `done` holds, checking every 50 ms for up to 20 s; answers whether it came.
template <class F>
bool eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

TEST(BrowserOnDisplay, ATabsPageIsDrawnOverItsAreaAndParkedWhileADialogIsOpen) {
  testing::LoopbackHttp site;
  site.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<!doctype html><title>Plain</title><body style=\"margin:0;background:#12c35a\">",
                    "text/html");
  });
  Window w;
  Box area;
  std::string shown_views, parked_views, back_views, parked_text;
  int shown = -1, outside = -1, parked = -1, back = -1;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("workbench")).has_value());
    w.eval("window.dispatchEvent(new CustomEvent('velko-open-url-in-browser', { detail: { url: " +
           display::js_string(site.url("/plain")) + ", title: 'Plain' } })), 0");
    const auto rect = w.until("(() => { const p = " + by_test_id("browser-page") +
                              "; if (!p) return null; const b = p.getBoundingClientRect();"
                              " return b.width > 0 && [b.x, b.y, b.width, b.height].map(Math.round); })()");
    ASSERT_TRUE(rect.has_value()) << "no browser page area";
    const json::Value r = json::parse(*rect);
    const auto at = [&](std::size_t i) { return static_cast<int>(r.as_array()[i].as_double()); };
    area = {at(0), at(1), at(2), at(3)};
    const auto placed = [&] {
      for (const Box& b : child_views(w))
        if (same_place(b, area)) return true;
      return false;
    };
    const auto views = [&] {
      std::string out;
      for (const Box& b : child_views(w)) out += "[" + text_of(b) + "]";
      return out;
    };
    // Shown: the view sits on the page area and the screen shows the page there, and only there.
    eventually([&] { return placed() && page_coloured(w, inside(area)) == 5; });
    shown_views = views();
    shown = page_coloured(w, inside(area));
    outside = page_coloured(w, {{area.x + area.width / 2, area.y - 6}, {area.x - 6, area.y + area.height / 2}});

    const auto settings = w.centre("document.querySelector('button[aria-label=应用设置]')");
    ASSERT_TRUE(settings.has_value()) << "no settings button";
    w.click(*settings);
    ASSERT_TRUE(w.until(by_test_id("app-settings")).has_value()) << "the dialog did not open";
    parked_text = w.until(by_test_id("browser-page") + "?.textContent.includes('浏览器页面已临时置于后台')")
                      .value_or("<no parked text>");
    eventually([&] { return !placed() && page_coloured(w, inside(area)) == 0; });
    parked_views = views();
    parked = page_coloured(w, inside(area));

    Window::xdotool({"key", "Escape"});
    ASSERT_TRUE(w.until("!" + by_test_id("app-settings")).has_value()) << "the dialog stayed";
    eventually([&] { return placed() && page_coloured(w, inside(area)) == 5; });
    back_views = views();
    back = page_coloured(w, inside(area));
    display::photograph(w.host(), "browser-tab-back.png", false);
  }),
            0);
  EXPECT_EQ(shown, 5) << "page area " << text_of(area) << ", views " << shown_views;
  EXPECT_EQ(outside, 0) << "the page is drawn outside its area";
  EXPECT_EQ(parked_text, "true");
  EXPECT_EQ(parked, 0) << "views while parked " << parked_views;
  EXPECT_NE(parked_views.find("[-30000,-30000 800x600]"), std::string::npos)
      << "views while parked " << parked_views;
  EXPECT_EQ(back, 5) << "page area " << text_of(area) << ", views " << back_views;
}

}  // namespace
}  // namespace tallow::desktop
