// The page interaction commands on the fake web host: the records and scripts they send, their
// time limits, the form-fill loop, the wait's condition and map, the clipboard read, and their
// refusals before any script runs. A test plays the page through the host's evaluate hook.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <regex>

#include "browser/browser_fixture.h"
#include "browser/interaction.h"
#include "platform/fake/fake_file_clipboard.h"

namespace tallow::browser::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Plays the page of tab "t1": answers each bridge script with the next queued answer (none: the
// page stays silent), and lets the test wait for the n-th script.
class Page {
 public:
  // The hook installed here keeps `this`, so a Page must stay where it was built and must not
  // outlive the fixture. `map` selects the wait that queued answers are delivered to: Action for
  // most commands, Wait for browser_wait.
  Page(BrowserFixture& f, AnswerMap map = AnswerMap::Action) : f_(f), map_(map) {
    f.host().set_on_evaluate([this](const platform::FakeWebHost::Script& s) {
      // Scripts for the page's own world are neither recorded nor answered, so the n in script(n)
      // and the result of count() cover bridge scripts only. The host's own list holds both kinds.
      if (s.world != platform::ScriptWorld::Bridge) return;
      // The answer is copied out under the lock and delivered after it is released. Delivering
      // ends a wait, and the next script that follows from it can then enter this hook without
      // meeting a held mutex.
      std::optional<std::string> answer;
      {
        std::lock_guard lock(mutex_);
        scripts_.push_back(s.script);
        // Each bridge script uses up one queued answer, in order. An empty queue leaves the
        // request waiting.
        if (!answers_.empty()) {
          answer = answers_.front();
          answers_.pop_front();
        }
        seen_.notify_all();
      }
      // kSilent has the same effect as an empty queue but holds a place in it, so a later script
      // can still get a real answer.
      if (answer && *answer != kSilent) f_.answers().deliver(map_, "t1", *answer);
    });
  }
  // The hook refers to this object and has to go first. Tests declare the Page after the fixture,
  // so it is destroyed while the host still exists.
  ~Page() { f_.host().set_on_evaluate(nullptr); }

  static constexpr std::string_view kSilent = "<silent>";
  void queue(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // The n-th bridge script (from 1), once it came.
  std::string script(std::size_t n) {
    std::unique_lock lock(mutex_);
    // The predicate looks at the whole count, so a script that came before this call is found at
    // once. After 20 s without it the result is an empty string, and the caller's comparison fails
    // instead of hanging.
    const bool came = seen_.wait_for(lock, seconds(20), [&] { return scripts_.size() >= n; });
    return came ? scripts_[n - 1] : std::string();
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return scripts_.size();
  }

 private:
  BrowserFixture& f_;
  AnswerMap map_;
  std::mutex mutex_;
  std::condition_variable seen_;
  std::vector<std::string> scripts_;
  std::deque<std::string> answers_;
};

// The text between "var action = " and ";" of the action script.
std::string record_of(const std::string& script) {
  // The record ends at the first semicolon followed by a real line break. A value cannot cut it
  // short, because JSON writes a line break inside a string as an escape.
  const std::string start = "var action = ";
  const auto at = script.find(start);
  // A script without the marker gives an empty string, which the form-fill slot test uses to
  // ignore the focus script.
  if (at == std::string::npos) return "";
  return script.substr(at + start.size(), script.find(";\n", at) - at - start.size());
}

// The limits in this table follow one rule: delay times bytes in whole seconds, rounded down, plus
// 2 s, then held between 10 s and 10 minutes.
TEST(PageInteractionTest, TypingWaitsForItsTextAtItsPace) {
  // With this value the product no longer fits in 64 bits; such a request must still end at the
  // ten-minute ceiling, not at a small wrapped number.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t delay, bytes;
    milliseconds limit;
  };
  // For example, 35 ms x 300 is 10.5 s, cut to 10 and raised to 12, while 35 ms x 250 is 8.75 s,
  // cut to 8 and raised to exactly the 10 s floor. At the top, 597 s gives 599 s, but 599 s would
  // give 601 s and is held at 600.
  const Case cases[] = {
      {0, 0, seconds(10)},
      {0, 100000, seconds(10)},
      {100, 600, seconds(62)},
      {35, 300, seconds(12)},
      {35, 250, seconds(10)},
      {400, 27, seconds(12)},
      {10, 5000, seconds(52)},
      {50, 5, seconds(10)},
      {kMax, 2, std::chrono::minutes(10)},
      {kMax / 2, kMax, std::chrono::minutes(10)},
      {1000, 597, seconds(599)},
      {1000, 599, std::chrono::minutes(10)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(typing_limit(c.delay, c.bytes), c.limit) << c.delay << " x " << c.bytes;
}

TEST(PageInteractionTest, ActionCommandsSendTheirRecords) {
  // With the slow scale a lost answer shows as a reply that never arrives within 20 s, not as a
  // time-out text.
  BrowserFixture f(kSlowScale);
  f.open_tab("t1");
  Page page(f);
  struct Case {
    std::string command, args, record;
  };
  // The records have their keys in alphabetical order, and an optional argument that was not given
  // is written as null, not left out. The "@" of a ref stays in the record, and U+2028 goes
  // through unescaped.
  const Case cases[] = {
      {"browser_click", R"({"tabId":"t1","text":"Go"})",
       R"({"ref":null,"selector":null,"text":"Go","type":"click"})"},
      {"browser_click", R"({"tabId":"t1","refId":"@e1","selector":"a'b"})",
       R"({"ref":"@e1","selector":"a'b","text":null,"type":"click"})"},
      {"browser_hover", R"({"tabId":"t1","selector":"#x"})",
       R"({"ref":null,"selector":"#x","type":"hover"})"},
      {"browser_select", R"({"tabId":"t1","refId":"e2","value":"v\n"})",
       R"({"ref":"e2","type":"select","value":"v\n"})"},
      {"browser_fill", R"({"tabId":"t1","refId":"@e3","value":"\"q\"\u2028"})",
       "{\"ref\":\"@e3\",\"type\":\"fill\",\"value\":\"\\\"q\\\"\u2028\"}"},
      {"browser_scroll", R"({"tabId":"t1","y":120.5})",
       R"({"ref":null,"type":"scroll","x":null,"y":120.5})"},
      {"browser_press_key", R"({"tabId":"t1","key":"Enter","modifiers":["Shift","Control"]})",
       R"({"key":"Enter","modifiers":["Shift","Control"],"type":"press_key"})"},
      {"browser_press_key", R"({"tabId":"t1","key":""})",
       R"({"key":"","modifiers":null,"type":"press_key"})"},
  };
  // The Page keeps its scripts across the whole loop, so the number runs on instead of restarting
  // with each case.
  std::size_t n = 0;
  for (const Case& c : cases) {
    // The answer has to be queued before the call, since call() blocks until the reply and the
    // hook answers while the script is being sent.
    page.queue(R"({"ok":true,"message":"m"})");
    const Answer a = f.call(c.command, c.args);
    // The page's JSON comes back as text inside a JSON string, not as an object, hence quoted().
    EXPECT_EQ(a.json, quoted(R"({"ok":true,"message":"m"})")) << c.args;
    EXPECT_EQ(record_of(page.script(++n)), c.record) << c.args;
  }
}

TEST(PageInteractionTest, CommandsRefuseBadArgumentsBeforeAnyScript) {
  BrowserFixture f;
  f.open_tab("t1");
  // These cover a negative or fractional number, a missing required argument, a value of the wrong
  // type, an object in place of an array, a wrong element type inside an array, and a drag that
  // has only its start.
  const std::pair<std::string, std::string> refused[] = {
      {"browser_type", R"({"tabId":"t1","refId":"e1","value":"x","delayMs":-1})"},
      {"browser_type", R"({"tabId":"t1","refId":"e1","value":"x","delayMs":1.5})"},
      {"browser_type", R"({"tabId":"t1","refId":"e1"})"},
      {"browser_highlight", R"({"tabId":"t1","refId":"e1","durationMs":0.5})"},
      {"browser_wait", R"({"tabId":"t1","conditionType":"ms","timeout":-5})"},
      {"browser_wait", R"({"tabId":"t1"})"},
      {"browser_check", R"({"tabId":"t1","refId":"e1","checked":"yes"})"},
      {"browser_form_fill", R"({"tabId":"t1","fields":{}})"},
      {"browser_multiselect", R"({"tabId":"t1","refId":"e1","values":[1]})"},
      {"browser_drag", R"({"tabId":"t1","fromRef":"e1"})"},
  };
  for (const auto& [command, args] : refused) {
    const Answer a = f.call(command, args);
    EXPECT_FALSE(a.ok) << args;
    // The refusal names the command, so the interface can tell which call had the bad argument.
    EXPECT_NE(a.json.find(command), std::string::npos) << a.json;
  }
  // An unknown tab is refused with the same text whether the command waits in the Action map or
  // the Wait map.
  EXPECT_EQ(f.call("browser_tap", R"({"tabId":"nope","refId":"e1"})").json,
            quoted("浏览器 Tab nope 未找到"));
  EXPECT_EQ(f.call("browser_wait", R"({"tabId":"nope","conditionType":"load"})").json,
            quoted("浏览器 Tab nope 未找到"));
  // Opening a tab sends no script either, so the list must be completely empty here.
  EXPECT_TRUE(f.host().scripts().empty());
}

// No answer is queued in this test, so each command runs into its time limit. That checks the
// script text and the time-out reply in one pass.
TEST(PageInteractionTest, ScriptsCarryTheirArgumentsAndTimeOutWithTheirReplies) {
  BrowserFixture f;  // limits in milliseconds
  f.open_tab("t1");
  Page page(f);
  struct Case {
    std::string command, args, in_script;
  };
  // A ref loses all its leading "@" here, so "@@e4" becomes e4. An empty ref still wins over a
  // selector, and with neither the script falls back to the focused element or the body. "ß" turns
  // into "SS" in upper case, an unrecognised button word such as "Right" counts as button 0, and
  // 1e21 is written out in digits because the script takes it as a plain number.
  const Case cases[] = {
      {"browser_type", R"({"tabId":"t1","refId":"@@e4","value":"a'b","delayMs":0})", "byRef('e4')"},
      {"browser_get_value", R"({"tabId":"t1","refId":"","selector":"#s"})", "byRef('')"},
      {"browser_get_value", R"({"tabId":"t1","selector":"#s"})", "document.querySelector('#s')"},
      {"browser_get_attr", R"({"tabId":"t1","attr":"href"})", "document.activeElement"},
      {"browser_get_html", R"({"tabId":"t1"})", "var el = document.body;"},
      {"browser_key_hold", R"({"tabId":"t1","key":"a"})", "keyCode: 97"},
      {"browser_key_hold", R"({"tabId":"t1","key":"Enter"})", "code: 'KeyENTER'"},
      {"browser_key_release", R"({"tabId":"t1","key":"ß"})", "code: 'KeySS'"},
      {"browser_key_release", R"({"tabId":"t1","key":""})", "keyCode: 0"},
      {"browser_tap", R"({"tabId":"t1","refId":"e1","x":10,"y":20.5})", "var Y = 20.5;"},
      {"browser_tap", R"({"tabId":"t1","refId":"e1","x":10})", "var Y = null;"},
      {"browser_mouse", R"({"tabId":"t1","action":"down","button":"Right"})", "button: 0"},
      {"browser_mouse", R"({"tabId":"t1","action":"down","button":"middle","x":1e21})",
       "var X = 1000000000000000000000;"},
      {"browser_highlight", R"({"tabId":"t1","refId":"e1"})", "var DURATION = 2000;"},
      {"browser_add_style", R"({"tabId":"t1","css":"a{}","id":"mine"})", "style.id = 'mine';"},
      {"browser_multiselect", R"({"tabId":"t1","refId":"@e2","values":["a\"b"]})",
       R"(var VALUES = ["a\"b"];)"},
      {"browser_dispatch", R"({"tabId":"t1","refId":"e1","eventType":"x"})", "var DATA = null;"},
      {"browser_find", R"({"tabId":"t1","role":"button","value":"\r\t"})", "var VALUE = '\\r\\t';"},
      {"browser_check", R"({"tabId":"t1","refId":"@e1","checked":false})", "'取消勾选'"},
      {"browser_select_all", R"({"tabId":"t1"})", "document.activeElement"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    const Answer a = f.call(c.command, c.args);
    // A page that stays silent is still a successful command; the failure is only inside the
    // reply's text.
    EXPECT_TRUE(a.ok) << c.args;
    EXPECT_EQ(a.json, quoted(std::string(kActionTimeoutReply))) << c.args;
    EXPECT_NE(page.script(++n).find(c.in_script), std::string::npos) << c.args;
  }
  // The style id made from the clock.
  f.call("browser_add_style", R"({"tabId":"t1","css":""})");
  // The value cannot be predicted, so only its shape is checked: exactly thirteen digits between
  // the prefix and the closing quote.
  EXPECT_TRUE(
      std::regex_search(page.script(++n), std::regex("style.id = 'velko-style-[0-9]{13}'")));
  // push_state touches the page's own objects: a page-world part, relayed by the bridge.
  f.call("browser_push_state", R"({"tabId":"t1","url":"/orders?page=2"})");
  const auto scripts = f.host().scripts();
  // The page-world part is sent first and the bridge part last, so it is the second from the end
  // of the host's list.
  EXPECT_EQ(scripts[scripts.size() - 2].world, platform::ScriptWorld::Page);
  EXPECT_NE(scripts[scripts.size() - 2].script.find("window.next.router.push"), std::string::npos);
  // Every time-out above must have removed its own registration, or entries would remain for a tab
  // nobody is asking about.
  EXPECT_EQ(f.answers().waiting(AnswerMap::Action), 0u);
}

// The six fields get the six queued answers in order, so each field meets a different kind of
// outcome. One reply then has to account for all of them.
TEST(PageInteractionTest, FormFillCountsEachFieldsOutcome) {
  BrowserFixture f;  // a silent field times out in 8 ms
  f.open_tab("t1");
  Page page(f);
  page.queue(R"({"ok":true,"message":"a"})");
  page.queue(R"({"ok":false,"error":"未找到元素: @e9"})");
  // An answer that cannot be parsed counts neither as filled nor as failed, so field @e2 is absent
  // from both numbers in the reply.
  page.queue("not json");
  page.queue(std::string(Page::kSilent));
  // A refusal without an error text is reported with the general "unknown error" text.
  page.queue(R"({"ok":false})");
  // Only the JSON value true means success; the string "true" makes the field a failed one.
  page.queue(R"({"ok":"true"})");
  const Answer a = f.call("browser_form_fill", R"({"tabId":"t1","fields":[
      {"ref":"@e1","value":"x"}, {"ref":"@e9","value":"y"}, {"ref":"@e2"},
      {"ref":"@e3","value":1}, 7, {"value":"z","ref":"@e5"}]})");
  ASSERT_TRUE(a.ok) << a.json;
  // The total in the message is filled plus failed, here 1 + 4 = 5, although six fields were sent.
  // A failed field does not stop the loop.
  EXPECT_EQ(a.json, quoted(R"({"errors":[{"error":"未找到元素: @e9","ref":"@e9"},)"
                           R"({"error":"操作超时","ref":"@e3"},{"error":"未知错误","ref":""},)"
                           R"({"error":"未知错误","ref":"@e5"}],"failed":4,"filled":1,)"
                           R"("message":"已填写 1/5 个字段","ok":false})"));
  EXPECT_EQ(record_of(page.script(1)), R"({"ref":"@e1","type":"fill","value":"x"})");
  // A missing value and a value that is not a string (the number 1 for @e3) are both filled in as
  // empty text.
  EXPECT_EQ(record_of(page.script(3)), R"({"ref":"@e2","type":"fill","value":""})");
  EXPECT_EQ(record_of(page.script(4)), R"({"ref":"@e3","type":"fill","value":""})");
  // An entry that is not an object, here 7, still sends a script, with an empty ref and an empty
  // value.
  EXPECT_EQ(record_of(page.script(5)), R"({"ref":"","type":"fill","value":""})");
  EXPECT_EQ(page.count(), 6u);

  // An empty list is a success and sends nothing to the page, which the unchanged script count
  // below confirms.
  EXPECT_EQ(
      f.call("browser_form_fill", R"({"tabId":"t1","fields":[]})").json,
      quoted(R"({"errors":[],"failed":0,"filled":0,"message":"已填写 0/0 个字段","ok":true})"));
  EXPECT_EQ(page.count(), 6u);
  // A tab that is gone fails every field with the lookup's text; the command still succeeds.
  EXPECT_EQ(
      f.call("browser_form_fill", R"({"tabId":"t0","fields":[{"ref":"a"},{"ref":"b"}]})").json,
      quoted(R"({"errors":[{"error":"浏览器 Tab t0 未找到","ref":"a"},)"
             R"({"error":"浏览器 Tab t0 未找到","ref":"b"}],"failed":2,"filled":0,)"
             R"("message":"已填写 0/2 个字段","ok":false})"));
}

// A tab has one waiting request per answer map, and form fill shares the Action slot with the
// other action commands. A newer request therefore ends the current field's wait but not the whole
// form fill.
TEST(PageInteractionTest, ANewerRequestTakesTheFormFillsSlot) {
  BrowserFixture f(kSlowScale);  // only a newer request can end a silent field's wait
  f.open_tab("t1");
  Page page(f);
  page.queue(std::string(Page::kSilent));
  auto fill = f.start("browser_form_fill",
                      R"({"tabId":"t1","fields":[{"ref":"@e1","value":"a"},{"ref":"@e2"}]})");
  // Waiting for the first script makes sure the field is already registered before the focus
  // request arrives; otherwise the two could replace each other in the other order.
  page.script(1);
  // The focus request ends the first field's wait; the second field then takes the slot.
  page.queue(std::string(Page::kSilent));
  auto focus = f.start("browser_focus", R"({"tabId":"t1"})");
  // The focus request is ended in its turn when the second field registers, and replacement gives
  // the same text as a real time-out.
  EXPECT_EQ(BrowserFixture::wait(std::move(focus)).json, quoted(std::string(kActionTimeoutReply)));
  // The focus script and the second field's come in either order.
  const std::string second = record_of(page.script(3)) + record_of(page.script(2));
  EXPECT_EQ(second, R"({"ref":"@e2","type":"fill","value":""})");
  // By now the second field holds the slot, so this answer reaches it and not the focus request.
  f.answers().deliver(AnswerMap::Action, "t1", R"({"ok":true,"message":"b"})");
  EXPECT_EQ(BrowserFixture::wait(std::move(fill)).json,
            quoted(R"({"errors":[{"error":"操作超时","ref":"@e1"}],"failed":1,"filled":1,)"
                   R"("message":"已填写 1/2 个字段","ok":false})"));
  EXPECT_EQ(f.answers().waiting(AnswerMap::Action), 0u);
}

TEST(PageInteractionTest, WaitConditionAndItsMap) {
  struct Case {
    std::string type;
    std::optional<std::string> value;
    std::string json;
  };
  // The number is read as an unsigned 64-bit integer with an optional plus sign. The largest value
  // passes, one more gives null, and so do a fraction, a minus sign, a lone "+" and empty text.
  // The original text stays in "value" in each case, and a type other than "ms" leaves the number
  // null.
  const Case cases[] = {
      {"ms", "300", R"({"ms":300,"type":"ms","value":"300"})"},
      {"ms", "+300", R"({"ms":300,"type":"ms","value":"+300"})"},
      {"ms", "3.5", R"({"ms":null,"type":"ms","value":"3.5"})"},
      {"ms", std::nullopt, R"({"ms":null,"type":"ms","value":null})"},
      {"ms", "", R"({"ms":null,"type":"ms","value":""})"},
      {"ms", "+", R"({"ms":null,"type":"ms","value":"+"})"},
      {"ms", "-1", R"({"ms":null,"type":"ms","value":"-1"})"},
      {"ms", "18446744073709551615",
       R"({"ms":18446744073709551615,"type":"ms","value":"18446744073709551615"})"},
      {"ms", "18446744073709551616", R"({"ms":null,"type":"ms","value":"18446744073709551616"})"},
      {"ref", "@e1\"", R"({"ms":null,"type":"ref","value":"@e1\""})"},
  };
  for (const Case& c : cases) EXPECT_EQ(wait_condition_json(c.type, c.value), c.json) << c.json;

  BrowserFixture f;
  f.open_tab("t1");
  {
    // This Page answers through the Wait map; an answer delivered to Action would leave
    // browser_wait waiting for its time limit.
    Page page(f, AnswerMap::Wait);
    page.queue(R"({"ok":true,"elapsed":300})");
    EXPECT_EQ(f.call("browser_wait", R"({"tabId":"t1","conditionType":"ms","value":"300"})").json,
              quoted(R"({"ok":true,"elapsed":300})"));
    const std::string script = page.script(1);
    // Without a timeout argument the script gets 5000. The test's fast scale shortens the core's
    // limit but not the number handed to the page.
    EXPECT_NE(script.find("var TIMEOUT = 5000;"), std::string::npos);
    EXPECT_NE(script.find("'browser_wait_result'"), std::string::npos);
    // Silent: the core's own limit, timeout + 2 s, ends it.
    EXPECT_EQ(f.call("browser_wait", R"({"tabId":"t1","conditionType":"x","timeout":0})").json,
              quoted(std::string(kWaitTimeoutReply)));
    // An explicit zero is passed on as zero and is not replaced by the default.
    EXPECT_NE(page.script(2).find("var TIMEOUT = 0;"), std::string::npos);
  }
  // Both the answered wait and the timed-out one must have left the map.
  EXPECT_EQ(f.answers().waiting(AnswerMap::Wait), 0u);
}

TEST(PageInteractionTest, ClipboardReadsTheDesktopsTextNeverThePage) {
  BrowserFixture f;
  auto clipboard = std::make_shared<platform::FakeFileClipboard>();
  // The command finds the clipboard through the app's state, so the fake has to be registered
  // there before the first read.
  f.app().state().manage<platform::FileClipboard>(clipboard);
  f.open_tab("t1");
  clipboard->set_text("a\"b\n");
  // The quote and the line break are escaped twice: once in the inner JSON that holds the text and
  // again when that JSON becomes the reply string.
  EXPECT_EQ(f.call("browser_clipboard", R"({"tabId":"t1","action":"read"})").json,
            quoted("{\"ok\":true,\"text\":\"a\\\"b\\n\"}"));
  // The tab is looked up even though reading does not need its page, so an unknown tab gets the
  // usual refusal and not the clipboard's text.
  EXPECT_EQ(f.call("browser_clipboard", R"({"tabId":"nope","action":"read"})").json,
            quoted("浏览器 Tab nope 未找到"));
  clipboard->fail_reads("no display");
  // A failing read is reported inside the JSON text, in the shape a page's own failure would have.
  EXPECT_EQ(f.call("browser_clipboard", R"({"tabId":"t1","action":"read"})").json,
            quoted(R"({"ok":false,"error":"读取剪贴板失败: no display"})"));
  // None of the three reads, including the failed one, may fall back to a script in the page.
  EXPECT_TRUE(f.host().scripts().empty());
  // Any other word writes through the page; "Read" is not "read".
  f.call("browser_clipboard", R"({"tabId":"t1","action":"Read"})");
  ASSERT_EQ(f.host().scripts().size(), 1u);
  // With no text argument the writing script carries an empty string.
  EXPECT_NE(f.host().scripts()[0].script.find("var TEXT = '';"), std::string::npos);
}

}  // namespace
}  // namespace tallow::browser::testing
