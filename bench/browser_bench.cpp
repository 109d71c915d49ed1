// Browser tabs in real WebKitGTK views (run under Xvfb: xvfb-run -a bench/browser_bench): the
// snapshot of a page of 5,000 visible elements, the main process's memory around creating and
// destroying 50 tabs, a click then a wait beside the same two scripts run through WebKitGTK's own
// evaluate-and-return call, a 20-field form fill and a 20 MiB upload. The benchmarks run on a
// thread beside the program's main loop, like the interface's own calls.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "browser/interaction.h"
#include "browser/io.h"
#include "browser/page_scripts.h"
#include "peak_memory.h"
#include "support/browser_program.h"

namespace {

using tallow::testing::BrowserProgram;

// 100 rows of 49 elements each (links, texts, buttons, fields, labels) below the body.
std::string many_elements_page() {
  std::string body;
  for (int row = 0; row < 100; ++row) {
    body += "<div class=\"row\">";
    for (int i = 0; i < 49; ++i) {
      const std::string n = std::to_string(row * 49 + i);
      switch (i % 5) {
        case 0:
          body += "<a href=\"/p/" + n + "\">link " + n + "</a> ";
          break;
        case 1:
          body += "<span class=\"t\">text " + n + "</span> ";
          break;
        case 2:
          body += "<button name=\"b" + n + "\">button " + n + "</button> ";
          break;
        case 3:
          body += "<input placeholder=\"field " + n + "\" size=\"6\"> ";
          break;
        default:
          body += "<label role=\"checkbox\">label " + n + "</label> ";
          break;
      }
    }
    body += "</div>";
  }
  return tallow::testing::fixture_html("Elements", body);
}

// The resident memory of this process in KiB, after handing freed heap back to the system.
double resident_kib() {
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
  return 0;
}

void snapshot(benchmark::State& state, BrowserProgram& p, const std::string& args) {
  std::size_t elements = 0;
  for (auto _ : state) {
    const tallow::testing::BrowserAnswer a = p.must("browser_snapshot", args);
    if (!a.ok) {
      state.SkipWithError(a.json.c_str());
      return;
    }
    elements = a.text().size();
  }
  const tallow::json::Value last = tallow::json::parse(p.must("browser_snapshot", args).text());
  state.counters["elements"] = static_cast<double>(last.find("elementCount")->as_double());
  state.counters["answer_bytes"] = static_cast<double>(elements);
}

// Opens and closes `count` tabs, ten at a time, each loaded before it is closed.
bool tab_round(BrowserProgram& p, int count, int& next_id) {
  for (int done = 0; done < count; done += 10) {
    std::vector<std::string> ids;
    for (int i = 0; i < 10 && done + i < count; ++i) {
      ids.push_back("m" + std::to_string(next_id++));
      if (!p.open(ids.back(), "/tab")) return false;
    }
    for (const std::string& id : ids) p.must("browser_destroy", R"({"tabId":")" + id + "\"}");
    p.forget_events();
  }
  return true;
}

void tabs(benchmark::State& state, BrowserProgram& p) {
  int next_id = 0;
  if (!tab_round(p, 10, next_id)) return state.SkipWithError("a warm-up tab failed");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double before = resident_kib();
  for (auto _ : state) {
    if (!tab_round(p, 50, next_id)) return state.SkipWithError("a tab failed");
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double after = resident_kib();
  state.counters["rss_before_MiB"] = before / 1024;
  state.counters["rss_growth_MiB"] = (after - before) / 1024;
}

// A click on a button that adds an element, then a wait for that element: one round trip each.
void click_and_wait(benchmark::State& state, BrowserProgram& p) {
  int n = 0;
  for (auto _ : state) {
    const std::string wanted = "#n" + std::to_string(++n);
    const auto click = p.must("browser_click", R"({"tabId":"act","selector":"#add"})");
    const auto wait =
        p.must("browser_wait",
               R"({"tabId":"act","conditionType":"selector","value":")" + wanted + R"("})");
    if (wait.text().rfind(R"({"ok":true)", 0) != 0) return state.SkipWithError(wait.json.c_str());
    benchmark::DoNotOptimize(click);
  }
}

// The reference: a bare web view of the same size in a window of its own, on the same page, where
// each of the same two scripts runs through webkit_web_view_call_async_javascript_function and
// its answer comes back as the call's value, with no IPC of ours.
class ReferenceView {
 public:
  // Made on the main loop; waits until the page has loaded.
  explicit ReferenceView(const std::string& url) {
    on_main([this, url] {
      window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
      gtk_window_set_default_size(window_, 800, 600);
      view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
      gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
      gtk_widget_show_all(GTK_WIDGET(window_));
      webkit_web_view_load_uri(view_, url.c_str());
    });
    for (int i = 0; i < 200; ++i) {
      const std::string state = run("return document.readyState;");
      if (state == "complete") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~ReferenceView() {
    on_main([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
  }

  // Runs `body` as an async function in the world "reference" and answers its value as text.
  std::string run(const std::string& body) {
    Call call{view_, body, {}};
    std::future<std::string> answer = call.done.get_future();
    g_main_context_invoke(nullptr, &Call::start, &call);
    return answer.get();
  }

  // Runs a page script whose answer goes to window.__TALLOW_IPC__.invoke; answers the text sent.
  std::string answer_of(const std::string& script) {
    return run(
        "return new Promise(function (resolve) { window.__TALLOW_IPC__ = { invoke: "
        "function (c, a) { for (var k in a) if (k !== 'tabId') resolve(a[k]); } };\n" +
        script + "\n});");
  }

 private:
  struct Call {
    WebKitWebView* view;
    std::string body;
    std::promise<std::string> done;

    static gboolean start(gpointer self) {
      auto* c = static_cast<Call*>(self);
      webkit_web_view_call_async_javascript_function(
          c->view, c->body.c_str(), -1, nullptr, "reference", nullptr, nullptr, &Call::finish, c);
      return G_SOURCE_REMOVE;
    }
    static void finish(GObject* view, GAsyncResult* result, gpointer self) {
      auto* c = static_cast<Call*>(self);
      GError* error = nullptr;
      JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                              result, &error);
      if (value == nullptr) {
        c->done.set_value(std::string("error: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        return;
      }
      char* text = jsc_value_to_string(value);
      c->done.set_value(text ? text : "");
      g_free(text);
      g_object_unref(value);
    }
  };

  template <class F>
  static void on_main(F f) {
    std::promise<void> done;
    struct Task {
      F f;
      std::promise<void>* done;
    } task{std::move(f), &done};
    g_main_context_invoke(
        nullptr,
        [](gpointer t) -> gboolean {
          auto* task = static_cast<Task*>(t);
          task->f();
          task->done->set_value();
          return G_SOURCE_REMOVE;
        },
        &task);
    done.get_future().wait();
  }

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

void click_and_wait_reference(benchmark::State& state, ReferenceView& view) {
  using namespace tallow::browser;
  const std::string click =
      element_action_script("ref", R"({"ref":null,"selector":"#add","text":null,"type":"click"})");
  int n = 0;
  for (auto _ : state) {
    const std::string wanted = "#n" + std::to_string(++n);
    const std::string clicked = view.answer_of(click);
    const std::string waited =
        view.answer_of(wait_script("ref", wait_condition_json("selector", wanted), 5000));
    if (waited.rfind(R"({"ok":true)", 0) != 0) return state.SkipWithError(waited.c_str());
    benchmark::DoNotOptimize(clicked);
  }
}

void form_fill(benchmark::State& state, BrowserProgram& p) {
  std::string fields = "[";
  for (int i = 1; i <= 20; ++i)
    fields += std::string(i > 1 ? "," : "") + R"({"ref":"@f)" + std::to_string(i) +
              R"(","value":"v)" + std::to_string(i) + R"("})";
  fields += "]";
  for (auto _ : state) {
    const auto a = p.must("browser_form_fill", R"({"tabId":"act","fields":)" + fields + "}");
    if (a.text().find(R"("filled":20)") == std::string::npos)
      return state.SkipWithError(a.json.c_str());
  }
}

// The first folder named "workspaces" below the program's data home: the active profile's.
std::filesystem::path workspaces_folder(const std::filesystem::path& home) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
    if (entry.is_directory() && entry.path().filename() == "workspaces") return entry.path();
  return {};
}

constexpr std::size_t kUploadBytes = 20u << 20;

// A 20 MiB file in the active profile's workspaces; "" when there is no such folder.
std::filesystem::path upload_file(BrowserProgram& p) {
  p.must("switch_data_profile", R"({"req":{"profileKey":"user-local"}})");
  const std::filesystem::path folder = workspaces_folder(p.home());
  if (folder.empty()) return {};
  const std::filesystem::path file = folder / "upload-20MiB.bin";
  std::string bytes(kUploadBytes, '\0');
  std::uint32_t x = 12345;
  for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(kUploadBytes));
  return file;
}

// The workspace file into a file input; the counters say how far the program's resident peak
// rose over the file's size.
void upload(benchmark::State& state, BrowserProgram& p, const std::filesystem::path& file) {
  std::string args = R"({"tabId":"up","refId":"@u1","filePaths":[)";
  tallow::json::encode(file.string(), args);
  args += "]}";
  malloc_trim(0);
  const tallow::bench::PeakMemory peak;
  for (auto _ : state) {
    const auto a = p.must("browser_upload", args);
    if (!a.ok || a.text().rfind(R"({"ok":true)", 0) != 0)
      return state.SkipWithError(a.json.c_str());
  }
  peak.report(state, kUploadBytes, "peak_x_file");
}

// The same file list and upload script, made here and run in the bare view through WebKitGTK's
// evaluate-and-return call: what WebKit's own path costs for a script of that size.
void upload_reference(benchmark::State& state, ReferenceView& view,
                      const std::filesystem::path& file) {
  malloc_trim(0);
  const tallow::bench::PeakMemory peak;
  for (auto _ : state) {
    const std::string answer = view.answer_of(tallow::browser::upload_script(
        "ref", "@u1", tallow::browser::upload_file_list({file.string()})));
    if (answer.rfind(R"({"ok":true)", 0) != 0) return state.SkipWithError(answer.c_str());
  }
  peak.report(state, kUploadBytes, "peak_x_file");
}

std::string action_page() {
  std::string body =
      "<button id=\"add\" onclick=\"var e = document.createElement('p'); e.id = 'n' + "
      "(window.count = (window.count || 0) + 1); document.body.appendChild(e);\">add</button>";
  for (int i = 1; i <= 20; ++i) body += "<input data-velko-ref=\"@f" + std::to_string(i) + "\">";
  return tallow::testing::fixture_html("Actions", body);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bool failed = false;
  BrowserProgram program([&](const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    failed = true;
  });
  tallow::testing::serve_page(program.server(), "/elements", many_elements_page());
  tallow::testing::serve_page(program.server(), "/actions", action_page());
  tallow::testing::serve_page(program.server(), "/tab",
                              tallow::testing::fixture_html("Tab", "<p>a tab</p>"));
  tallow::testing::serve_page(
      program.server(), "/upload",
      tallow::testing::fixture_html("Upload", "<input type=\"file\" data-velko-ref=\"@u1\">"));
  std::unique_ptr<ReferenceView> reference;
  std::unique_ptr<ReferenceView> upload_view;
  const int code = program.run([&reference, &upload_view](BrowserProgram& p) {
    if (!p.open("snap", "/elements")) return;
    benchmark::RegisterBenchmark(
        "browser_snapshot/5000_elements",
        [&p](benchmark::State& s) { snapshot(s, p, R"({"tabId":"snap","maxElements":5000})"); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        "browser_snapshot/default_cap",
        [&p](benchmark::State& s) { snapshot(s, p, R"({"tabId":"snap"})"); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!p.open("act", "/actions")) return;
    benchmark::RegisterBenchmark("browser_click_then_wait/local_page",
                                 [&p](benchmark::State& s) { click_and_wait(s, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    reference = std::make_unique<ReferenceView>(p.server().url("/actions"));
    benchmark::RegisterBenchmark(
        "browser_click_then_wait/webkit_evaluate_reference",
        [&reference](benchmark::State& s) { click_and_wait_reference(s, *reference); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("browser_form_fill/20_fields",
                                 [&p](benchmark::State& s) { form_fill(s, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (!p.open("up", "/upload")) return;
    const std::filesystem::path file = upload_file(p);
    upload_view = std::make_unique<ReferenceView>(p.server().url("/upload"));
    if (!file.empty()) {
      // One run each: freed blocks kept by the allocator would blur a second run's peak.
      benchmark::RegisterBenchmark("browser_upload/20MiB_workspace_file",
                                   [&p, file](benchmark::State& s) { upload(s, p, file); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
      benchmark::RegisterBenchmark(
          "browser_upload/webkit_evaluate_reference",
          [&upload_view, file](benchmark::State& s) { upload_reference(s, *upload_view, file); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
    benchmark::RegisterBenchmark("browser_tabs/create_destroy_50",
                                 [&p](benchmark::State& s) { tabs(s, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    reference.reset();
    upload_view.reset();
    p.must("browser_destroy", R"({"tabId":"snap"})");
  });
  benchmark::Shutdown();
  return failed ? 1 : code;
}
