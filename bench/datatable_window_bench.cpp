// The data table view of a 10,000-row, 20-column table in the real window (GTK, WebKitGTK, the
// embedded interface over the app scheme), read from the page's own clock as
// bench/datatable_timeline.mjs reads it in Chromium: from the press on the table's row to the
// first frame after the footer counts every row; then the frames while the grid scrolls a wheel
// step per frame. WebKit has no trace of the main thread's work, so the scroll is judged by the
// spacing of the frames drawn: a frame that comes more than 16.7 ms after the one before missed
// its slot. The reference is the same scroll of a plain page of lines over the whole window, in
// the same window. The table is seeded through the office tool, as the program writes
// workbooks. Needs a display:
//   xvfb-run -a -s '-screen 0 1600x1000x24' build/dev/bench/datatable_window_bench
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/build_paths.h"

namespace {

using namespace tallow::desktop::display;
using namespace std::chrono_literals;

constexpr int kRows = 10'000;
constexpr int kColumns = 20;
constexpr int kScrollSteps = 300;

// JavaScript: the table "大表" made and filled in pages of 2,000 rows, as the timeline seeds it.
std::string seed_script() {
  return "(async () => { const ipc = window.__TALLOW_IPC__; const [ws] = await ipc.invoke('list_workspaces');"
         " const headers = Array.from({ length: " + std::to_string(kColumns) + " }, (_, i) => `字段${i + 1}`);"
         " const types = headers.map((_, i) => ['text', 'number', 'date', 'currency'][i % 4]);"
         " const created = await ipc.invoke('create_data_table', { params: { workspaceId: ws.id, parentId: null,"
         "   name: '大表', headers, fieldTypes: types, fieldComments: null, headerLayout: null, description: null } });"
         " const value = (r, c) => types[c] === 'text' ? `值${r}-${c}` : types[c] === 'date'"
         "   ? `2024-01-${String(1 + (r % 28)).padStart(2, '0')}` : String(r * 7 + c);"
         " for (let start = 0; start < " + std::to_string(kRows) + "; start += 2000) {"
         "   const rows = [];"
         "   for (let r = start; r < Math.min(" + std::to_string(kRows) + ", start + 2000); r++)"
         "     rows.push(headers.map((fieldName, c) => ({ fieldName, value: value(r, c) })));"
         "   await ipc.invoke('append_data_table_rows', { params: { workspaceId: ws.id, resourceId: created.resource_id,"
         "     relPath: '大表.xlsx', rows, sourceFileResourceId: null, sourceFileName: '' } }); }"
         " return 'seeded'; })()";
}

// JavaScript: arms the open's clock: the press, then the footer counting every row, then a frame.
// (The window's bridge is frozen, so the core's share is not split out here: the Chromium
// timeline gives it, the core being the same.)
std::string arm_open_script() {
  return "(() => { const expected = " + js_string("共 " + std::to_string(kRows) + " 行 · " + std::to_string(kColumns) + " 列") + ";"
         " window.__tmLoaded = new Promise((resolve) => { document.addEventListener('pointerdown', () => {"
         "   const start = performance.now();"
         "   const watch = new MutationObserver(() => {"
         "     if (!document.querySelector('[data-testid=dt-footer]')?.textContent.includes(expected)) return;"
         "     watch.disconnect(); requestAnimationFrame(() => resolve({ total: performance.now() - start })); });"
         "   watch.observe(document.body, { subtree: true, childList: true, characterData: true });"
         " }, { capture: true, once: true }); }); return 0; })()";
}

// JavaScript: `grid` (an expression) scrolled a wheel step per frame; the frames' spacing and the
// scroll reached.
std::string scroll_script(const std::string& grid) {
  return "(async () => { const grid = " + grid + "; const gaps = [];"
         " let last = await new Promise((r) => requestAnimationFrame(r));"
         " for (let i = 0; i < " + std::to_string(kScrollSteps) + "; i++) {"
         "   grid.dispatchEvent(new WheelEvent('wheel', { deltaY: 120, deltaX: i % 10 === 9 ? 240 : 0, bubbles: true, cancelable: true }));"
         "   grid.scrollTop += 120; if (i % 10 === 9) grid.scrollLeft += 240;"
         "   const t = await new Promise((r) => requestAnimationFrame(r)); gaps.push(t - last); last = t; }"
         " gaps.sort((a, b) => a - b); const at = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];"
         " return { frames: gaps.length, median: at(0.5), p95: at(0.95), max: gaps[gaps.length - 1],"
         "   missed: gaps.filter((g) => g > 16.7 * 1.5).length, end: grid.scrollTop }; })()";
}

double number(const tallow::json::Value& v, const char* key) {
  const auto* f = v.find(key);
  return f != nullptr ? f->as_double() : -1;
}

}  // namespace

int main() {
  setenv("PLOVERKIT_BIN", tallow::testing::ploverkit_bin().c_str(), 0);
  std::printf("office tool: %s\n", std::getenv("PLOVERKIT_BIN"));
  Window w;
  return w.run([](Window& w) {
    if (!w.until(by_test_id("workbench"))) return ADD_FAILURE() << "no workbench";
    if (until_awaited(w, seed_script(), 300s) != "\"seeded\"") return ADD_FAILURE() << "not seeded";
    const std::string row =
        "[...document.querySelectorAll('[data-testid=\"folder-view\"] [data-testid=\"list-row\"]')]"
        ".find((e) => e.textContent.includes('大表.xlsx'))";
    // The listing learns of the new table on a reload; a wait that began in the page before it
    // ends with that page, so it is asked again in short steps.
    w.eval("(setTimeout(() => location.reload(), 0), 0)");
    bool listed = false;
    for (int step = 0; step < 30 && !listed; ++step) listed = w.until(row, 2s).has_value();
    if (!listed) {
      w.main([] {
        save_screen((tallow::testing::screenshots_dir() / "datatable-window-bench.png").string());
      });
      return ADD_FAILURE()
             << "no row for the table (screen: "
             << (tallow::testing::screenshots_dir() / "datatable-window-bench.png").string() << ")";
    }
    w.eval(arm_open_script());
    const auto at = w.centre(row);
    if (!at) return ADD_FAILURE() << "the row has no place";
    w.click(*at);
    const auto loaded = until_awaited(w, "window.__tmLoaded", 120s);
    if (!loaded) return ADD_FAILURE() << "the table never counted its rows";
    const tallow::json::Value open = tallow::json::parse(*loaded);
    std::printf("open to every row in the grid: %.1f ms  [target 500 beyond the core's pages]\n",
                number(open, "total"));
    const auto report = [&](const char* what, const std::string& scroller) {
      const auto scrolled = until_awaited(w, scroll_script(scroller), 120s);
      if (!scrolled) return ADD_FAILURE() << what << " did not scroll";
      const tallow::json::Value s = tallow::json::parse(*scrolled);
      std::printf(
          "%s, spacing of the frames drawn (ms, %.0f frames to %.0fpx): median %.1f, p95 %.1f, "
          "max %.1f, frames that missed their slot (over 25 ms): %.0f\n",
          what, number(s, "frames"), number(s, "end"), number(s, "median"), number(s, "p95"),
          number(s, "max"), number(s, "missed"));
    };
    report("grid scroll [target: none missed]", by_test_id("dt-grid"));
    report("plain page of lines (reference)",
           "(() => { const d = document.createElement('div'); d.style.cssText = 'position:fixed;"
           "inset:0;overflow:auto;background:#fff;z-index:99999';"
           " d.innerHTML = Array.from({ length: 2000 }, (_, i) => `<div style=\"height:24px\">行 ${i}"
           " 值 ${i * 7} 2024-01-01 ¥${i}.00</div>`).join(''); document.body.append(d); return d; })()");
    std::fflush(stdout);
  });
}
