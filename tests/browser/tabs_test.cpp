// Tabs on the fake web host: creation and its refusals, the handlers' events, navigation, teardown,
// display, the menu overlay, the separate window and the key event.
#include <gtest/gtest.h>

#include "browser/browser_fixture.h"
#include "browser/page_scripts.h"

namespace tallow::browser::testing {
namespace {

using Call = platform::FakeWebHost::Call;

const char* kCreateArgs = R"({"tabId":"t1","url":"https://Example.test","x":10,"y":20,)"
                          R"("width":640.5,"height":600})";

// Follows one accepted call to its three results: the JSON answer, the view held by the fake host
// and the registry entry. The view's label is the tab id behind `bv-`, and the later tests reach
// the views through that label.
TEST(BrowserTabsTest, CreateBuildsTheTabViewAndRegistersIt) {
  BrowserFixture f;
  const Answer a = f.call("browser_create", kCreateArgs);
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  auto view = f.host().view("bv-t1");
  // This has to be an ASSERT, because the lines below dereference the optional.
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(view->spec.window, "main");
  EXPECT_EQ(view->spec.url, "https://example.test/");
  EXPECT_EQ(view->spec.kind, platform::ChildViewKind::Tab);
  EXPECT_EQ(view->spec.x, 10);
  EXPECT_EQ(view->spec.y, 20);
  EXPECT_EQ(view->spec.width, 640.5);
  EXPECT_EQ(view->spec.page_script, tab_init_page_script());
  EXPECT_EQ(view->spec.bridge_script, tab_init_bridge_script());
  EXPECT_EQ(registered_label(f.tabs(), "t1"), "bv-t1");
  // `about:blank` is accepted although it is not a web address, while `file:` and `data:` are
  // refused in the next test.
  EXPECT_TRUE(f.call("browser_create", R"({"tabId":"t2","url":"about:blank","x":0,"y":0,)"
                                       R"("width":1,"height":1})")
                  .ok);
}

// Some cases break two rules at once, so the error that comes back tells which check ran first.
// `a'b` with the address `nope` gets the id error, and the taken `t1` with `nope` gets the
// duplicate error, so the order is id, registry, address.
TEST(BrowserTabsTest, CreateChecksItsArgumentsInOrder) {
  BrowserFixture f;
  f.open_tab("t1");
  struct Case {
    std::string args;
    std::string error;
  };
  // Closes the object that each case opens, so a case spells out only its id and address. The
  // numbers are valid and cannot be the cause of a refusal.
  const std::string rest = R"(,"x":0,"y":0,"width":1,"height":1})";
  // The id of 65 equal letters can only fail for its length, while `a'b` and `a:b` fail for a
  // character. `example` has no scheme and fails in parsing; `file:` and `data:` parse but fail on
  // the scheme.
  const Case cases[] = {
      // Tab ids are checked before anything else, the registry included.
      {R"({"tabId":"a'b","url":"nope")" + rest, "无效的 tabId: a'b"},
      {R"({"tabId":"a:b","url":"https://x/")" + rest, "无效的 tabId: a:b"},
      {R"({"tabId":"","url":"https://x/")" + rest, "无效的 tabId: "},
      {R"({"tabId":")" + std::string(65, 'a') + R"(","url":"https://x/")" + rest,
       "无效的 tabId: " + std::string(65, 'a')},
      {R"({"tabId":"t1","url":"nope")" + rest, "浏览器 Tab t1 已存在"},
      {R"({"tabId":"t2","url":"example")" + rest, "URL 解析失败: relative URL without a base"},
      {R"({"tabId":"t2","url":"file:///etc/passwd")" + rest,
       "URL 解析失败: unsupported scheme: file"},
      {R"({"tabId":"t2","url":"data:text/html,hi")" + rest,
       "URL 解析失败: unsupported scheme: data"},
  };
  for (const Case& c : cases) {
    const Answer a = f.call("browser_create", c.args);
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.json, quoted(c.error)) << c.args;
  }
  // The one view is that of `open_tab`, so none of the eight refusals left a view behind.
  EXPECT_EQ(f.host().view_labels(), std::vector<std::string>{"bv-t1"});

  // A number sent as a string never reaches the body.
  EXPECT_FALSE(f.call("browser_create", R"({"tabId":"t3","url":"https://x/","x":"1","y":0,)"
                                        R"("width":1,"height":1})")
                   .ok);
  f.host().fail_next(Call::AddView, "label taken");
  EXPECT_EQ(f.call("browser_create", R"({"tabId":"t3","url":"https://x/")" + rest).json,
            quoted("创建子 Webview 失败: label taken"));
  // A tab whose view could not be made must not stay registered, or its id would be taken with
  // nothing to show for it.
  EXPECT_FALSE(registered_label(f.tabs(), "t3").has_value());
  f.host().set_main_window(false);
  EXPECT_EQ(f.call("browser_create", R"({"tabId":"t3","url":"https://x/")" + rest).json,
            quoted("主窗口 main 未找到"));
}

// The test plays the host and fires the handlers that creation put on the view. Four reports make
// five events, because the start of a load (`false`) gives both a navigate and a page-load event,
// while its end (`true`) gives only the latter. Payloads carry the tab id, not the view's label.
TEST(BrowserTabsTest, HandlersReportThePageAsEvents) {
  BrowserFixture f;
  f.open_tab("t1");
  f.host().report_load("bv-t1", "https://example.test/a", false);
  f.host().report_title("bv-t1", "Title \"x\"");
  f.host().report_load("bv-t1", "https://example.test/a", true);
  f.host().report_download("bv-t1", "https://example.test/f.zip");
  using E = app::RecordingEventSink::Event;
  // Payloads are compared as text, so the order of their keys and the escaping of the quotes in
  // the title are fixed here too.
  EXPECT_EQ(
      f.events().events(),
      (std::vector<E>{
          {"browser-navigate", R"({"tab_id":"t1","url":"https://example.test/a"})"},
          {"browser-page-load",
           R"({"tab_id":"t1","url":"https://example.test/a","event":"started"})"},
          {"browser-title-changed", R"({"tab_id":"t1","title":"Title \"x\""})"},
          {"browser-page-load",
           R"({"tab_id":"t1","url":"https://example.test/a","event":"finished"})"},
          {"browser-download-requested", R"({"tab_id":"t1","url":"https://example.test/f.zip"})"},
      }));
  // Only web pages and the blank page may be shown in a tab.
  EXPECT_TRUE(f.host().navigate_as_page("bv-t1", "http://example.test/"));
  EXPECT_TRUE(f.host().navigate_as_page("bv-t1", "about:blank"));
  // `about:config` is refused although `about:blank` passes, so the scheme alone does not decide
  // for `about:` addresses.
  for (const char* refused : {"file:///etc/passwd", "data:text/html,x", "tallow://localhost/",
                              "javascript:alert(1)", "about:config"})
    EXPECT_FALSE(f.host().navigate_as_page("bv-t1", refused)) << refused;
}

// An address that fails to parse leaves the tab where it was, which the second `browser_get_url`
// confirms. Back, forward and reload work by running a script in the page, so the test compares
// the recorded scripts.
TEST(BrowserTabsTest, NavigationHistoryAndAddress) {
  BrowserFixture f;
  f.open_tab("t1");
  EXPECT_EQ(f.call("browser_navigate", R"({"tabId":"t1","url":"https://b.test/x"})").json, "null");
  EXPECT_EQ(f.call("browser_get_url", R"({"tabId":"t1"})").json, quoted("https://b.test/x"));
  EXPECT_EQ(f.call("browser_navigate", R"({"tabId":"t1","url":"b.test"})").json,
            quoted("URL 解析失败: relative URL without a base"));
  EXPECT_EQ(f.call("browser_get_url", R"({"tabId":"t1"})").json, quoted("https://b.test/x"));
  for (const char* command : {"browser_go_back", "browser_go_forward", "browser_reload"})
    EXPECT_EQ(f.call(command, R"({"tabId":"t1"})").json, "null");
  const auto scripts = f.host().scripts();
  // Exactly three scripts also shows that `browser_navigate` does not go through a script.
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[0].script, "window.history.back()");
  EXPECT_EQ(scripts[1].script, "window.history.forward()");
  EXPECT_EQ(scripts[2].script, "window.location.reload()");

  // The host's message comes back as it is here, whereas a failed creation puts its own prefix
  // before it.
  f.host().fail_next(Call::Navigate, "navigation refused");
  EXPECT_EQ(f.call("browser_navigate", R"({"tabId":"t1","url":"https://c.test/"})").json,
            quoted("navigation refused"));
  EXPECT_EQ(f.call("browser_get_url", R"({"tabId":"nope"})").json,
            quoted("浏览器 Tab nope 未找到"));
  // Closing the view directly leaves `t1` registered, so the lookup gets one step further than for
  // `nope` and the error names the view's label instead of the tab.
  f.host().close_child_view("bv-t1");
  EXPECT_EQ(f.call("browser_get_url", R"({"tabId":"t1"})").json, quoted("Webview bv-t1 未找到"));
}

// Destroying an unknown or already destroyed tab answers `null` like a success, so callers may
// repeat it. Opening `t1` again proves that the id was released, since a registered id is refused.
TEST(BrowserTabsTest, DestroyIsIdempotentAndFreesTheId) {
  BrowserFixture f;
  EXPECT_EQ(f.call("browser_destroy", R"({"tabId":"never"})").json, "null");
  f.open_tab("t1");
  EXPECT_EQ(f.call("browser_destroy", R"({"tabId":"t1"})").json, "null");
  EXPECT_EQ(f.call("browser_destroy", R"({"tabId":"t1"})").json, "null");
  EXPECT_TRUE(f.host().view_labels().empty());
  f.open_tab("t1");
  // The failure is reported, yet the registry entry goes all the same, so a view that will not
  // close does not block its id.
  f.host().fail_next(Call::Close, "close failed");
  EXPECT_EQ(f.call("browser_destroy", R"({"tabId":"t1"})").json, quoted("close failed"));
  EXPECT_FALSE(registered_label(f.tabs(), "t1").has_value());
}

TEST(BrowserTabsTest, DisplayCommands) {
  BrowserFixture f;
  f.open_tab("t1");
  // One argument object serves all four commands: the bounds that show and hide have no use for do
  // not stop them from reaching the tab lookup.
  for (const char* command :
       {"browser_show", "browser_hide_in_place", "browser_hide", "browser_set_bounds"}) {
    EXPECT_EQ(f.call(command, R"({"tabId":"x","x":1,"y":2,"width":3,"height":4})").json,
              quoted("浏览器 Tab x 未找到"))
        << command;
  }
  EXPECT_EQ(f.call("browser_hide_in_place", R"({"tabId":"t1"})").json, "null");
  EXPECT_FALSE(f.host().view("bv-t1")->visible);
  EXPECT_EQ(f.call("browser_show", R"({"tabId":"t1"})").json, "null");
  EXPECT_TRUE(f.host().view("bv-t1")->visible);
  EXPECT_EQ(f.host().view("bv-t1")->spec.width, 800);

  // Unlike hiding in place, this also moves the view far off and shrinks it, so its old bounds are
  // lost until `browser_set_bounds` places it again.
  EXPECT_EQ(f.call("browser_hide", R"({"tabId":"t1"})").json, "null");
  auto v = f.host().view("bv-t1");
  EXPECT_EQ(v->spec.x, -30000);
  EXPECT_EQ(v->spec.y, -30000);
  EXPECT_EQ(v->spec.width, 1);
  EXPECT_FALSE(v->visible);

  // Placing a hidden tab leaves it hidden and tells the page, even for the same bounds.
  const char* bounds = R"({"tabId":"t1","x":5,"y":6,"width":640.5,"height":480})";
  EXPECT_EQ(f.call("browser_set_bounds", bounds).json, "null");
  EXPECT_EQ(f.call("browser_set_bounds", bounds).json, "null");
  v = f.host().view("bv-t1");
  EXPECT_EQ(v->spec.width, 640.5);
  EXPECT_FALSE(v->visible);
  // Two placements give two events; the move and shrink done by `browser_hide` added none.
  EXPECT_EQ(v->resize_events, 2u);
  EXPECT_EQ(std::string(kResizeScript).size(), 41u);

  // Moving the view away is optional for `browser_hide`, which still succeeds without it. Only a
  // failure of the hiding itself, tried at the end, is answered as an error.
  f.host().fail_next(Call::Position, "cannot move");
  EXPECT_EQ(f.call("browser_hide", R"({"tabId":"t1"})").json, "null");
  // A failed resize ends the command before the page is told, so the count stays at 2. A failed
  // script, tried next, is ignored because the bounds are already set.
  f.host().fail_next(Call::Size, "cannot size");
  EXPECT_EQ(f.call("browser_set_bounds", bounds).json, quoted("cannot size"));
  EXPECT_EQ(f.host().view("bv-t1")->resize_events, 2u);
  f.host().fail_next(Call::Evaluate, "no scripts");
  EXPECT_EQ(f.call("browser_set_bounds", bounds).json, "null");
  f.host().fail_next(Call::Hide, "cannot hide");
  EXPECT_EQ(f.call("browser_hide", R"({"tabId":"t1"})").json, quoted("cannot hide"));
}

TEST(BrowserTabsTest, MenuOverlay) {
  // At the default scale the overlay would close itself after 5 ms, in the middle of these checks.
  BrowserFixture f(kSlowScale);
  EXPECT_EQ(f.call("menu_overlay_hide", "{}").json, "null");
  EXPECT_EQ(f.call("menu_overlay_show", R"({"x":10000,"y":5})").json, "null");
  auto v = f.host().view("__menu_overlay__");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->spec.kind, platform::ChildViewKind::Overlay);
  EXPECT_EQ(v->spec.x, 10000);
  EXPECT_EQ(v->spec.width, 180);
  EXPECT_EQ(v->spec.height, 85);
  EXPECT_TRUE(v->spec.url.starts_with("data:text/html;base64,"));

  // The page's own load is allowed; an action is refused, closes the overlay and is emitted.
  EXPECT_TRUE(f.host().navigate_as_page("__menu_overlay__", v->spec.url));
  // Only addresses with the action prefix are vetoed; other navigation is let through.
  EXPECT_TRUE(f.host().navigate_as_page("__menu_overlay__", "https://elsewhere.test/"));
  EXPECT_FALSE(f.host().navigate_as_page("__menu_overlay__",
                                         std::string(kMenuActionUrlPrefix) + "newBrowser"));
  EXPECT_FALSE(f.host().view("__menu_overlay__").has_value());
  f.call("menu_overlay_show", R"({"x":1,"y":2})");
  // Each action closes the overlay, so it is shown anew before the next one.
  EXPECT_FALSE(
      f.host().navigate_as_page("__menu_overlay__", std::string(kMenuActionUrlPrefix) + "dismiss"));
  f.call("menu_overlay_show", R"({"x":1,"y":2})");
  EXPECT_FALSE(f.host().navigate_as_page("__menu_overlay__", std::string(kMenuActionUrlPrefix)));
  EXPECT_EQ(f.call("menu_overlay_action", R"({"action":"dismiss"})").json, "null");
  using E = app::RecordingEventSink::Event;
  // The page's own `dismiss` emitted nothing, while an empty action is emitted as an empty string.
  // The `dismiss` in this list came from the `menu_overlay_action` command, which does not filter
  // it.
  EXPECT_EQ(f.events().events(), (std::vector<E>{{"menu-overlay-action", "\"newBrowser\""},
                                                 {"menu-overlay-action", "\"\""},
                                                 {"menu-overlay-action", "\"dismiss\""}}));

  // A second show replaces the first.
  f.call("menu_overlay_show", R"({"x":1,"y":2})");
  f.call("menu_overlay_show", R"({"x":3,"y":4})");
  EXPECT_EQ(f.host().view_labels(), std::vector<std::string>{"__menu_overlay__"});
  EXPECT_EQ(f.host().view("__menu_overlay__")->spec.x, 3);

  f.host().fail_next(Call::AddView, "no room");
  EXPECT_EQ(f.call("menu_overlay_show", R"({"x":1,"y":2})").json,
            quoted("创建菜单浮层失败: no room"));
}

TEST(BrowserTabsTest, TheOverlayClosesItselfAfterItsTime) {
  BrowserFixture f;  // 5 s become 5 ms
  f.call("menu_overlay_show", R"({"x":3,"y":4})");
  // Polls for at least 5 s in all, far beyond the 5 ms needed, but ends as soon as the overlay is
  // gone.
  for (int i = 0; i < 5000 && f.host().view("__menu_overlay__"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(f.host().view("__menu_overlay__").has_value());
}

TEST(BrowserTabsTest, SeparateWindowAndKeyEvent) {
  BrowserFixture f;
  EXPECT_EQ(f.call("browser_create_window", R"({"url":"https://a.test","title":""})").json, "null");
  EXPECT_EQ(f.call("browser_create_window", R"({"url":"https://a.test","title":"T"})").json,
            "null");
  const auto windows = f.host().windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_TRUE(windows[0].label.starts_with("browser-window-"));
  // 15 is the length of `browser-window-`; the 36 characters after it keep the labels of two
  // windows apart.
  EXPECT_EQ(windows[0].label.size(), 15u + 36u);
  EXPECT_NE(windows[0].label, windows[1].label);
  // The call passes only an address and a title, so these sizes are the command's own.
  EXPECT_EQ(windows[0].width, 1200);
  EXPECT_EQ(windows[0].min_height, 400);
  EXPECT_EQ(f.call("browser_create_window", R"({"url":"example","title":""})").json,
            quoted("URL 解析失败: relative URL without a base"));
  f.host().fail_next(Call::Window, "no display");
  EXPECT_EQ(f.call("browser_create_window", R"({"url":"https://a.test","title":""})").json,
            quoted("创建独立浏览器窗口失败: no display"));

  EXPECT_EQ(f.call("browser_key_event", R"({"key":"F11","ctrlKey":false,"metaKey":false,)"
                                        R"("shiftKey":false,"altKey":true})")
                .json,
            "null");
  // Leaving out `altKey` refuses the call. The list below holds a single event, so the refused
  // call emitted nothing, and neither did opening the windows.
  EXPECT_FALSE(f.call("browser_key_event",
                      R"({"key":"F11","ctrlKey":false,"metaKey":false,"shiftKey":false})")
                   .ok);
  using E = app::RecordingEventSink::Event;
  // The flags arrive as `ctrlKey` and leave as `ctrl_key`.
  EXPECT_EQ(f.events().events(),
            (std::vector<E>{{"browser-key-event", R"({"key":"F11","ctrl_key":false,)"
                                                  R"("meta_key":false,"shift_key":false,)"
                                                  R"("alt_key":true})"}}));
}

}  // namespace
}  // namespace tallow::browser::testing
