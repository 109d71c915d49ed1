// A folder of 300 photographs in the grid view of the real window (GTK, WebKitGTK, the embedded
// interface) once their thumbnails exist: the page's frame intervals while the grid scrolls down
// through them and back, 120 px a frame, and the web process's resident memory at its largest
// meanwhile. (The window's bridge is frozen, so the cards cannot be handed the stored photographs
// here as bench/photo_grid_timeline.mjs's STORED=1 hands them in Chromium.) The photographs are
// one 3000 x 2000 JPEG drawn with libvips, with a different number after its end in each copy, so
// each has its own hash. The list view's rows are scrolled first, the same way, for the window's
// own frame rate on this machine. Needs a display:
//   xvfb-run -a -s '-screen 0 1600x1000x24' build/dev/bench/photo_grid_window_bench
#include <unistd.h>
#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "synthetic_photo.h"

namespace {

using namespace tallow::desktop::display;
namespace fs = std::filesystem;

using tallow::bench::vips_failed;

std::vector<fs::path> make_photos(const fs::path& dir, int count) {
  const std::string base = tallow::bench::synthetic_photo_jpeg(3000, 2000);
  std::vector<fs::path> files;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo%03d.jpg", i);
    files.push_back(dir / name);
    tallow::base::write_file_atomic(files.back(), base + std::to_string(i), 0666,
                                    tallow::base::Flush::No);
  }
  return files;
}

// The resident memory (KiB) of the web processes this process started.
long web_process_rss() {
  long total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    std::string line, name;
    long ppid = -1, rss = 0;
    while (std::getline(status, line)) {
      if (line.rfind("Name:", 0) == 0) name = line.substr(5);
      if (line.rfind("PPid:", 0) == 0) ppid = std::stol(line.substr(5));
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    }
    if (ppid == ::getpid() && name.find("WebKitWebProces") != std::string::npos) total += rss;
  }
  return total;
}

std::string json_paths(const std::vector<fs::path>& files) {
  std::string out = "[";
  for (const fs::path& f : files) out += (out.size() > 1 ? "," : "") + js_string(f.string());
  return out + "]";
}

// Scrolls the folder view down 100 frames and back up 100, 120 px a frame, and answers the
// intervals between the frames.
const std::string kScroll =
    "(async () => { const body = document.querySelector('[data-testid=\"folder-body\"]');"
    " const gaps = []; let last = await new Promise((r) => requestAnimationFrame(r));"
    " const steps = 200;"
        " for (let i = 0; i < steps; i++) { body.scrollTop += i < steps / 2 ? 120 : -120;"
    "   const now = await new Promise((r) => requestAnimationFrame(r)); gaps.push(now - last); last = now; }"
    " gaps.sort((a, b) => a - b);"
    " const at = (p) => gaps[Math.min(gaps.length - 1, Math.floor(p * gaps.length))];"
    " return { frames: gaps.length, height: body.scrollHeight, median: at(0.5), p95: at(0.95),"
    "   max: gaps[gaps.length - 1], over17: gaps.filter((g) => g > 17).length,"
    "   over33: gaps.filter((g) => g > 33.4).length,"
    "   thumbnails: document.querySelectorAll('[data-testid=\"card-thumbnail\"]').length,"
    "   src: document.querySelector('[data-testid=\"card-thumbnail\"]')?.src.slice(-24) }; })()";

}  // namespace

int main() {
  if (VIPS_INIT("photo_grid_window_bench") != 0) vips_failed("vips_init");
  const tallow::base::TempDir tmp = tallow::base::TempDir::create("photo-grid-window-");
  const std::vector<fs::path> files = make_photos(tmp.path(), 300);
  Window w;
  return w.run([&](Window& w) {
    w.until(by_test_id("folder-view"));
    const auto imported = w.eval(
        "(async () => { const [ws] = await window.__TALLOW_IPC__.invoke('list_workspaces');"
        " const r = await window.__TALLOW_IPC__.invoke('import_files_from_paths', { workspaceId: ws.id,"
        " parentId: null, paths: " + json_paths(files) + ", relativePaths: null });"
        " const t0 = performance.now();"
        " for (let i = 0; i < r.nodes.length; i += 2) await Promise.all(r.nodes.slice(i, i + 2).map((n) =>"
        "   window.__TALLOW_IPC__.invoke('get_resource_preview', { workspaceId: ws.id, resourceId: n.id,"
        "   highFidelity: false })));"
        " return { nodes: r.nodes.length, ms: performance.now() - t0 }; })()",
        std::chrono::minutes(5));
    std::printf("imported and thumbnails made: %s\n", imported.value_or("(no answer)").c_str());
    // The folder view shows the import once the page is loaded again.
    w.eval("(window.__tmOldPage = true, location.reload(), 0)");
    w.until("!window.__tmOldPage && " + by_test_id("folder-view"));
    w.until(with_text("button", "网格视图"));
    w.until(by_test_id("list-row"));
    std::printf("list view (no pictures): scroll, frame intervals (ms): %s\n",
                w.eval(kScroll, std::chrono::minutes(3)).value_or("(no answer)").c_str());
    const long before = web_process_rss();
    w.eval("(" + with_text("button", "网格视图") + ".click(), 0)");
    w.until(by_test_id("card-thumbnail"));
    std::atomic<bool> scrolling{true};
    std::atomic<long> peak{before};
    std::thread sampler([&] {
      while (scrolling) {
        peak = std::max(peak.load(), web_process_rss());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto frames = w.eval(kScroll, std::chrono::minutes(3));
    scrolling = false;
    sampler.join();
    std::printf("grid of thumbnails: scroll, frame intervals (ms): %s\n",
                frames.value_or("(no answer)").c_str());
    std::printf("web process resident memory at its largest: %.1f MB, %.1f MB in the list view "
                "before the grid  [target 400]\n",
                static_cast<double>(peak.load()) / 1024, static_cast<double>(before) / 1024);
  });
}
