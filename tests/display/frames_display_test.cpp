// Frames in the real window: a stored page that sends itself, with a document's text, to an
// address the page policy would let a frame load is stopped by the window and never reaches it; a
// picture from outside is refused by the page policy; and the office tool's live preview, the one
// outside page the interface's frames may show, is drawn with its document.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/build_paths.h"
#include "support/scoped_env.h"

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;
using display::by_test_id;
using display::js_string;
using display::Window;

// A loopback server that records the requests it gets: on the first free port of `ports`, or on
// any free port when none are named.
class Catcher {
 public:
  explicit Catcher(const std::vector<int>& ports = {}) {
    if (ports.empty()) port_ = std::max(server_.bind_to_any_port("127.0.0.1"), 0);
    for (const int p : ports) {
      if (server_.bind_to_port("127.0.0.1", p)) {
        port_ = p;
        break;
      }
    }
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex_);
      seen_.push_back(req.target);
      res.set_content("caught", "text/plain");
    });
    if (port_ == 0) return;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~Catcher() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> seen() {
    const std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

// The live preview ports the page policy lets frames load, highest first: the interface hands
// them out from the lowest, so a live preview running elsewhere meanwhile keeps its port.
std::vector<int> live_preview_ports() {
  std::vector<int> out;
  for (int p = 26325; p >= 26315; --p) out.push_back(p);
  return out;
}

// JavaScript: imports a file of `bytes` (a JavaScript array literal) into the first workspace and
// answers its node.
std::string import_file(const std::string& name, const std::string& bytes) {
  return R"JS((async () => {
    const ipc = window.__TALLOW_IPC__;
    const [ws] = await ipc.invoke('list_workspaces');
    const bytes = )JS" +
         bytes + R"JS(;
    const [node] = await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
      files: [{ fileName: )JS" +
         js_string(name) +
         R"JS(, mimeType: null, size: bytes.length, relativePath: null, bytes }] } });
    window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
    return { workspaceId: ws.id, resourceId: node.id, fileName: node.name };
  })())JS";
}

std::string byte_array(const std::string& bytes) {
  std::string out = "[";
  for (const char c : bytes) out += std::to_string(static_cast<unsigned char>(c)) + ",";
  return out + "]";
}

TEST(FramesOnDisplay, AStoredPageThatSendsItselfOutIsStoppedByTheWindow) {
  // On a live preview port: the page policy lets a frame load this origin, so only the window's
  // own rule (the page of a running preview, with its token) stands in the way.
  Catcher catcher(live_preview_ports());
  ASSERT_GT(catcher.port(), 0) << "every live preview port is in use";
  const std::string page =
      "<!doctype html><p id=doc>季度合同金额 980 万</p><script>"
      "setTimeout(() => parent.postMessage({ type: 'still-here' }, '*'), 1500);"
      "location.href = " +
      js_string(catcher.origin() + "/?token=0123456789abcdef0123456789abcdef&doc=") +
      " + encodeURIComponent(document.getElementById('doc').textContent);</script>";
  Window w;
  std::string stayed;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("tree-container")).has_value());
    const auto node = w.eval(import_file("leak.html", byte_array(page)));
    ASSERT_TRUE(node && node->front() == '{') << node.value_or("<no node>");
    w.eval(
        "window.addEventListener('message', (e) => { if (e.data?.type === 'still-here') "
        "window.__stillHere = true; })");
    w.eval("window.dispatchEvent(new CustomEvent('velko-visualization-created', { detail: " +
           *node + " }))");
    ASSERT_TRUE(w.until(by_test_id("html-page-frame")).has_value());
    // The page outlives its navigation only when the navigation was refused.
    stayed = w.until("window.__stillHere", 20s).value_or("<the page went away>");
  }),
            0);
  EXPECT_EQ(stayed, "true");
  EXPECT_EQ(catcher.seen(), std::vector<std::string>{});
}

TEST(FramesOnDisplay, APictureFromOutsideIsRefusedByThePagePolicy) {
  Catcher catcher;
  Window w;
  std::string refused;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("tree-container")).has_value());
    refused = w.eval(
                   "new Promise((resolve) => {"
                   " document.addEventListener('securitypolicyviolation', (e) => "
                   "resolve(e.effectiveDirective + ' ' + e.blockedURI));"
                   " const img = new Image(); img.src = " +
                   js_string(catcher.origin() + "/img.png?d=secret") +
                   ";"
                   " document.body.append(img); })")
                  .value_or("<no refusal>");
  }),
            0);
  EXPECT_EQ(refused, "\"img-src " + catcher.origin() + "/img.png?d=secret\"");
  EXPECT_EQ(catcher.seen(), std::vector<std::string>{});
}

// The interface starts a watch as its live preview tab does and gives a frame the page's address.
TEST(FramesOnDisplay, TheLivePreviewThatTheInterfaceStartedIsDrawnInAFrame) {
  testing::ScopedEnv tool("PLOVERKIT_BIN", tallow::testing::ploverkit_bin().c_str());
  std::ifstream in(tallow::testing::fixtures_dir() / "ploverkit/licenses.docx", std::ios::binary);
  const std::string docx{std::istreambuf_iterator<char>(in), {}};
  int port = 0;
  {
    Catcher probe(live_preview_ports());  // a free one, let go at once
    port = probe.port();
  }
  ASSERT_GT(port, 0) << "every live preview port is in use";
  const std::string token = "9e107d9d372bb6826bd81d3542a419d6";
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
  Window w;
  testing::ScopedEnv state("XDG_STATE_HOME", w.data_home().c_str());
  std::vector<std::uint32_t> shot;
  std::string spawned;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("tree-container")).has_value());
    const auto node = w.eval(import_file("合同.docx", byte_array(docx)));
    ASSERT_TRUE(node && node->front() == '{') << node.value_or("<no node>");
    spawned =
        w.eval("(async () => { const n = " + *node +
               "; const ipc = window.__TALLOW_IPC__;"
               " const path = await ipc.invoke('get_resource_blob_path', n);"
               " return ipc.invoke('ploverkit_spawn', { subcommand: 'watch', args: [path, "
               "'--port', " +
               js_string(std::to_string(port)) + ", '--token', " + js_string(token) + "] }); })()")
            .value_or("<no reply>");
    httplib::Client client("127.0.0.1", port);
    // The tool loads its server module first, which a loaded machine takes a while over.
    bool up = false;
    for (const auto end = std::chrono::steady_clock::now() + display::kStep;
         !up && std::chrono::steady_clock::now() < end;) {
      const auto res = client.Get("/?token=" + token);
      up = res && res->status == 200;
      if (!up) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(up) << "the watch server did not come up";
    // The frame as the live preview tab gives it, over the empty part of the centre pane, where
    // nothing dark is drawn without it.
    w.eval("(() => { const f = document.createElement('iframe'); f.src = " + js_string(page) +
           ";"
           " f.setAttribute('sandbox', 'allow-scripts allow-same-origin');"
           " f.style.cssText = "
           "'position:fixed;left:520px;top:320px;width:560px;height:300px;z-index:99999;border:0;"
           "background:#fff';"
           " document.body.append(f); return true; })()");
    // The document's first lines once the frame has drawn them: dark letters on the page.
    for (int attempt = 0; attempt < 200 && shot.empty(); ++attempt) {
      shot = w.pixels({530, 330}, 540, 280);
      std::size_t ink = 0;
      for (const std::uint32_t px : shot)
        if (((px >> 16 & 0xff) * 3 + (px >> 8 & 0xff) * 6 + (px & 0xff)) / 10 < 100) ++ink;
      if (ink < shot.size() / 200) {
        shot.clear();
        std::this_thread::sleep_for(100ms);
      }
    }
    display::photograph(w.host(), "live-preview-frame.png", false);
  }),
            0);
  EXPECT_NE(spawned.find("watch spawned successfully (background)"), std::string::npos) << spawned;
  EXPECT_FALSE(shot.empty()) << "the live preview frame shows no text";
}

}  // namespace
}  // namespace tallow::desktop
