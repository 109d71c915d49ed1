// Browser tabs in real WebKitGTK web views: the whole program starts under Xvfb, its interface page
// reports every browser event it hears, and a thread of the test drives the tab commands against
// fixture pages served on 127.0.0.1.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "browser/page_scripts.h"
#include "json/codec.h"
#include "json/reader.h"
#include "support/browser_program.h"
#include "support/external_tools.h"

namespace tallow {
namespace {

using namespace std::chrono_literals;

using Event = testing::BrowserEvent;

// The program under test; a failure of the harness fails the test.
class Program : public testing::BrowserProgram {
 public:
  Program() : BrowserProgram([](const std::string& what) { ADD_FAILURE() << what; }) {}
  void run(std::function<void(BrowserProgram&)> body) { EXPECT_EQ(BrowserProgram::run(body), 0); }
};

std::string html(const std::string& title, const std::string& body) {
  return testing::fixture_html(title, body);
}

void serve(testing::LoopbackHttp& s, const std::string& path, const std::string& content) {
  testing::serve_page(s, path, content);
}

// Width and height of the PNG in a data URL, decoded by gdk-pixbuf.
std::pair<int, int> png_size(const std::string& data_url) {
  const std::string prefix = "data:image/png;base64,";
  if (data_url.rfind(prefix, 0) != 0) return {0, 0};
  gsize length = 0;
  guchar* bytes = g_base64_decode(data_url.c_str() + prefix.size(), &length);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  std::pair<int, int> size{0, 0};
  if (gdk_pixbuf_loader_write(loader, bytes, length, nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    size = {gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)};
  }
  g_object_unref(loader);
  g_free(bytes);
  return size;
}

const json::Value* element_with(const json::Value& snapshot, const std::string& tag) {
  for (const json::Value& e : snapshot.find("elements")->as_array())
    if (e.find("tag")->as_string() == tag) return &e;
  return nullptr;
}

TEST(BrowserTabsOnDisplay, PageQueriesSnapshotScreenshotCookiesAndStorage) {
  Program p;
  serve(p.server(), "/snap", html("Snap", R"(
    <a href="/x" id="home">Home</a>
    <input id="q" placeholder="Search" value="abc">
    <select id="s"><option value="1">One</option><option value="2" selected>Two</option>
      <option>Three</option></select>
    <div onclick="void 0">click me</div>
    <div style="display:none"><button>hidden</button></div>
    <p>some text</p>)"));
  std::string tall = "<div style=\"height:25000px\">tall</div>";
  serve(p.server(), "/tall", html("Tall", tall));
  p.run([](auto& p) {
    ASSERT_TRUE(p.open("t1", "/snap"));
    const json::Value snap = json::parse(p.must("browser_snapshot", R"({"tabId":"t1"})").text());
    EXPECT_EQ(snap.find("title")->as_string(), "Snap");
    const json::Value* body = element_with(snap, "body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->find("ref")->as_string(), "@e1");
    const json::Value* link = element_with(snap, "a");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->find("text")->as_string(), "Home");
    EXPECT_EQ(link->find("href")->as_string(), "/x");
    EXPECT_EQ(json::to_text(*link->find("interactive")), "1");
    const json::Value* input = element_with(snap, "input");
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->find("text")->as_string(), "Search");
    EXPECT_EQ(input->find("value")->as_string(), "abc");
    EXPECT_EQ(json::to_text(*input->find("checked")), "false");
    const json::Value* select = element_with(snap, "select");
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(json::to_text(*select->find("options")), R"(["One","Two","Three"])");
    EXPECT_EQ(select->find("value")->as_string(), "2");
    const json::Value* div = element_with(snap, "div");
    ASSERT_NE(div, nullptr);
    EXPECT_EQ(json::to_text(*div->find("interactive")), "true");
    EXPECT_EQ(element_with(snap, "button"), nullptr);  // inside a hidden container

    // Element references name the elements the snapshot saw, with or without the "@".
    const std::string link_ref = link->find("ref")->as_string();
    const json::Value info = json::parse(
        p.must("browser_element_info", R"({"tabId":"t1","refId":")" + link_ref + R"("})").text());
    EXPECT_EQ(info.find("tag")->as_string(), "a");
    EXPECT_EQ(json::to_text(*info.find("attributes")), R"({"href":"/x","id":"home"})");
    const std::string input_ref(input->find("ref")->as_string().substr(1));
    EXPECT_EQ(p.must("browser_focus", R"({"tabId":"t1","refId":")" + input_ref + R"("})").text(),
              R"({"ok":true,"message":"已聚焦 input"})");
    EXPECT_EQ(p.must("browser_count", R"({"tabId":"t1","selector":"option"})").text(),
              R"({"ok":true,"selector":"option","count":3})");
    EXPECT_NE(p.must("browser_get_text", R"({"tabId":"t1"})").text().find("some text"),
              std::string::npos);

    // Cookies and storage as the page sees them.
    p.must("browser_cookies", R"({"tabId":"t1","action":"set","name":"k","value":"v%201"})");
    EXPECT_EQ(p.must("browser_cookies", R"({"tabId":"t1","action":"get","name":"k"})").text(),
              R"({"ok":true,"name":"k","value":"v 1"})");
    p.must("browser_cookies", R"({"tabId":"t1","action":"delete","name":"k"})");
    EXPECT_EQ(p.must("browser_cookies", R"({"tabId":"t1","action":"get_all"})").text(),
              R"({"ok":true,"cookies":[]})");
    p.must("browser_storage",
           R"({"tabId":"t1","storageType":"session","action":"set","key":"a'b","value":"1\n2"})");
    EXPECT_EQ(
        p.must("browser_storage", R"({"tabId":"t1","storageType":"session","action":"get_all"})")
            .text(),
        R"({"ok":true,"items":{"a'b":"1\n2"}})");

    // Console capture and dialog settings live in the page's own world.
    p.must("browser_console", R"({"tabId":"t1","action":"capture"})");
    p.eval("t1", "console.log('hi', {a: 1});");
    const json::Value logs =
        json::parse(p.must("browser_console", R"({"tabId":"t1","action":"get"})").text());
    EXPECT_EQ(json::to_text(*logs.find("logs")->as_array()[0].find("args")),
              R"(["hi","{\"a\":1}"])");
    p.must("browser_dialog", R"({"tabId":"t1","action":"dismiss"})");
    p.eval("t1", "localStorage.setItem('c', String(confirm('sure?')));");
    EXPECT_EQ(p.storage_get("t1", "c"), "false");
    p.must("browser_dialog", R"({"tabId":"t1","action":"restore"})");
    p.eval("t1", "localStorage.setItem('n', String(/native code/.test(String(window.confirm))));");
    EXPECT_EQ(p.storage_get("t1", "n"), "true");

    // The screenshot is the viewport, or the page's height up to 10,000 pixels.
    EXPECT_EQ(png_size(p.must("browser_screenshot", R"({"tabId":"t1","fullPage":false})").text()),
              (std::pair<int, int>{800, 600}));
    p.must("browser_navigate", R"({"tabId":"t1","url":")" + p.server().url("/tall") + "\"}");
    ASSERT_TRUE(p.loaded("t1", p.server().url("/tall")));
    EXPECT_EQ(png_size(p.must("browser_screenshot", R"({"tabId":"t1","fullPage":true})").text()),
              (std::pair<int, int>{800, 10000}));
    p.must("browser_destroy", R"({"tabId":"t1"})");
  });
}

TEST(BrowserTabsOnDisplay, NavigationStaysInTheTab) {
  Program p;
  serve(p.server(), "/links", html("Links", R"(<a id="blank" target="_blank" href="/second">new</a>
    <script>localStorage.setItem('ipc', typeof window.__TALLOW_IPC__ + '/' +
      typeof (window.webkit && window.webkit.messageHandlers &&
              window.webkit.messageHandlers.tallow));</script>)"));
  serve(p.server(), "/second", html("Second", "<p>second</p>"));
  serve(p.server(), "/third", html("Third", "<p>third</p>"));
  serve(p.server(), "/frames", html("Frames", "<iframe src=\"/inner\"></iframe>"));
  serve(p.server(), "/inner", html("Inner", "<p>inner</p>"));
  // Every 50 ms a tick; `paced` counts the ticks that ended a run of 16 within 2 s of the page's
  // own clock (a throttled page ticks about once a second and never has one).
  serve(p.server(), "/timer", html("Timer", R"(<script>
    let n = 0, paced = 0;
    const times = [];
    setInterval(() => {
      n += 1;
      times.push(performance.now());
      if (times.length > 16) times.shift();
      if (times.length === 16 && times[15] - times[0] < 2000) paced += 1;
      localStorage.setItem('ticks', String(n));
      localStorage.setItem('paced', String(paced));
    }, 50);
  </script>)"));
  p.server().server().Get("/file.zip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Disposition", "attachment; filename=\"file.zip\"");
    res.set_content(std::string("PK\x03\x04", 4), "application/zip");
  });
  p.run([](auto& p) {
    ASSERT_TRUE(p.open("t1", "/links"));
    // The page's own world has neither the core's IPC object nor its message handler.
    EXPECT_EQ(p.storage_get("t1", "ipc"), "undefined/undefined");
    p.eval("t1", "document.getElementById('blank').click();");
    EXPECT_TRUE(p.loaded("t1", p.server().url("/second")));
    p.eval("t1", "window.open('/third', 'other');");
    EXPECT_TRUE(p.loaded("t1", p.server().url("/third")));
    EXPECT_EQ(p.must("browser_get_url", R"({"tabId":"t1"})").text(), p.server().url("/third"));

    // One navigate event for a page with a frame.
    p.must("browser_navigate", R"({"tabId":"t1","url":")" + p.server().url("/frames") + "\"}");
    ASSERT_TRUE(p.loaded("t1", p.server().url("/frames")));
    int navigations = 0;
    for (const Event& e : p.events()) {
      if (e.name != "browser-navigate") continue;
      const std::string url = e.payload.find("url")->as_string();
      EXPECT_NE(url, p.server().url("/inner"));
      navigations += url == p.server().url("/frames");
    }
    EXPECT_EQ(navigations, 1);

    // Local files are refused, by the command and to the page.
    EXPECT_EQ(p.call("browser_navigate", R"({"tabId":"t1","url":"file:///etc/hostname"})").json,
              "\"URL 解析失败: unsupported scheme: file\"");

    // A download is reported and refused; nothing is saved.
    p.must("browser_navigate", R"({"tabId":"t1","url":")" + p.server().url("/file.zip") + "\"}");
    const auto download = p.wait_event("browser-download-requested", [&](const json::Value& v) {
      return v.find("url")->as_string() == p.server().url("/file.zip");
    });
    EXPECT_TRUE(download.has_value());

    // A hidden tab's timers keep their pace: once hidden, the page still ticks 16 times within
    // 2 s of its own clock, which a throttled page never does (a loaded machine may delay some
    // ticks, so the test waits for such a run rather than counting over a fixed time).
    p.must("browser_navigate", R"({"tabId":"t1","url":")" + p.server().url("/timer") + "\"}");
    ASSERT_TRUE(p.loaded("t1", p.server().url("/timer")));
    p.must("browser_hide", R"({"tabId":"t1"})");
    const auto count = [&](const char* key) {
      return std::stoi("0" + p.storage_get("t1", key).substr(0, 9));
    };
    const int ticks_when_hidden = count("ticks");
    const int paced_when_hidden = count("paced");
    // More than 16 paced runs ending after the hiding: at least one lies wholly after it.
    for (const auto end = std::chrono::steady_clock::now() + 30s;
         count("paced") <= paced_when_hidden + 16 && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(100ms);
    EXPECT_GT(count("paced"), paced_when_hidden + 16)
        << count("ticks") - ticks_when_hidden << " ticks since the tab was hidden";

    // The download was refused before it was reported: by now, well after, nothing is saved.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(p.home()))
      EXPECT_NE(entry.path().filename(), "file.zip") << entry.path();
  });
}

// Runs xdotool with `args`; answers its standard output.
std::string xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  return tallow::testing::run_external(std::move(args), 10s).stdout_data;
}

TEST(BrowserTabsOnDisplay, RealKeysReachTheInterfaceAndPageMadeKeysDoNot) {
  Program p;
  serve(p.server(), "/keys", html("Keys", "<p style=\"height:500px\">press</p><input id=\"i\">"));
  p.run([](auto& p) {
    ASSERT_TRUE(p.open("t1", "/keys"));
    std::string window = xdotool({"search", "--sync", "--onlyvisible", "--name", "^Tallowmere$"});
    window = window.substr(0, window.find('\n'));
    ASSERT_FALSE(window.empty());
    xdotool({"windowfocus", "--sync", window});
    xdotool({"mousemove", "--window", window, "100", "100", "click", "1"});
    const auto key = [&](const std::string& name) {
      return p.wait_event(
          "browser-key-event",
          [&](const json::Value& v) { return v.find("key")->as_string() == name; }, 5s);
    };
    // A page can dispatch key events of its own; the bridge forwards only the user's.
    p.eval("t1",
           "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
           "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'F2'}));");
    EXPECT_FALSE(key("Escape").has_value());
    xdotool({"key", "--window", window, "F2"});
    const auto f2 = key("F2");
    ASSERT_TRUE(f2.has_value());
    // (The parsed payload lists its keys in byte order.)
    EXPECT_EQ(
        json::to_text(f2->payload),
        R"({"alt_key":false,"ctrl_key":false,"key":"F2","meta_key":false,"shift_key":false})");
    xdotool({"key", "--window", window, "Escape"});
    EXPECT_TRUE(key("Escape").has_value());

    // The overlay vetoes the navigation to its action address and reports the action.
    p.must("menu_overlay_show", R"({"x":100,"y":100})");
    std::this_thread::sleep_for(500ms);
    xdotool({"mousemove", "--window", window, "130", "115", "click", "1"});
    const auto clicked = p.wait_event(
        "menu-overlay-action", [](const json::Value& v) { return v.as_string() == "newBrowser"; });
    EXPECT_TRUE(clicked.has_value());
    EXPECT_FALSE(p.web().has_child_view("__menu_overlay__"));
    p.must("menu_overlay_show", R"({"x":100,"y":100})");
    p.web().navigate_child_view("__menu_overlay__",
                                std::string(browser::kMenuActionUrlPrefix) + "closeAll");
    EXPECT_TRUE(p.wait_event("menu-overlay-action", [](const json::Value& v) {
                   return v.as_string() == "closeAll";
                 }).has_value());
    EXPECT_FALSE(p.web().has_child_view("__menu_overlay__"));
  });
}

}  // namespace
}  // namespace tallow
