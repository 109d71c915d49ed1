// The program on a real display: the page comes from the app scheme, calls reach the core through
// the gated bridge and back, events reach the page, frames inside the page and outside pages in
// child web views cannot use the interface's bridge. Each scenario runs the whole start-up and
// ends when the page reports its last result, or fails after a bounded wait.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "context/asset_fixture.h"
#include "desktop/managed_state.h"
#include "display/display_scenario.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tallow::desktop {
namespace {

using display::PageDriver;
using display::photograph;
using display::Scenario;

// A request record of the profile commands' shape, for a test command that answers its key.
struct KeyRequest {
  std::string profile_key;
};
TALLOW_JSON_RECORD(KeyRequest, "KeyRequest", field("profileKey", &KeyRequest::profile_key))

// The interface's side of the test: reports what it saw through the test commands.
const char* const kHelpers = R"JS(
  const ipc = window.__TALLOW_IPC__;
  const report = (name, value) => ipc.invoke('test_report', { name, value: JSON.stringify(value === undefined ? null : value) });
  // A request whose body is the given text as it stands (JSON.stringify cannot repeat a key).
  const rawInvoke = (cmd, body) => new Promise((resolve) => {
    const id = 'raw' + Math.random();
    document.addEventListener('__tallow_ipc_reply', function answered(e) {
      if (!e.detail.startsWith(id + '\n')) return;
      document.removeEventListener('__tallow_ipc_reply', answered);
      resolve(e.detail.slice(id.length + 1));
    });
    document.dispatchEvent(new CustomEvent('__tallow_ipc_request', { detail: id + '\n' + cmd + '\n' + body }));
  });
)JS";

std::string page(const std::string& script, const std::string& body = "") {
  return "<!doctype html><html><head><meta charset=\"UTF-8\"><title>t</title></head><body>" + body +
         "<script type=\"module\">" + kHelpers + script + "</script></body></html>";
}

TEST(Display, ThePageLoadsCallsRoundTripAndEventsArrive) {
  base::TempDir files = base::TempDir::create("display-files-");
  const std::string local_file = (files.path() / "报告 1.txt").string();
  std::ofstream(local_file) << "本地文件";
  testing::AssetFixture assets;
  assets.add("/index.html", page("const LOCAL_FILE = '" + local_file + "';" + R"JS(
    (async () => {
      try {
        await report('bridge', typeof ipc);
        await report('handlerInPage', typeof (window.webkit && window.webkit.messageHandlers &&
                                              window.webkit.messageHandlers.tallow));
        await report('location', location.href);
        await report('platform', await ipc.invoke('get_platform_id'));
        await report('module', (await import('/assets/mod.js')).value);
        const file = await fetch('asset://localhost/' + encodeURIComponent(LOCAL_FILE));
        await report('asset', [file.status, file.headers.get('content-type'), await file.text()]);
        try { await ipc.invoke('no_such_command'); } catch (e) { await report('missing', e); }
        await report('oneKey', await rawInvoke('test_key', '{"req":{"profileKey":"user-dupA"}}'));
        await report('repeatedKey', await rawInvoke('test_key',
            '{"req":{"profileKey":"user-dupA","profileKey":"user-dupB"}}'));
        try { await ipc.invoke('plugin:window|set_title', { label: 'main', value: 'x' }); }
        catch (e) { await report('acl', e); }
        const handler = ipc.transformCallback(async (record) => {
          await report('event', record);
          await ipc.invoke('test_done');
        });
        const id = await ipc.invoke('plugin:event|listen', { event: 'test-ping', target: { kind: 'Any' }, handler });
        await report('listenId', id);
        await ipc.invoke('test_emit', { name: 'test-ping' });
      } catch (e) {
        await report('failure', String(e));
        await ipc.invoke('test_done');
      }
    })();
  )JS"));
  assets.add("/assets/mod.js", "export const value = 'served';\n");
  Scenario s;
  s.options().register_commands = [with_test_commands =
                                       s.options().register_commands](app::CommandRegistry& r) {
    with_test_commands(r);
    r.add_sync(
        "test_key", [](const KeyRequest& req) { return req.profile_key; },
        app::arg<KeyRequest>("req"));
  };
  s.options().assets = assets.record();
  s.options().after_setup = [&s](Runtime& rt) {
    s.reports.put("maximized", rt.host.is_maximized("main") ? "true" : "false");
  };
  ASSERT_EQ(s.run(), 0) << "the page did not finish in time";
  EXPECT_EQ(s.reports.get("maximized"), "true");
  EXPECT_EQ(s.reports.get("failure"), "<missing>");
  EXPECT_EQ(s.reports.get("bridge"), "\"object\"");
  EXPECT_EQ(s.reports.get("handlerInPage"), "\"undefined\"");
  EXPECT_EQ(s.reports.get("location"), "\"tallow://localhost/index.html\"");
  EXPECT_EQ(s.reports.get("platform"), "\"desktop-linux-x64\"");
  EXPECT_EQ(s.reports.get("module"), "\"served\"");
  // The asset scheme serves stored files only: with no active profile, nothing.
  EXPECT_EQ(s.reports.get("asset"), R"([403,"text/plain","forbidden: )" + local_file + R"("])");
  EXPECT_EQ(s.reports.get("missing"), "\"Command no_such_command not found\"");
  // A key given twice in a request record is refused, not read as its last value.
  EXPECT_EQ(s.reports.get("oneKey"), R"("1\"user-dupA\"")");
  EXPECT_EQ(s.reports.get("repeatedKey"),
            R"("0\"invalid args `req` for command `test_key`: duplicate field `profileKey`\"")");
  EXPECT_EQ(s.reports.get("acl"), "\"Command plugin:window|set_title not allowed by ACL\"");
  const std::string id = s.reports.get("listenId");
  EXPECT_EQ(s.reports.get("event"),
            R"({"event":"test-ping","id":)" + id + R"(,"payload":{"n":1,"text":"事件"}})");
}

TEST(Display, TheInterfaceStreamsAModelAnswerThroughTheAppSchemeGateway) {
  httplib::Server vendor;
  std::mutex seen_mutex;
  std::string seen_authorization;
  vendor.Post("/v1/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(seen_mutex);
      seen_authorization = req.get_header_value("Authorization");
    }
    res.set_content(
        "data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}\n\ndata: [DONE]\n\n",
        "text/event-stream");
  });
  // A second stream that goes on until the page stops reading: the vendor reports its end.
  std::mutex closed_mutex;
  std::condition_variable closed_changed;
  bool held_closed = false;
  vendor.Post("/held/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "text/event-stream", [&, sent = false](std::size_t, httplib::DataSink& sink) mutable {
          const std::string piece = sent ? std::string(": wait\n\n")
                                         : std::string("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\n");
          sent = true;
          if (!sink.write(piece.data(), piece.size())) {
            std::lock_guard lock(closed_mutex);
            held_closed = true;
            closed_changed.notify_all();
            return false;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(20));  // pacing, not a wait
          return true;
        });
  });
  const int port = vendor.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { vendor.listen_after_bind(); });
  testing::AssetFixture assets;
  assets.add("/index.html", page("const BASE = 'http://127.0.0.1:" + std::to_string(port) +
                                 "/v1';" + R"JS(
    (async () => {
      try {
        const body = JSON.stringify({ vendorType: 'ollama', baseUrl: BASE, apiKey: 'sk-local-1',
          model: 'm', messages: [{ role: 'user', content: '你好' }] });
        await report('tokenShape', /^[0-9a-f]{32}$/.test(ipc.gatewayToken));
        const answer = await fetch('/api/ai/chat-stream', { method: 'POST', body,
          headers: { 'Content-Type': 'application/json', 'Accept': 'text/event-stream',
                     'X-Tallowmere-Gateway': ipc.gatewayToken } });
        await report('stream', [answer.status, answer.headers.get('content-type'), await answer.text()]);
        const foreign = await fetch('/api/ai/chat-stream', { method: 'POST', body,
          headers: { 'Content-Type': 'application/json' } });
        await report('foreign', [foreign.status, await foreign.text()]);
        const stop = new AbortController();
        const held = await fetch('/api/ai/chat-stream', { method: 'POST', signal: stop.signal,
          body: body.replace('/v1', '/held'),
          headers: { 'Content-Type': 'application/json', 'X-Tallowmere-Gateway': ipc.gatewayToken } });
        const reader = held.body.getReader();
        const first = new TextDecoder().decode((await reader.read()).value);
        stop.abort();
        await report('heldFirst', first);
      } catch (e) {
        await report('failure', String(e));
      }
      await ipc.invoke('test_done');
    })();
  )JS"));
  Scenario s;
  s.options().assets = assets.record();
  const int code = s.run();
  {
    // The stopped fetch ended the vendor request (the window may have closed first).
    std::unique_lock lock(closed_mutex);
    EXPECT_TRUE(closed_changed.wait_for(lock, std::chrono::seconds(30), [&] { return held_closed; }));
  }
  vendor.stop();
  serving.join();
  ASSERT_EQ(code, 0) << "the page did not finish in time";
  EXPECT_EQ(s.reports.get("failure"), "<missing>");
  EXPECT_EQ(s.reports.get("tokenShape"), "true");
  EXPECT_EQ(s.reports.get("heldFirst"), R"("data: {\"data\":\"a\",\"type\":\"content\"}\n\n")");
  EXPECT_EQ(s.reports.get("stream"),
            R"([200,"text/event-stream","data: {\"data\":\"你\",\"type\":\"content\"}\n\n)"
            R"(data: {\"data\":\"好\",\"type\":\"content\"}\n\ndata: {\"type\":\"done\"}\n\n"])");
  EXPECT_EQ(s.reports.get("foreign"), R"([403,"{\"error\":\"AI 网关只接受本程序界面的请求\"}"])");
  std::lock_guard lock(seen_mutex);
  EXPECT_EQ(seen_authorization, "Bearer sk-local-1");
}

TEST(Display, FramesInsideThePageCannotReachTheBridge) {
  testing::AssetFixture assets;
  // The frame posts what it can see to the top page, which reports it.
  const std::string frame =
      "<script>parent.postMessage(JSON.stringify({ipc: typeof window.__TALLOW_IPC__, "
      "handler: typeof (window.webkit && window.webkit.messageHandlers && "
      "window.webkit.messageHandlers.tallow)}), '*');"
      "</script>";
  std::string escaped;
  for (char c : frame) escaped += c == '"' ? std::string("&quot;") : std::string(1, c);
  assets.add("/index.html",
             page(R"JS(
    window.addEventListener('message', async (e) => {
      await report('frame', JSON.parse(e.data));
      await ipc.invoke('test_done');
    });
  )JS",
                  "<iframe sandbox=\"allow-scripts\" srcdoc=\"" + escaped + "\"></iframe>"));
  Scenario s;
  s.options().assets = assets.record();
  ASSERT_EQ(s.run(), 0) << "the frame did not report in time";
  EXPECT_EQ(s.reports.get("frame"), R"({"ipc":"undefined","handler":"undefined"})");
}

TEST(Display, ARemotePageInAChildWebViewIsRefusedButMayHandBackResults) {
  httplib::Server server;
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"HTML(<!doctype html><html><body><script>
      const ipc = window.__TALLOW_IPC__;
      // Outside pages may not read local files or the interface's pages either.
      const probe = (url) => fetch(url).then((r) => r.text()).then(() => 'read', () => 'blocked');
      (async () => {
        const answer = { local: await probe('asset://localhost/' + encodeURIComponent('/etc/hostname')),
                         app: await probe('tallow://localhost/index.html') };
        try {
          answer.written = await ipc.invoke('write_file_bytes', { path: '/tmp/x', bytes: [1] });
        } catch (e) {
          answer.refused = e;
        }
        await ipc.invoke('browser_action_result', { tabId: 'browser:other', json: JSON.stringify(answer) });
      })();
    </script></body></html>)HTML",
                    "text/html");
  });
  server.set_keep_alive_max_count(1);  // no idle connection outlives the test
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  testing::AssetFixture assets;
  assets.add("/index.html", page(""));
  Scenario s;
  s.options().assets = assets.record();
  s.options().after_setup = [port](Runtime& rt) {
    rt.app.state().try_get<BrowserTabsState>()->tabs.lock()->emplace("browser:tab-1",
                                                                     "bv-browser-tab-1");
    platform::ChildWebViewOptions child;
    child.label = "bv-browser-tab-1";
    child.window_label = "main";
    child.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    child.bounds = {0, 0, 400, 300};
    rt.host.create_child_webview(std::move(child));
  };
  const int code = s.run();
  server.stop();
  serving.join();
  ASSERT_EQ(code, 0) << "the remote page did not answer in time";
  EXPECT_EQ(s.reports.get("result.tab"), "browser:tab-1");
  EXPECT_EQ(
      s.reports.get("result.json"),
      R"({"local":"blocked","app":"blocked","refused":"Command write_file_bytes not allowed by ACL"})");
}

// What one start of the program as shipped showed: the page's report of the drawn workbench, the
// interface's first command and its reply, and each command it sent with its first reply.
struct WorkbenchStart {
  int code = 0;
  std::string seen;
  std::optional<platform::IpcMessage> first;
  std::optional<app::Reply> first_reply;
  std::map<std::string, std::string> replies;  // command -> its first reply (or "error: ...")
};

// Starts the program on a new data folder, with the core reading the start-up profile ahead of
// the page or not, and waits until the workbench shows the first workspace's root listing.
WorkbenchStart start_to_workbench(bool read_ahead, const std::string& photo) {
  WorkbenchStart out;
  Scenario s;
  PageDriver driver(s);
  if (!read_ahead) s.options().steps.begin_boot_reads = {};
  std::mutex m;
  s.options().observe_ipc = [&](const platform::IpcMessage& msg, const app::Reply& reply) {
    std::lock_guard lock(m);
    if (!out.first) {
      out.first = msg;
      out.first_reply = reply;
    }
    out.replies.try_emplace(msg.command, reply.ok ? reply.json : "error: " + reply.json);
  };
  // Asks the page now and then whether the workbench is drawn with its listing; the page answers
  // once.
  driver.drive(R"JS((() => {
    const w = document.querySelector('[data-testid=workbench]');
    if (!w || window.__tmReported) return;
    const box = w.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return;
    const names = (sel) => [...w.querySelectorAll(sel)].map((e) => e.textContent.trim());
    const centre = names('[data-testid=folder-view] .tm-item-name');
    if (centre.length === 0) return;
    window.__tmReported = true;
    window.__TALLOW_IPC__.invoke('test_report', { name: 'workbench', value: JSON.stringify({
      title: document.title, user: w.querySelector('.tm-user-button').textContent,
      modules: [...w.querySelectorAll('.tm-module-text > span:first-child')]
        .map((e) => e.textContent),
      tree: names('[data-testid=tree-container], [data-testid=tree-node]'),
      centre, count: names('[data-testid=item-count]'),
      drawn: box.width > 800 && box.height > 600 }) });
  })())JS",
               [&s, photo](platform::Host& host) {
                 if (s.reports.get("workbench") == "<missing>") return false;
                 photograph(host, photo, true);
                 return true;
               });
  out.code = driver.run();
  out.seen = s.reports.get("workbench");
  return out;
}

// The program as shipped: the embedded interface's first command round-trips through the WebKit
// bridge, the local profile is switched in and the workbench is drawn in the window, with the
// same first workspace, tree and listing whether the core read them ahead (one boot reply) or
// the interface asked the separate commands.
TEST(Display, TheEmbeddedInterfaceShowsTheWorkbench) {
  const WorkbenchStart ahead = start_to_workbench(true, "workbench-local.png");
  const WorkbenchStart asked = start_to_workbench(false, "workbench-local-asked.png");
  for (const WorkbenchStart* run : {&ahead, &asked}) {
    SCOPED_TRACE(run == &ahead ? "read ahead" : "asked");
    ASSERT_EQ(run->code, 0) << "the workbench did not appear in time";
    ASSERT_TRUE(run->first.has_value());
    EXPECT_TRUE(run->first->interface_top_frame);
    EXPECT_EQ(run->first->page_url, "tallow://localhost/index.html");
    EXPECT_TRUE(run->first_reply->ok) << run->first->command << ": " << run->first_reply->json;
    const json::Value seen = json::parse(run->seen);
    ASSERT_TRUE(seen.is_object()) << run->seen;
    EXPECT_EQ(seen.find("title")->as_string(), "Tallowmere - AI 驱动的批量办公文件助手");
    // The avatar's initial, then the name.
    EXPECT_EQ(seen.find("user")->as_string(), "本本地用户");
    EXPECT_TRUE(seen.find("drawn")->as_bool());
    const json::ArrayRef modules = seen.find("modules")->as_array();
    ASSERT_EQ(modules.size(), 3u);
    EXPECT_EQ(modules[0].as_string(), "文件管理");
  }
  // The seeded workspace with its welcome file, in the tree and in the centre, either way.
  EXPECT_EQ(ahead.seen, asked.seen);
  const json::Value seen = json::parse(ahead.seen);
  EXPECT_EQ(json::write(*seen.find("centre")), R"(["欢迎使用.md"])");
  // A tree row reads its expander, its icon, then the name.
  EXPECT_TRUE(seen.find("tree")->as_array()[0].as_string().ends_with("默认空间"))
      << json::write(*seen.find("tree"));

  const auto reply_of = [](const WorkbenchStart& run, const std::string& command) {
    auto it = run.replies.find(command);
    return it == run.replies.end() ? std::string("<not sent>") : it->second;
  };
  // Read ahead: one reply in place of the switch, the workspaces and the listing.
  const json::Value boot = json::parse(reply_of(ahead, "get_boot_state"));
  ASSERT_TRUE(boot.is_object()) << reply_of(ahead, "get_boot_state");
  EXPECT_EQ(json::write(*boot.find("switch")), R"({"ok":true,"pendingLegacyAvailable":false})");
  for (const char* command : {"switch_data_profile", "list_workspaces", "list_resource_children"})
    EXPECT_EQ(reply_of(ahead, command), "<not sent>") << command;
  // Not read ahead: the core answers null and the interface asks each command.
  EXPECT_EQ(reply_of(asked, "get_boot_state"), "null");
  EXPECT_EQ(reply_of(asked, "switch_data_profile"), R"({"ok":true,"pendingLegacyAvailable":false})");
  EXPECT_NE(reply_of(asked, "list_workspaces"), "<not sent>");
  EXPECT_NE(reply_of(asked, "list_resource_children"), "<not sent>");
}

// Files dropped on the real window reach the explorer as the window's drop events and are
// imported into the folder under the pointer; the window is photographed after the import.
TEST(Display, TheExplorerImportsFilesDroppedOnTheWindow) {
  Scenario s;
  PageDriver driver(s);
  const base::TempDir desk = base::TempDir::create("display-drop-");
  const std::vector<std::string> names = {"季度报告.md", "data.csv", "setup.exe"};
  for (const std::string& name : names) std::ofstream(desk.path() / name) << name;
  std::string paths;
  for (const std::string& name : names) {
    if (!paths.empty()) paths += ',';
    json::write_string((desk.path() / name).string(), paths);
  }
  std::atomic<bool> dropped{false};
  // Reports once where the centre's blank area is, then that it shows a drag over it, then which
  // rows it shows after the drop.
  driver.drive(R"JS((() => {
    const body = document.querySelector('[data-testid=folder-body]');
    if (!body) return;
    const ipc = window.__TALLOW_IPC__;
    if (!window.__tmReady) {
      window.__tmReady = true;
      const b = body.getBoundingClientRect();
      ipc.invoke('test_report', { name: 'blank', value: JSON.stringify({
        x: Math.round(b.x + b.width / 2), y: Math.round(b.y + b.height - 40) }) });
      return;
    }
    if (!window.__tmHovered && body.classList.contains('tm-drop-ok')) {
      window.__tmHovered = true;
      ipc.invoke('test_report', { name: 'hovered', value: 'true' });
    }
    const rows = [...document.querySelectorAll('[data-testid=list-row] .tm-item-name')]
      .map((e) => e.textContent).sort();
    if (window.__tmDone || !rows.includes('季度报告.md') || !rows.includes('data.csv')) return;
    window.__tmDone = true;
    ipc.invoke('test_report', { name: 'rows', value: JSON.stringify(rows) });
  })())JS",
               [&](platform::Host& host) {
                 const std::string blank = s.reports.get("blank");
                 if (blank == "<missing>") return false;
                 // Files are dragged over the window until the page shows it hears them.
                 if (s.reports.get("hovered") == "<missing>") {
                   host.emit(platform::kDragOverEvent, "{\"position\":" + blank + "}");
                   return false;
                 }
                 if (!dropped.exchange(true)) {
                   const std::string payload =
                       "{\"paths\":[" + paths + "],\"position\":" + blank + "}";
                   host.emit(platform::kDragDropEvent, payload);
                   return false;
                 }
                 if (s.reports.get("rows") == "<missing>") return false;
                 photograph(host, "explorer-after-import.png", true);
                 return true;
               });
  ASSERT_EQ(driver.run(), 0) << "the dropped files did not appear in time";
  // The executable is refused; the seeded welcome file stays beside the imported ones.
  EXPECT_EQ(s.reports.get("rows"), R"(["data.csv","季度报告.md","欢迎使用.md"])");
}

// With a platform address, the real window shows the sign-in screen, signs in against the account
// server over HTTP and activates the user's profile.
TEST(Display, TheEmbeddedInterfaceSignsInAndActivatesTheProfile) {
  httplib::Server server;
  auto reply = [](httplib::Response& res, const std::string& data) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(R"({"code":0,"msg":"ok","data":)" + data + "}", "application/json");
  };
  const std::string user = R"({"userId":1001,"loginName":"alice","userName":"Alice",)"
                           R"("email":"","phonenumber":"","avatar":""})";
  server.Options(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_header("Access-Control-Allow-Headers", "Content-Type, Authorization, X-User-Token");
    res.status = 204;
  });
  server.Post("/api/v1/auth/login", [&](const httplib::Request& req, httplib::Response& res) {
    const json::Value body = json::parse(req.body);
    if (body.find("password")->as_string() != "secret1") return reply(res, "null");
    reply(res, R"({"accessToken":"acc-1","refreshToken":"ref-1","accessTokenExpiresIn":3600,)" +
                   user.substr(1));
  });
  server.Get("/api/v1/auth/me",
             [&](const httplib::Request&, httplib::Response& res) { reply(res, user); });
  server.Post(R"(/api/v1/.*)",
              [&](const httplib::Request&, httplib::Response& res) { reply(res, "null"); });
  server.set_keep_alive_max_count(1);
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  Scenario s;
  PageDriver driver(s);
  std::mutex m;
  std::optional<app::Reply> switched;
  s.options().observe_ipc = [&](const platform::IpcMessage& msg, const app::Reply& r) {
    std::lock_guard lock(m);
    if (msg.command == "switch_data_profile") switched = r;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string script = "((BASE) => {" + std::string(R"JS(
    const report = (name, value) =>
      window.__TALLOW_IPC__.invoke('test_report', { name, value: JSON.stringify(value) });
    if (localStorage.getItem('tallowmere.platformBaseUrl') !== BASE) {
      localStorage.setItem('tallowmere.platformBaseUrl', BASE);
      location.reload();
      return;
    }
    const form = document.querySelector('[data-testid=signin-form]');
    if (form && !window.__tmShown) {
      window.__tmShown = true;
      report('signin', true);
    }
    if (form && window.__tmGo && !window.__tmFilled) {
      window.__tmFilled = true;
      const set = (name, v) => {
        const el = form.querySelector('input[name=' + name + ']');
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, v);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      };
      set('loginName', 'alice');
      set('password', 'secret1');
      setTimeout(() => form.querySelector('button[type=submit]').click(), 50);
    }
    const alert = form && form.querySelector('[role=alert]');
    if (alert && !window.__tmFailed) { window.__tmFailed = true; report('failure', alert.textContent); }
    const w = document.querySelector('[data-testid=workbench]');
    if (w && !window.__tmReported) {
      window.__tmReported = true;
      requestAnimationFrame(() => report('workbench', w.querySelector('.tm-user-button').textContent));
    }
  }))JS") + "('" + base + "')";
  bool signin_shot = false;
  driver.drive(script, [&](platform::Host& host) {
    if (!signin_shot && s.reports.get("signin") != "<missing>") {
      signin_shot = true;
      photograph(host, "signin.png", false);
      host.evaluate_script("main", "window.__tmGo = true;", platform::ScriptWorld::Page);
    }
    if (s.reports.get("workbench") == "<missing>" && s.reports.get("failure") == "<missing>")
      return false;
    photograph(host, "workbench-signed-in.png", true);
    return true;
  });
  const int code = driver.run();
  server.stop();
  serving.join();
  ASSERT_EQ(code, 0) << "the sign-in did not finish in time";
  EXPECT_EQ(s.reports.get("failure"), "<missing>");
  EXPECT_EQ(s.reports.get("workbench"), "\"AAlice\"");  // the avatar's initial, then the name
  ASSERT_TRUE(switched.has_value());
  EXPECT_EQ(switched->json, R"({"ok":true,"pendingLegacyAvailable":false})");
}

}  // namespace
}  // namespace tallow::desktop
