// The program as shipped in a real window, acted on from a thread of a test: expressions awaited
// in the page, pointer and keys through xdotool, and what GTK maps on the main thread.
#pragma once

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "display/display_scenario.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/external_tools.h"

namespace tallow::desktop::display {

using namespace std::chrono_literals;

struct Point {
  int x = 0;
  int y = 0;
};

// The program as shipped, acted on from a thread of the test: expressions awaited in the page,
// pointer and keys through xdotool, and what GTK maps on the main thread.
class Window {
 public:
  Window() {
    s_.keep_host();
    s_.options().assets = context::embedded_asset_table();
    s_.options().register_commands = [this](app::CommandRegistry& r) {
      commands::register_all_commands(r);
      s_.add_report_command(r);
    };
    // The interface's first command: its bridge is there to answer the test's expressions.
    s_.options().observe_ipc = [this](const platform::IpcMessage&, const app::Reply&) {
      {
        std::lock_guard lock(mutex_);
        bridged_ = true;
      }
      changed_.notify_all();
    };
  }

  // Runs the program; `body` runs on a thread of its own once the interface has sent its first
  // command, and the program ends when it returns. Answers the program's exit code.
  int run(std::function<void(Window&)> body) {
    s_.options().after_setup = [this, body = std::move(body)](Runtime& rt) {
      host_ = &rt.host;
      map_hook_ = g_signal_add_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), 0,
                                             &Window::mapped, this, nullptr);
      thread_ = std::thread([this, body] {
        std::unique_lock lock(mutex_);
        const bool ready = changed_.wait_for(lock, kStep, [this] { return bridged_; });
        lock.unlock();
        if (!ready) {
          ADD_FAILURE() << "the interface sent no command";
        } else {
          try {
            body(*this);
          } catch (const std::exception& e) {  // the host stopped under a step
            ADD_FAILURE() << e.what();
          }
        }
        host_->quit(0);
      });
    };
    const int code = s_.run();
    if (thread_.joinable()) thread_.join();
    if (map_hook_ != 0)
      g_signal_remove_emission_hook(g_signal_lookup("map", GTK_TYPE_WIDGET), map_hook_);
    return code;
  }

  // Evaluates the JavaScript expression `expr` in the interface's page, awaits it when it is a
  // promise, and answers its value as JSON text; nothing when no answer comes within `limit`.
  std::optional<std::string> eval(const std::string& expr, std::chrono::milliseconds limit = kStep) {
    const std::string name = "r" + std::to_string(++evaluations_);
    host_->evaluate_script("main",
                           "(async () => { let v; try { v = await (" + expr +
                               "); } catch (e) { v = { thrown: String(e) }; }"
                               " window.__TALLOW_IPC__.invoke('test_report', { name: '" +
                               name +
                               "', value: JSON.stringify(v === undefined ? null : v) }); })();",
                           platform::ScriptWorld::Page);
    return s_.reports.wait(name, limit);
  }

  // Waits in the page until `expr` (a value, or a promise of one) is truthy; answers its value
  // (true for an element). An expression that throws (it reaches into what is not drawn yet)
  // counts as not yet true.
  std::optional<std::string> until(const std::string& expr, std::chrono::milliseconds limit = kStep) {
    // The page stops looking when the test does, so no wait outlives its step; it answers null
    // then, which is no answer.
    const auto v = eval("(async () => { const end = performance.now() + " +
                    std::to_string(limit.count()) + "; while (performance.now() < end) {"
                    " let v; try { v = await (" + expr +
                    "); } catch { v = null; } if (v) return v instanceof Node ? true : v;"
                    " await new Promise((r) => setTimeout(r, 50)); } return null; })()",
                limit + 1s);
    if (v == "null") return std::nullopt;
    return v;
  }

  // The centre of the element `element` (a JavaScript expression) once it is drawn and has kept
  // its place for 100 ms, so a click does not land where a late layout change has moved it from.
  std::optional<Point> centre(const std::string& element) {
    const auto at = until(
        "(async () => { const box = () => { const el = (" + element +
        "); if (!el) return null; const b = el.getBoundingClientRect();"
        " return b.width && b.height ? [b.x, b.y, b.width, b.height] : null; };"
        " const a = box(); if (!a) return null; await new Promise((r) => setTimeout(r, 100));"
        " const b = box(); if (!b || b.some((v, i) => v !== a[i])) return null;"
        " return { x: Math.round(b[0] + b[2] / 2), y: Math.round(b[1] + b[3] / 2) }; })()");
    if (!at) return std::nullopt;
    const json::Value v = json::parse(*at);
    if (v.find("x") == nullptr || v.find("y") == nullptr) return std::nullopt;
    return Point{static_cast<int>(v.find("x")->as_double()),
                 static_cast<int>(v.find("y")->as_double())};
  }

  // Runs `f` on the main thread and answers its value.
  template <class F>
  auto main(F f) -> decltype(f()) {
    auto done = std::make_shared<std::promise<decltype(f())>>();
    auto answer = done->get_future();
    host_->post([done, &f] {
      if constexpr (std::is_void_v<decltype(f())>) {
        f();
        done->set_value();
      } else {
        done->set_value(f());
      }
    });
    return answer.get();
  }

  // xdotool with `args`; answers its standard output.
  static std::string xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return tallow::testing::run_external(std::move(args), 10s).stdout_data;
  }

  // `times` presses and releases of `button` at `p` (a double click for two), in the page's
  // coordinates.
  void click(Point p, int button = 1, int times = 1) {
    const Point s = on_screen(p);
    std::vector<std::string> args = {"mousemove", std::to_string(s.x), std::to_string(s.y), "click"};
    if (times > 1) args.insert(args.end(), {"--repeat", std::to_string(times), "--delay", "80"});
    args.push_back(std::to_string(button));
    xdotool(std::move(args));
  }

  // The primary button pressed at `from`, moved through `via` and released at the last point.
  void drag(Point from, const std::vector<Point>& via) {
    std::vector<std::string> args;
    const Point s = on_screen(from);
    args = {"mousemove", std::to_string(s.x), std::to_string(s.y), "mousedown", "1"};
    for (const Point& p : via) {
      const Point t = on_screen(p);
      args.insert(args.end(), {"mousemove", std::to_string(t.x), std::to_string(t.y)});
    }
    args.insert(args.end(), {"mouseup", "1"});
    xdotool(args);
  }

  // How many menus (the engine's own) GTK has mapped so far.
  int menus_mapped() {
    std::lock_guard lock(mutex_);
    return menus_;
  }

  // The file chooser the window shows next, once it is mapped; its action.
  std::optional<GtkFileChooserAction> chooser(std::chrono::milliseconds limit = kStep) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return chooser_ != nullptr; }))
      return std::nullopt;
    GtkWidget* dialog = chooser_;
    lock.unlock();
    return main([dialog] { return gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)); });
  }

  // Selects `paths` in the open chooser and accepts them once the chooser holds them as its
  // selection: one path, or every file of one folder.
  void choose(const std::vector<std::string>& paths) {
    GtkWidget* dialog = nullptr;
    {
      std::lock_guard lock(mutex_);
      dialog = chooser_;
      chooser_ = nullptr;
    }
    ASSERT_NE(dialog, nullptr);
    main([&] {
      g_object_ref(dialog);
      auto* pick = new Pick{GTK_DIALOG(dialog), paths};
      const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
      g_timeout_add(50, &Pick::tick, pick);
    });
  }

  const std::filesystem::path& data_home() const { return s_.data_home(); }
  platform::Host& host() { return *host_; }

  // The colours of the `width` × `height` pixels at `p` of the view as the screen shows them,
  // row by row, as 0xRRGGBB; rows and columns past the screen's edge are left out.
  std::vector<std::uint32_t> pixels(Point p, int width, int height) {
    const Point s = on_screen(p);
    return main([&] {
      std::vector<std::uint32_t> out;
      GdkWindow* root = gdk_get_default_root_window();
      width = std::min(width, gdk_window_get_width(root) - s.x);
      height = std::min(height, gdk_window_get_height(root) - s.y);
      if (width <= 0 || height <= 0) return out;
      GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, s.x, s.y, width, height);
      if (shot == nullptr) return out;
      const guchar* data = gdk_pixbuf_read_pixels(shot);
      const int stride = gdk_pixbuf_get_rowstride(shot);
      const int channels = gdk_pixbuf_get_n_channels(shot);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const guchar* px = data + y * stride + x * channels;
          out.push_back(std::uint32_t{px[0]} << 16 | std::uint32_t{px[1]} << 8 | px[2]);
        }
      g_object_unref(shot);
      return out;
    });
  }

 private:
  // Selects the wanted files every 50 ms until the chooser holds exactly them, then accepts;
  // gives up after half a minute. The chooser reads its folder in the background and may drop a
  // selection while it does, so neither one selection nor a burst of idle rounds is enough on a
  // loaded machine. Holds a reference on the dialog while it runs.
  struct Pick {
    GtkDialog* dialog;
    std::vector<std::string> paths;
    int rounds = 0;
    // One path is selected by its name; several are all the files of their folder.
    void select() {
      GtkFileChooser* c = GTK_FILE_CHOOSER(dialog);
      if (paths.size() == 1) {
        gtk_file_chooser_select_filename(c, paths.front().c_str());
      } else {
        gtk_file_chooser_select_all(c);
      }
    }
    // Whether the chooser holds exactly the wanted paths. Their count alone is not enough: a
    // folder chooser whose folder is still loading answers its current folder as the one chosen.
    bool holds_them() const {
      std::set<std::string> chosen, wanted;
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* f = files; f != nullptr; f = f->next) {
        chosen.insert(std::filesystem::weakly_canonical(static_cast<const char*>(f->data)).string());
      }
      g_slist_free_full(files, g_free);
      for (const std::string& p : paths) wanted.insert(std::filesystem::weakly_canonical(p).string());
      return chosen == wanted;
    }
    static gboolean tick(gpointer data) {
      auto* self = static_cast<Pick*>(data);
      self->select();
      const bool done = self->holds_them();
      if (done) gtk_dialog_response(self->dialog, GTK_RESPONSE_ACCEPT);
      if (!done && ++self->rounds < 600) return G_SOURCE_CONTINUE;
      g_object_unref(self->dialog);
      delete self;
      return G_SOURCE_REMOVE;
    }
  };

  static gboolean mapped(GSignalInvocationHint*, guint n, const GValue* params, gpointer data) {
    auto* self = static_cast<Window*>(data);
    if (n == 0) return TRUE;
    auto* widget = static_cast<GtkWidget*>(g_value_get_object(&params[0]));
    {
      std::lock_guard lock(self->mutex_);
      if (GTK_IS_FILE_CHOOSER_DIALOG(widget)) self->chooser_ = widget;
      if (GTK_IS_MENU(widget) || GTK_IS_POPOVER(widget)) ++self->menus_;
    }
    self->changed_.notify_all();
    return TRUE;
  }

  // Where `p` of the main window's view lies on the screen.
  Point on_screen(Point p) {
    return main([p] {
      Point origin;
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w != nullptr; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || GTK_IS_DIALOG(window) ||
            !gtk_widget_get_visible(GTK_WIDGET(window)))
          continue;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &origin.x, &origin.y);
        break;
      }
      g_list_free(windows);
      return Point{origin.x + p.x, origin.y + p.y};
    });
  }

  Scenario s_;
  platform::Host* host_ = nullptr;
  std::thread thread_;
  gulong map_hook_ = 0;
  int evaluations_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool bridged_ = false;
  int menus_ = 0;
  GtkWidget* chooser_ = nullptr;
};

}  // namespace tallow::desktop::display
