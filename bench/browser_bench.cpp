// Browser tabs in real WebKitGTK views (run under Xvfb: xvfb-run -a bench/browser_bench): the
// snapshot of a page of 5,000 visible elements, and the main process's memory around creating
// and destroying 50 tabs. The benchmarks run on a thread beside the program's main loop, like the
// interface's own calls.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <string>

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
  const int code = program.run([](BrowserProgram& p) {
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
    benchmark::RegisterBenchmark("browser_form_fill/20_fields",
                                 [&p](benchmark::State& s) { form_fill(s, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("browser_tabs/create_destroy_50",
                                 [&p](benchmark::State& s) { tabs(s, p); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    p.must("browser_destroy", R"({"tabId":"snap"})");
  });
  benchmark::Shutdown();
  return failed ? 1 : code;
}
