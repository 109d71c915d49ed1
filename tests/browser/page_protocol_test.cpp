// The page-script protocol on the fake web host: answers, time-outs, replacement, teardown, who
// may answer, and the page questions' own refusals.
#include <gtest/gtest.h>

#include <future>
#include <utility>

#include "browser/browser_fixture.h"
#include "browser/query.h"
#include "browser/snapshot.h"

namespace tallow::browser::testing {
namespace {

using Call = platform::FakeWebHost::Call;

// Waits until the fake host has seen `count` scripts.
void wait_for_scripts(BrowserFixture& f, std::size_t count) {
  // The count covers every script since the fixture was made, in both worlds, so callers pass a
  // running total. Polling stops after 5000 steps of 1 ms.
  for (int i = 0; i < 5000 && f.host().scripts().size() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A fatal assertion in a helper returns from the helper only; the calling test continues with
  // its next statement.
  ASSERT_GE(f.host().scripts().size(), count);
}

TEST(PageProtocolTest, TimeOutRepliesOfEachMap) {
  BrowserFixture f;  // 5, 10 and 15 s become milliseconds
  f.open_tab("t1");
  struct Case {
    std::string command, args;
    bool ok;
    std::string reply;
  };
  // Only the screenshot turns a time-out into a failed command. The others succeed with a text
  // that says so, and each answer map has its own wording.
  const Case cases[] = {
      {"browser_focus", R"({"tabId":"t1"})", true, quoted(std::string(kActionTimeoutReply))},
      {"browser_cookies", R"({"tabId":"t1","action":"get_all"})", true,
       quoted(std::string(kActionTimeoutReply))},
      {"browser_get_text", R"({"tabId":"t1"})", true, quoted("(超时)")},
      {"browser_snapshot", R"({"tabId":"t1"})", true, quoted(std::string(kSnapshotTimeoutReply))},
      {"browser_screenshot", R"({"tabId":"t1","fullPage":false})", false, quoted("超时")},
  };
  for (const Case& c : cases) {
    const Answer a = f.call(c.command, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.command;
    EXPECT_EQ(a.json, c.reply) << c.command;
  }
  // The table compares the reply with the same constant the code uses and would not notice an
  // edited text. The length, counted in bytes, does.
  EXPECT_EQ(std::string(kSnapshotTimeoutReply).size(), 69u);
  // A time-out has to clear its registration, or the map would still count a waiter that has
  // already been answered.
  EXPECT_EQ(f.answers().waiting(AnswerMap::Action), 0u);
  EXPECT_EQ(f.answers().waiting(AnswerMap::Snapshot), 0u);
}

TEST(PageProtocolTest, ThePagesAnswerBecomesTheReply) {
  BrowserFixture f(kSlowScale);
  f.open_tab("t1");
  // start() is used instead of call(), because the answer must be sent while the snapshot is still
  // waiting.
  auto snapshot = f.start("browser_snapshot", R"({"tabId":"t1","maxElements":0})");
  // The answer may only be sent once the script is out; one that arrives before the request is
  // registered is dropped and the wait would go on.
  wait_for_scripts(f, 1);
  const auto script = f.host().scripts().back();
  EXPECT_EQ(script.world, platform::ScriptWorld::Bridge);
  // A maximum of zero is passed to the script as given, not replaced by a default.
  EXPECT_NE(script.script.find("var max = 0;"), std::string::npos);
  EXPECT_NE(script.script.find("tabId: 't1'"), std::string::npos);
  const std::string page = R"({"url":"u","title":"","elementCount":0,"elements":[]})";
  // The result command has its own reply, null, which goes to the page. The snapshot's reply goes
  // to whoever asked for it.
  EXPECT_EQ(f.answer_as_page("t1", "browser_snapshot_result", "json", quoted(page)).json, "null");
  const Answer a = BrowserFixture::wait(std::move(snapshot));
  EXPECT_TRUE(a.ok);
  // The page's text is handed on unchanged as a JSON string, with its keys in the page's own
  // order.
  EXPECT_EQ(a.json, quoted(page));

  // A page failure: the snapshot's error, the screenshot's bare message, the text as it came.
  auto failing = f.start("browser_snapshot", R"({"tabId":"t1"})");
  wait_for_scripts(f, 2);
  f.answer_as_page("t1", "browser_snapshot_result", "json", quoted("ERROR:no body"));
  // The "ERROR:" prefix is removed and the rest is placed after the snapshot's own wording.
  EXPECT_EQ(BrowserFixture::wait(std::move(failing)).json, quoted("快照生成失败: no body"));
  auto shot = f.start("browser_screenshot", R"({"tabId":"t1","fullPage":true})");
  wait_for_scripts(f, 3);
  EXPECT_NE(f.host().scripts().back().script.find("if (true)"), std::string::npos);
  f.answer_as_page("t1", "browser_screenshot_result", "base64", quoted("ERROR:canvas"));
  const Answer s = BrowserFixture::wait(std::move(shot));
  // The screenshot is the one that turns the page's error into a failed command, with the bare
  // message as its text.
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.json, quoted("canvas"));
  auto text = f.start("browser_get_text", R"({"tabId":"t1"})");
  wait_for_scripts(f, 4);
  f.answer_as_page("t1", "browser_text_result", "text", quoted("ERROR:x"));
  // Page text may itself begin with "ERROR:", so get_text does not interpret the prefix.
  EXPECT_EQ(BrowserFixture::wait(std::move(text)).json, quoted("ERROR:x"));
}

// An answer is accepted by the label of the view that sent it, not by the tab id it names. The
// first accepted answer ends the wait.
TEST(PageProtocolTest, OnlyTheTabsOwnViewAnswersAndOnlyOnce) {
  BrowserFixture f(kSlowScale);
  f.open_tab("t1");
  f.open_tab("t2");
  auto pending = f.start("browser_count", R"({"tabId":"t1","selector":"a"})");
  wait_for_scripts(f, 1);
  // The extra key would show up in the final reply if one of these answers were accepted.
  const std::string forged = quoted(R"({"ok":true,"forged":1})");
  // From the other tab's view, from the interface, from a separate window: dropped.
  for (const app::Source& from :
       {app::Source{"main", "bv-t2", false}, app::Source{"main", "main", true},
        app::Source{"browser-window-x", "browser-window-x", false}}) {
    const Answer a =
        f.call("browser_action_result", R"({"tabId":"t1","json":)" + forged + "}", from);
    // A dropped answer gets the same null as an accepted one, so the sender cannot tell the
    // difference. The count of waiters below is what shows the drop.
    EXPECT_EQ(a.json, "null");
  }
  EXPECT_EQ(f.answers().waiting(AnswerMap::Action), 1u);
  f.answer_as_page("t1", "browser_action_result", "json", quoted(R"({"ok":true,"count":2})"));
  // The second answer comes after the wait has ended and must not change the reply, which keeps
  // the count of 2.
  f.answer_as_page("t1", "browser_action_result", "json", quoted(R"({"ok":true,"count":3})"));
  EXPECT_EQ(BrowserFixture::wait(std::move(pending)).json, quoted(R"({"ok":true,"count":2})"));
  // An answer nobody waits for is dropped; an unknown tab is no error.
  EXPECT_EQ(f.answer_as_page("t9", "browser_wait_result", "json", quoted("{}")).json, "null");
  // Missing arguments are still refused; only answers without a waiter are passed over silently.
  EXPECT_FALSE(f.call("browser_text_result", R"({"tabId":"t1"})").ok);
}

TEST(PageProtocolTest, ANewerRequestOrTheTabsEndEndsAWaitAtOnce) {
  BrowserFixture f(kSlowScale);  // a time limit would take 500 s
  f.open_tab("t1");
  auto first = f.start("browser_focus", R"({"tabId":"t1"})");
  // The first request has to be registered before the second starts, or it would not be clear
  // which one replaces the other.
  wait_for_scripts(f, 1);
  // This is a different command, but it uses the same Action map and the same tab, so it takes the
  // first one's place.
  auto second = f.start("browser_element_info", R"({"tabId":"t1","refId":"@e1"})");
  const Answer a = BrowserFixture::wait(std::move(first));
  // wait() gives up after 20 s, far less than the scaled limit, so an arrived reply can only come
  // from the replacement.
  ASSERT_TRUE(a.arrived);
  EXPECT_EQ(a.json, quoted(std::string(kActionTimeoutReply)));
  wait_for_scripts(f, 2);
  // The older one's end took only its own registration: the newer one still waits.
  EXPECT_EQ(f.answers().waiting(AnswerMap::Action), 1u);

  // These three use their own maps, so together with the element_info request four waits are open
  // on one tab without replacing each other.
  auto text = f.start("browser_get_text", R"({"tabId":"t1"})");
  auto snap = f.start("browser_snapshot", R"({"tabId":"t1"})");
  auto shot = f.start("browser_screenshot", R"({"tabId":"t1","fullPage":false})");
  // Five scripts have gone out by now: two for the actions and one for each of the three new
  // requests.
  wait_for_scripts(f, 5);
  EXPECT_EQ(f.call("browser_destroy", R"({"tabId":"t1"})").json, "null");
  // Destroying the tab ends each wait with the time-out reply of its own map, so callers need no
  // separate case for a closed tab.
  EXPECT_EQ(BrowserFixture::wait(std::move(second)).json, quoted(std::string(kActionTimeoutReply)));
  EXPECT_EQ(BrowserFixture::wait(std::move(text)).json, quoted("(超时)"));
  EXPECT_EQ(BrowserFixture::wait(std::move(snap)).json, quoted(std::string(kSnapshotTimeoutReply)));
  EXPECT_EQ(BrowserFixture::wait(std::move(shot)).json, quoted("超时"));
}

TEST(PageProtocolTest, WaitersNeverHoldAWorkerOfTheAsyncPool) {
  BrowserFixture f(kSlowScale, 1);  // one worker
  // Three tabs are needed because a second snapshot on the same tab would replace the first
  // instead of waiting beside it.
  for (const char* id : {"a", "b", "c"}) f.open_tab(id);
  std::vector<std::future<Answer>> waiting;
  for (const char* id : {"a", "b", "c"})
    waiting.push_back(f.start("browser_snapshot", std::string(R"({"tabId":")") + id + "\"}"));
  // The single worker is free for everything else while three snapshots wait.
  const Answer url = f.call("browser_get_url", R"({"tabId":"a"})");
  // If a waiting snapshot occupied the only worker, this call would not arrive before the
  // fixture's 20 s limit.
  EXPECT_TRUE(url.ok) << url.json;
  EXPECT_EQ(f.answers().waiting(AnswerMap::Snapshot), 3u);
  // With the slow scale the waits would not end by themselves in time, so closing the tabs ends
  // them.
  for (const char* id : {"a", "b", "c"})
    f.call("browser_destroy", std::string(R"({"tabId":")") + id + "\"}");
  for (auto& w : waiting) EXPECT_TRUE(BrowserFixture::wait(std::move(w)).arrived);
}

// The result command only hands the page's answer over: the reply is made from it elsewhere, so
// the thread that delivered it (the window's main loop) never waits for a reply that is slow to
// make, such as one that writes a file.
TEST(PageProtocolTest, TheResultCommandDoesNotWaitForTheReplyToBeMade) {
  BrowserFixture f(kSlowScale);
  f.open_tab("t1");
  std::promise<void> release;
  // A shared future can be copied into the finish callback, which a plain future, being movable
  // only, would not allow for a copyable function object.
  const std::shared_future<void> released = release.get_future().share();
  std::promise<app::Reply> replied;
  std::future<app::Reply> reply = replied.get_future();
  std::future<Answer> delivered;
  // Destroyed before `delivered`, whose thread may still wait for it.
  struct Release {
    std::promise<void>& p;
    bool done = false;
    void now() {
      // A promise may be set only once and throws on a second attempt. The flag lets the test
      // release it early and the destructor run afterwards without harm.
      if (!std::exchange(done, true)) p.set_value();
    }
    // If an assertion leaves the test early, this still lets the finish callback end. Otherwise
    // the future from std::async, whose destructor waits for its thread, could block forever.
    ~Release() { now(); }
  } finish_may_end{release};

  PageRequest request;
  request.limit = std::chrono::seconds(5);
  request.timeout_reply = std::string(kActionTimeoutReply);
  // This stands in for a reply that is slow to make: it blocks until the test allows it to go on.
  request.finish = [released](std::string answer) {
    released.wait();
    return app::success_reply(std::move(answer));
  };
  // The request goes to the answers object directly, not through a command, so that the test can
  // supply its own finish callback.
  f.answers().request(
      f.host(), f.tabs(), "t1", [] { return PageScript{{}, "void 0"}; }, std::move(request),
      app::Responder([&replied](app::Reply r) { replied.set_value(std::move(r)); }));
  // Delivery runs on its own thread, so a result command that blocks shows up as a failed wait
  // below and does not hang the test itself.
  delivered = std::async(std::launch::async, [&f] {
    return f.answer_as_page("t1", "browser_action_result", "json", quoted(R"({"ok":true})"));
  });
  ASSERT_EQ(delivered.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the result command waited for the reply";
  EXPECT_EQ(delivered.get().json, "null");
  // A zero wait only looks at the state: the page already has its null, while the reply cannot be
  // there because the callback is still held.
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  finish_may_end.now();
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The text is not quoted here, since this callback passes the answer on as the reply's JSON; the
  // commands wrap it in a JSON string.
  EXPECT_EQ(reply.get().json, R"({"ok":true})");
}

TEST(PageProtocolTest, FailuresBeforeTheWaitRegisterNothing) {
  BrowserFixture f(kSlowScale);
  EXPECT_EQ(f.call("browser_snapshot", R"({"tabId":"nope"})").json,
            quoted("浏览器 Tab nope 未找到"));
  f.open_tab("t1");
  // The tab exists this time and the host refuses the script itself; its message becomes the error
  // unchanged.
  f.host().fail_next(Call::Evaluate, "script refused");
  EXPECT_EQ(f.call("browser_get_text", R"({"tabId":"t1"})").json, quoted("script refused"));
  // A refused script must leave no waiter, because no answer could ever come for it.
  EXPECT_EQ(f.answers().waiting(AnswerMap::Text), 0u);
  // Closing the view at the host leaves the tab in the core's state. The lookup of the tab
  // succeeds and the missing view gives a different error.
  f.host().close_child_view("bv-t1");
  EXPECT_EQ(f.call("browser_count", R"({"tabId":"t1","selector":"a"})").json,
            quoted("Webview bv-t1 未找到"));
  // The script refused above is not recorded by the host either, so the list is still empty.
  EXPECT_TRUE(f.host().scripts().empty());
  EXPECT_EQ(f.call("browser_eval", R"({"tabId":"nope","script":"1"})").json,
            quoted("浏览器 Tab nope 未找到"));
}

TEST(PageProtocolTest, QuestionsRefuseTheirOwnArgumentsBeforeAnyScript) {
  BrowserFixture f;
  f.open_tab("t1");
  struct Case {
    std::string command, args, error;
  };
  // The rows fix the order of the checks as well as the texts. An unknown action is reported
  // before an unknown tab, and a bad storage type before a bad action. Action words are compared
  // by case, so "GET" and "Capture" are refused.
  const Case cases[] = {
      {"browser_cookies", R"({"tabId":"t1","action":"GET"})",
       "不支持的操作: GET. 支持: get_all, get, set, delete"},
      {"browser_cookies", R"({"tabId":"t1","action":"set"})", "Cookie 名称不能为空"},
      {"browser_cookies", R"({"tabId":"nope","action":"nope"})",
       "不支持的操作: nope. 支持: get_all, get, set, delete"},
      {"browser_storage", R"({"tabId":"t1","storageType":"disk","action":"bad"})",
       "不支持的存储类型: disk. 支持: local, session"},
      {"browser_storage", R"({"tabId":"t1","storageType":"local","action":"bad"})",
       "不支持的操作: bad. 支持: get_all, get, set, delete, clear"},
      {"browser_storage", R"({"tabId":"t1","storageType":"session","action":"delete"})",
       "key 不能为空"},
      {"browser_console", R"({"tabId":"t1","action":"Capture"})",
       "不支持的操作: Capture. 支持: capture, get, clear"},
      {"browser_dialog", R"({"tabId":"t1","action":"close"})",
       "不支持的操作: close. 支持: dismiss, accept, restore"},
  };
  for (const Case& c : cases) EXPECT_EQ(f.call(c.command, c.args).json, quoted(c.error)) << c.args;
  EXPECT_TRUE(f.host().scripts().empty());
  // A fractional age is refused while the arguments are read, so only the failure is checked, not
  // the wording.
  EXPECT_FALSE(
      f.call("browser_cookies", R"({"tabId":"t1","action":"set","name":"n","maxAge":1.5})").ok);
  // browser_eval does not wait for the page: "ok" says that the script was handed over, not that
  // it ran without throwing.
  EXPECT_EQ(f.call("browser_eval", R"({"tabId":"t1","script":"throw 1"})").json, quoted("ok"));
  EXPECT_EQ(f.host().scripts().back().world, platform::ScriptWorld::Page);
}

TEST(PageProtocolTest, CookieTextAndPageWorldParts) {
  // A missing value still writes the equals sign, and every other missing part is left out.
  EXPECT_EQ(cookie_text("n", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            "n=");
  // The value is taken as it is, without encoding, so "%20" stays as given. A negative age is
  // written too, not treated as missing.
  EXPECT_EQ(cookie_text("n", "a%20b", ".x.test", "/p", -1, true),
            "n=a%20b; domain=.x.test; path=/p; max-age=-1; secure");
  // An age of zero is a real value and appears in the text, while a false secure flag adds
  // nothing.
  EXPECT_EQ(cookie_text("n", "v", std::nullopt, std::nullopt, 0, false), "n=v; max-age=0");

  BrowserFixture f;
  f.open_tab("t1");
  f.call("browser_console", R"({"tabId":"t1","action":"capture"})");
  f.call("browser_dialog", R"({"tabId":"t1","action":"accept","text":"it's"})");
  const auto scripts = f.host().scripts();
  // Two commands with two scripts each, the page-world part first, give indexes 0 and 1 for the
  // console and 2 and 3 for the dialog.
  ASSERT_EQ(scripts.size(), 4u);
  // The page's own objects are changed in its world; the answer goes back from the bridge's.
  EXPECT_EQ(scripts[0].world, platform::ScriptWorld::Page);
  EXPECT_EQ(scripts[1].world, platform::ScriptWorld::Bridge);
  // The page-world part must not mention the reply channel; only the bridge part sends the answer
  // back.
  EXPECT_EQ(scripts[0].script.find("__TALLOW_IPC__"), std::string::npos);
  EXPECT_NE(scripts[1].script.find("__TALLOW_IPC__"), std::string::npos);
  // The text lands inside a single-quoted script literal, so its apostrophe has to be escaped or
  // it would end the literal early.
  EXPECT_NE(scripts[2].script.find(R"('it\'s')"), std::string::npos);
}

}  // namespace
}  // namespace tallow::browser::testing
