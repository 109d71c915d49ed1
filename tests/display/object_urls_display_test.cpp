// Object URLs in the real window: the interface shows pictures from blobs it made, reads them back
// and starts workers from them, as its own page and as the plugin sandbox's opaque frame do; the
// page's own origin reaching its object URLs lets it read no file: address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display_window.h"
#include "display/workbench_steps.h"

namespace tallow::desktop {
namespace {

using display::by_test_id;
using display::Window;

struct PageCase {
  const char* what;
  const char* expr;      // awaited in the interface's page
  const char* expected;  // its value as JSON
};

// A 2 × 3 PNG.
#define TM_PNG                                                                                \
  "Uint8Array.from(atob('iVBORw0KGgoAAAANSUhEUgAAAAIAAAADCAYAAAC56t6BAAAAEklEQVR4nGP4z8DwHwy" \
  "BNAMDADrcBflDHF5XAAAAAElFTkSuQmCC'), (c) => c.charCodeAt(0))"

// Each answers within a few seconds whether it worked or not, so a refusal fails its own case.
const std::vector<PageCase> kCases = {
    {"a picture from an object URL is drawn",
     "new Promise((resolve) => { const img = new Image();"
     " img.onload = () => resolve(img.naturalWidth + 'x' + img.naturalHeight);"
     " img.onerror = () => resolve('refused');"
     " img.src = URL.createObjectURL(new Blob([" TM_PNG "], { type: 'image/png' }));"
     " document.body.append(img); setTimeout(() => resolve('no answer'), 5000); })",
     R"("2x3")"},
    {"an object URL reads back",
     "fetch(URL.createObjectURL(new Blob(['季度报告 ✓'], { type: 'text/plain' })))"
     ".then((r) => r.text(), (e) => 'refused: ' + e)",
     R"("季度报告 ✓")"},
    {"a worker started from an object URL answers",
     "new Promise((resolve) => { try {"
     " const source = 'onmessage = (e) => postMessage(e.data * 7)';"
     " const w = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));"
     " w.onmessage = (e) => { w.terminate(); resolve(e.data); };"
     " w.onerror = (e) => resolve('failed: ' + e.message); w.postMessage(6);"
     " } catch (e) { resolve('refused: ' + e); } setTimeout(() => resolve('no answer'), 5000); })",
     "42"},
    // As the plugin sandbox starts its worker: from a frame of an opaque origin with its own policy.
    {"a sandboxed frame's worker from an object URL answers",
     "new Promise((resolve) => { const f = document.createElement('iframe');"
     " f.setAttribute('sandbox', 'allow-scripts');"
     " f.srcdoc = '<meta http-equiv=\"Content-Security-Policy\" content=\"default-src \\'none\\';"
     " script-src \\'unsafe-inline\\' blob:; worker-src blob:\"><script>"
     "const w = new Worker(URL.createObjectURL(new Blob([\"postMessage(6 * 7)\"],"
     " { type: \"text/javascript\" })));"
     " w.onmessage = (e) => parent.postMessage({ fromWorker: e.data }, \"*\");"
     " w.onerror = (e) => parent.postMessage({ fromWorker: \"failed\" }, \"*\");<' + '/script>';"
     " addEventListener('message', (e) => { if (e.source === f.contentWindow) { f.remove();"
     " resolve(e.data.fromWorker); } });"
     " document.body.append(f); setTimeout(() => resolve('no answer'), 8000); })",
     "42"},
    {"a local file cannot be fetched",
     "fetch('file:///etc/hostname').then(() => 'read', () => 'refused')", R"("refused")"},
    {"a local file cannot be requested",
     "new Promise((resolve) => { try { const x = new XMLHttpRequest();"
     " x.open('GET', 'file:///etc/hostname'); x.onload = () => resolve('read');"
     " x.onerror = () => resolve('refused'); x.send(); } catch { resolve('refused'); } })",
     R"("refused")"},
    {"a local file cannot start a worker",
     "(() => { try { new Worker('file:///etc/hostname'); return 'started'; }"
     " catch { return 'refused'; } })()",
     R"("refused")"},
};

TEST(ObjectUrlsOnDisplay, TheInterfaceUsesItsOwnObjectUrlsAndNoLocalFile) {
  Window w;
  std::vector<std::string> got;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("tree-container")).has_value());
    for (const PageCase& c : kCases) got.push_back(w.eval(c.expr).value_or("<no answer>"));
  }),
            0);
  ASSERT_EQ(got.size(), kCases.size());
  for (std::size_t i = 0; i < kCases.size(); ++i)
    EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].what;
}

}  // namespace
}  // namespace tallow::desktop
