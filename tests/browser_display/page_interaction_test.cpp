// Acting on pages of real WebKitGTK views: listeners that the page world adds record the events
// each command causes, in order, so the tests read what a page's own scripts would see.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/codec.h"
#include "json/reader.h"
#include "support/browser_program.h"

namespace tallow {
namespace {

// Sends browser commands to a page in tab t1 and compares each reply text, and often the events
// the page heard, with exact strings. Each test sets up what the loopback server offers, then
// opens the page inside run() and puts kRecorder into it with eval. From there must() or answer()
// issues a command, and log_of() or storage_get() reads back what the page's listeners wrote to
// localStorage. The steps share one live document, so a field's value, the focus or an added
// element carries over, and moving a step changes what later ones must expect.
class Program : public testing::BrowserProgram {
 public:
  // Failures noticed inside the support class become non-fatal test failures carrying their text,
  // so the remaining steps still run.
  Program() : BrowserProgram([](const std::string& what) { ADD_FAILURE() << what; }) {}
  // Hides the base's run() and turns a non-zero result into a failed expectation. The qualified
  // call is needed, as a plain run(body) would call this method again without end.
  void run(std::function<void(BrowserProgram&)> body) { EXPECT_EQ(BrowserProgram::run(body), 0); }
};

// Records "id:type" (and "=value" for text fields, ":detail" for custom events) of every event
// below the document, and popstate, into localStorage "log".
constexpr const char* kRecorder = R"JS(
  window.__log = [];
  var rec = function (e) {
    var t = e.target;
    var entry = (t.id || t.nodeName) + ':' + e.type;
    if (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type === 'text')) entry += '=' + t.value;
    if (e.detail && e.detail.a) entry += ':' + e.detail.a;
    if (e.type === 'keydown' || e.type === 'keyup') entry += '/' + e.key + '/' + e.code + '/' + e.keyCode;
    if (e.type === 'touchstart' || e.type === 'touchend') entry += '/' + e.touches.length + '/' + e.changedTouches.length;
    window.__log.push(entry);
    localStorage.setItem('log', window.__log.join(' '));
  };
  ['input', 'change', 'click', 'pointerdown', 'pointerup', 'keydown', 'keypress', 'keyup',
   'dblclick', 'mousedown', 'mouseup', 'pointermove', 'touchstart', 'touchend', 'mouseenter',
   'mouseover', 'pointerenter', 'pointerover', 'custom', 'wheel'].forEach(function (type) {
    document.addEventListener(type, rec, true);
  });
  window.addEventListener('popstate', function () {
    window.__log.push('popstate:' + location.pathname + location.search);
    localStorage.setItem('log', window.__log.join(' '));
  });
  localStorage.setItem('log', '');
)JS";

// The data-velko-ref values are what refId arguments name. The button, the mail field and the
// boxed div carry none, which is why a click on the button is answered with empty parentheses. The
// text area starts as "ab" so that appending can be told from replacing.
constexpr const char* kForm = R"(
  <input id="name" data-velko-ref="@e1">
  <textarea id="ta" data-velko-ref="@e2">ab</textarea>
  <input type="checkbox" id="cb" data-velko-ref="@e3">
  <select id="sel" data-velko-ref="@e4"><option value="1">One</option><option value="2">Two</option></select>
  <select id="multi" multiple data-velko-ref="@e5"><option value="a">A</option><option value="b">B</option>
    <option value="c">C</option></select>
  <button id="btn" onclick="var p = document.createElement('p'); p.id = 'added'; p.textContent = 'new';
    document.body.appendChild(p);">Add item</button>
  <div id="src" data-velko-ref="@e6" style="width:100px;height:50px">drag me</div>
  <div id="dst" data-velko-ref="@e7" style="width:100px;height:50px;margin-left:200px">here</div>
  <label for="mail">Your mail</label><input id="mail" type="email" placeholder="Your E-Mail Address">
  <div data-testid="box" title="A box">boxed</div>)";

// Takes the events logged since the last call. Both copies have to be emptied: the recorder
// rewrites the stored item from window.__log, so clearing the item alone would bring old entries
// back with the next event.
std::string log_of(testing::BrowserProgram& p) {
  const std::string log = p.storage_get("t1", "log");
  p.eval("t1", "window.__log = []; localStorage.setItem('log', '');");
  return log;
}

// The page's answer object.
json::Value answer(testing::BrowserProgram& p, const std::string& command,
                   const std::string& args) {
  // Fits commands that reply with a JSON object. browser_get_url replies with the bare URL, so its
  // text is compared directly instead.
  return json::parse(p.must(command, args).text());
}

std::string text_of(const json::Value& v, const char* key) {
  const json::Value* m = v.find(key);
  return m == nullptr ? "<none>" : m->is_string() ? std::string(m->as_string()) : json::to_text(*m);
}

// One form goes through all the steps. The first field, for example, is filled, set to "zz" and
// cleared, and the later key test relies on it being empty.
TEST(PageInteractionOnDisplay, ElementActionsValuesAndEvents) {
  Program p;
  testing::serve_page(p.server(), "/form", testing::fixture_html("Form", kForm));
  // The lambda's p is the BrowserProgram that run() hands over, not the Program outside; nothing
  // is captured. A failed ASSERT inside returns from this lambda only.
  p.run([](auto& p) {
    ASSERT_TRUE(p.open("t1", "/form"));
    // Added after the load, so the log starts with the first command. The listeners capture at the
    // document and therefore hear events that do not bubble as well.
    p.eval("t1", kRecorder);

    // fill: empty input, then the value, then change; a text area refuses the input setter.
    EXPECT_EQ(p.must("browser_fill", R"({"tabId":"t1","refId":"@e1","value":"h'i\"\\"})").text(),
              R"({"ok":true,"message":"已填写 input (@e1) = \"h'i\"\\\""})");
    // The JSON escapes decode to five characters: h, an apostrophe, i, a double quote and a
    // backslash. The log shows the value reaching the field unchanged.
    EXPECT_EQ(log_of(p), "name:input= name:input=h'i\"\\ name:change=h'i\"\\");
    EXPECT_EQ(
        text_of(answer(p, "browser_fill", R"({"tabId":"t1","refId":"@e2","value":"x"})"), "ok"),
        "false");
    // The refusal raised no event, and the text area still holds "ab", on which the next step
    // builds.
    EXPECT_EQ(log_of(p), "");

    // typing appends, at once or key by key; set_value raises nothing.
    EXPECT_EQ(p.must("browser_type", R"({"tabId":"t1","refId":"e2","value":"c"})").text(),
              R"({"ok":true,"message":"已输入 1 字符"})");
    EXPECT_EQ(log_of(p), "ta:input=abc ta:change=abc");
    // A reference is accepted bare, with one @ or with two.
    EXPECT_EQ(
        p.must("browser_type", R"({"tabId":"t1","refId":"@@e2","value":"xy","delayMs":5})").text(),
        R"({"ok":true,"message":"已输入 2 字符"})");
    // Each character gives four events, and one input and one change close the whole text, so two
    // characters make 2 x 4 + 2 = 10 entries. In "abcx/x//0" the field already holds abcx at
    // keydown, the key is x, the code is empty and the keyCode is 0.
    EXPECT_EQ(log_of(p),
              "ta:keydown=abcx/x//0 ta:keypress=abcx ta:input=abcx ta:keyup=abcx/x//0 "
              "ta:keydown=abcxy/y//0 ta:keypress=abcxy ta:input=abcxy ta:keyup=abcxy/y//0 "
              "ta:input=abcxy ta:change=abcxy");
    EXPECT_EQ(p.must("browser_set_value", R"({"tabId":"t1","refId":"e1","value":"zz"})").text(),
              R"({"ok":true,"message":"已设置 input 的值（未触发事件）"})");
    EXPECT_EQ(log_of(p), "");
    // With both a reference and a selector given, the reference decides: the answer is the input's
    // "zz", not the text area's content.
    EXPECT_EQ(
        p.must("browser_get_value", R"({"tabId":"t1","refId":"@e1","selector":"#ta"})").text(),
        R"({"ok":true,"value":"zz","tag":"input"})");
    // A reference that matches nothing does not fall back to the selector, although #ta exists.
    EXPECT_EQ(
        p.must("browser_get_value", R"({"tabId":"t1","refId":"e99","selector":"#ta"})").text(),
        R"({"ok":false,"error":"元素未找到"})");
    EXPECT_EQ(p.must("browser_get_attr", R"({"tabId":"t1","attr":"id","selector":"#ta"})").text(),
              R"({"ok":true,"attr":"id","value":"ta"})");
    // An attribute the element lacks is a success with a JSON null, not an error or an empty
    // string.
    EXPECT_EQ(p.must("browser_get_attr", R"({"tabId":"t1","attr":"alt","refId":"e1"})").text(),
              R"({"ok":true,"attr":"alt","value":null})");
    p.must("browser_clear", R"({"tabId":"t1","refId":"e1"})");
    EXPECT_EQ(log_of(p), "name:input= name:change=");

    // check boxes and choices: change before input; several options of a list box.
    EXPECT_EQ(p.must("browser_check", R"({"tabId":"t1","refId":"@e3","checked":true})").text(),
              R"J({"ok":true,"message":"已勾选 input (@e3)"})J");
    // The box is already checked by the call before. This second call is answered as an error, and
    // the log below holds one pair of events for the two calls.
    EXPECT_EQ(p.must("browser_check", R"({"tabId":"t1","refId":"e3","checked":true})").text(),
              R"({"ok":false,"error":"未找到元素"})");
    EXPECT_EQ(log_of(p), "cb:change cb:input");
    EXPECT_EQ(p.must("browser_select", R"({"tabId":"t1","refId":"@e4","value":"2"})").text(),
              R"({"ok":true,"message":"已选择 select (@e4) = \"2\""})");
    EXPECT_EQ(log_of(p), "sel:change sel:input");
    // No option has the value z. The message counts the three values asked for, while the
    // selection read back below has two.
    EXPECT_EQ(p.must("browser_multiselect", R"({"tabId":"t1","refId":"e5","values":["a","c","z"]})")
                  .text(),
              R"({"ok":true,"message":"已选中 3 个选项"})");
    // The result travels through localStorage because storage_get is how these tests read page
    // state.
    p.eval("t1",
           "localStorage.setItem('multi', Array.from(document.getElementById('multi')"
           ".selectedOptions).map(function (o) { return o.value; }).join());");
    EXPECT_EQ(p.storage_get("t1", "multi"), "a,c");
    EXPECT_EQ(p.must("browser_multiselect", R"({"tabId":"t1","refId":"e4","values":[]})").text(),
              R"({"ok":true,"message":"已选中 0 个选项"})");
    // Drops what the two multiselect calls logged, which would otherwise appear in the click's
    // log.
    log_of(p);

    // A click by text: the native click, the dispatched one, then the pointer pair; then a wait
    // for what the click added.
    EXPECT_EQ(p.must("browser_click", R"({"tabId":"t1","text":"Add"})").text(),
              R"J({"ok":true,"message":"已点击 button \"Add item\" ()"})J");
    // Two click events run the button's onclick twice, so two paragraphs with the id "added" are
    // appended; the wait below needs just one match.
    EXPECT_EQ(log_of(p), "btn:click btn:click btn:pointerdown btn:pointerup");
    EXPECT_EQ(text_of(answer(p, "browser_wait",
                             R"({"tabId":"t1","conditionType":"selector","value":"#added"})"),
                      "ok"),
              "true");
    EXPECT_EQ(p.must("browser_click", R"({"tabId":"t1","refId":"@e0"})").text(),
              R"({"ok":false,"error":"未找到元素: @e0"})");
    // Found by selector, yet the reply names @e6, the reference the element itself carries.
    EXPECT_EQ(p.must("browser_hover", R"({"tabId":"t1","selector":"#src"})").text(),
              R"J({"ok":true,"message":"已悬停 div \"drag me\" (@e6)"})J");
    EXPECT_EQ(log_of(p), "src:mouseenter src:mouseover src:pointerenter src:pointerover");

    // Keys: press (three events, code = key), hold (keydown only) and release.
    p.eval("t1", "document.activeElement.blur();");
    // After the blur nothing has the focus, so the key goes to BODY. The recorder does not log
    // modifiers, so SHIFT leaves no trace in the expected text.
    p.must("browser_press_key", R"({"tabId":"t1","key":"Enter","modifiers":["SHIFT"]})");
    EXPECT_EQ(log_of(p), "BODY:keydown/Enter/Enter/0 BODY:keypress BODY:keyup/Enter/Enter/0");
    // A reference sends the key to that element instead of to BODY.
    EXPECT_EQ(p.must("browser_key_hold", R"({"tabId":"t1","key":"a","refId":"@e1"})").text(),
              R"({"ok":true,"message":"已按住 a"})");
    EXPECT_EQ(p.must("browser_key_release", R"({"tabId":"t1","key":"Enter"})").text(),
              R"({"ok":true,"message":"已释放 Enter"})");
    // For these two commands the code is "Key" plus the upper-cased key, and the keyCode is that
    // of a single character: 97 for a, and 69, the E, for Enter. Releasing Enter works without an
    // earlier hold.
    EXPECT_EQ(log_of(p), "name:keydown=/a/KeyA/97 BODY:keyup/Enter/KeyENTER/69");

    // Synthetic events, double clicks, drags and taps.
    EXPECT_EQ(p.must("browser_dispatch",
                     R"({"tabId":"t1","refId":"e6","eventType":"custom","eventData":"{\"a\":7}"})")
                  .text(),
              R"J({"ok":true,"message":"已派发 custom 事件到 div (@e6)"})J");
    p.must("browser_dblclick", R"({"tabId":"t1","selector":"#src"})");
    // eventData is JSON text that becomes the event's detail, so its member a shows up as ":7".
    // The double click raises one click before the dblclick.
    EXPECT_EQ(log_of(p), "src:custom:7 src:click src:dblclick");
    EXPECT_EQ(p.must("browser_drag", R"({"tabId":"t1","fromRef":"e6","toRef":"@e7"})").text(),
              R"({"ok":true,"message":"已拖拽 div → div"})");
    // The ten moves are all heard by the source element; only the release reaches the target.
    std::string moves;
    for (int i = 0; i < 10; ++i) moves += "src:pointermove ";
    EXPECT_EQ(log_of(p), "src:pointerdown src:mousedown " + moves + "dst:pointerup dst:mouseup");
    EXPECT_EQ(p.must("browser_drag", R"({"tabId":"t1","fromRef":"e6","toRef":"e70"})").text(),
              R"({"ok":false,"error":"源元素或目标元素未找到"})");
    EXPECT_EQ(p.must("browser_tap", R"({"tabId":"t1","refId":"e7"})").text(),
              R"({"ok":true,"message":"已触摸点击 div"})");
    // The log has nothing from the failed drag before it. The counts are touches, then
    // changedTouches: one finger down is 1/1, and once lifted it is 0/1.
    EXPECT_EQ(log_of(p), "dst:touchstart/1/1 dst:touchend/0/1");
    // An x of 5000 lies outside the page's width, and the wheel event lands on BODY.
    p.must("browser_mouse", R"({"tabId":"t1","action":"wheel","x":5000,"y":20,"deltaY":3})");
    EXPECT_EQ(p.must("browser_mouse", R"({"tabId":"t1","action":"click"})").text(),
              R"({"ok":true,"message":"已执行鼠标 click 操作"})");
    EXPECT_EQ(log_of(p), "BODY:wheel");

    // Finding by what a person sees.
    EXPECT_EQ(
        p.must("browser_find", R"({"tabId":"t1","role":"textbox","placeholder":"e-mail"})").text(),
        R"({"ok":true,"tag":"input","text":"","candidates":1})");
    // The label matches whatever its case, and an action adds a message to the usual answer. The
    // raw string is split in two only for length.
    EXPECT_EQ(p.must("browser_find", R"({"tabId":"t1","label":"your MAIL","role":"textbox",)"
                                     R"("action":"fill","value":"a@b"})")
                  .text(),
              R"({"ok":true,"tag":"input","text":"","candidates":1,"message":"已执行 fill 操作"})");
    EXPECT_EQ(p.must("browser_get_value", R"({"tabId":"t1","selector":"#mail"})").text(),
              R"({"ok":true,"value":"a@b","tag":"input"})");
    // The test id decides here: the div is found although it is no button.
    EXPECT_EQ(p.must("browser_find", R"({"tabId":"t1","testid":"box","role":"button"})").text(),
              R"({"ok":true,"tag":"div","text":"boxed","candidates":1})");
    EXPECT_EQ(p.must("browser_find", R"({"tabId":"t1","role":"button","text":"ADD"})").text(),
              R"({"ok":true,"tag":"button","text":"Add item","candidates":1})");
    EXPECT_EQ(p.must("browser_find", R"({"tabId":"t1","title":"nothing"})").text(),
              R"({"ok":false,"error":"未找到匹配元素","candidates":0})");
    log_of(p);

    // The select-all and its failure text.
    EXPECT_EQ(p.must("browser_select_all", R"({"tabId":"t1","refId":"e2"})").text(),
              R"({"ok":true,"message":"已全选文本"})");
    // rfind with position 0 is a starts-with check. What follows the prefix is left open, so the
    // test does not depend on the wording of the error.
    EXPECT_EQ(text_of(answer(p, "browser_select_all", R"({"tabId":"t1","refId":"e0"})"), "error")
                  .rfind("全选失败: ", 0),
              0u);
  });
}

// Uses installed documentation as pages, so base-passwd's and libffi-dev's HTML files must be
// present on the machine.
TEST(PageInteractionOnDisplay, PageInformationHistoryStylesAndHighlights) {
  Program p;
  p.server().server().set_mount_point("/doc", "/usr/share/doc/base-passwd");
  p.server().server().set_mount_point("/ffi", "/usr/share/doc/libffi-dev/html");
  p.run([](auto& p) {
    const std::string page = "/doc/users-and-groups.html";
    ASSERT_TRUE(p.open("t1", page));
    // Its popstate listener is what the history step further down reads.
    p.eval("t1", kRecorder);
    const json::Value info = answer(p, "browser_page_info", R"({"tabId":"t1"})");
    EXPECT_EQ(text_of(info, "url"), p.server().url(page));
    EXPECT_EQ(text_of(info, "ready_state"), "complete");
    EXPECT_EQ(text_of(info, "content_type"), "text/html");
    EXPECT_EQ(text_of(info, "viewport"), R"({"height":600,"width":800})");
    EXPECT_EQ(text_of(info, "scroll"), R"({"x":0,"y":0})");

    // Heading of the page, its HTML, a highlight over it that find never returns.
    const json::Value heading = answer(p, "browser_find", R"({"tabId":"t1","role":"heading"})");
    EXPECT_EQ(text_of(heading, "ok"), "true");
    const std::string title = text_of(heading, "text");
    const json::Value html = answer(p, "browser_get_html", R"({"tabId":"t1","selector":"h1, h2"})");
    EXPECT_EQ(text_of(html, "ok"), "true");
    // Looks for the first five characters of the heading only, so markup further inside the
    // heading does not break the match.
    EXPECT_NE(text_of(html, "html").find(title.substr(0, 5)), std::string::npos);
    // The served page has no references of its own, so the heading is given one for the highlight
    // commands.
    p.eval("t1", "document.querySelector('h1, h2').setAttribute('data-velko-ref', '@e1');");
    // Has to be counted before any highlight exists, because it is the number that find is
    // compared with once the boxes are in the page.
    const json::Value all = answer(p, "browser_count", R"({"tabId":"t1","selector":"*"})");
    EXPECT_EQ(
        text_of(answer(p, "browser_highlight", R"({"tabId":"t1","refId":"e1","durationMs":0})"),
                "message"),
        "已高亮 " + text_of(heading, "tag") + " (@e1)");
    p.must("browser_highlight", R"({"tabId":"t1","refId":"@e1","durationMs":0})");
    // Two calls leave two boxes, not four, and with a duration of 0 they are still there to be
    // counted.
    EXPECT_EQ(
        p.must("browser_count", R"({"tabId":"t1","selector":"[data-velko-highlight]"})").text(),
        R"({"ok":true,"selector":"[data-velko-highlight]","count":2})");
    // The second highlight replaced the first; find counts every element but the two boxes.
    EXPECT_EQ(text_of(answer(p, "browser_find", R"({"tabId":"t1"})"), "candidates"),
              text_of(all, "count"));

    // Styles apply; a history entry is pushed without a load and the page hears popstate.
    EXPECT_EQ(p.must("browser_add_style",
                     R"({"tabId":"t1","css":"body { margin-left: 37px !important; }","id":"s'1"})")
                  .text(),
              R"J({"ok":true,"message":"已注入 CSS (id: s'1)"})J");
    // Reads the computed margin rather than the style element, which shows that the rule took
    // effect.
    p.eval("t1", "localStorage.setItem('m', getComputedStyle(document.body).marginLeft);");
    EXPECT_EQ(p.storage_get("t1", "m"), "37px");
    EXPECT_EQ(p.must("browser_push_state", R"({"tabId":"t1","url":"/orders?page=2"})").text(),
              R"({"ok":true,"message":"已导航到 /orders?page=2"})");
    // The log has not been emptied since the recorder went in, so this also shows that the
    // highlights, searches and the style raised none of the recorded events.
    EXPECT_EQ(p.storage_get("t1", "log"), "popstate:/orders?page=2");
    EXPECT_EQ(p.must("browser_get_url", R"({"tabId":"t1"})").text(),
              p.server().url("/orders?page=2"));
    // The history API refuses a URL of another origin. The page keeps its address, which the wait
    // below relies on.
    EXPECT_EQ(text_of(answer(p, "browser_push_state", R"({"tabId":"t1","url":"https://x.test/"})"),
                      "error")
                  .rfind("导航失败: ", 0),
              0u);
    // The value is a part of the URL, not the whole of it, and the condition already holds when
    // the wait begins.
    EXPECT_EQ(text_of(answer(p, "browser_wait",
                             R"({"tabId":"t1","conditionType":"url","value":"page=2"})"),
                      "ok"),
              "true");
    EXPECT_EQ(p.must("browser_wait", R"({"tabId":"t1","conditionType":"ms","value":"30"})").text(),
              R"({"ok":true,"elapsed":30})");
    // The elapsed time varies from run to run, so the comparison stops just before its number.
    EXPECT_EQ(p.must("browser_wait", R"({"tabId":"t1","conditionType":"text","value":"never",)"
                                     R"("timeout":200})")
                  .text()
                  .rfind(R"J({"ok":false,"error":"等待超时 (200ms)","elapsed":)J", 0),
              0u);

    // The libffi manual: a text click takes the list item around a link before the link (no
    // navigation); a link's own text and a selector click navigate, and a wait sees the new URL.
    const std::string index = p.server().url("/ffi/index.html");
    p.must("browser_navigate", R"({"tabId":"t1","url":")" + index + "\"}");
    // Waiting for the load keeps the text click below from running in the previous document.
    ASSERT_TRUE(p.loaded("t1", index));
    EXPECT_EQ(p.must("browser_click", R"({"tabId":"t1","text":"Memory Usage"})").text(),
              R"J({"ok":true,"message":"已点击 li \"Memory Usage\" ()"})J");
    EXPECT_EQ(p.must("browser_get_url", R"({"tabId":"t1"})").text(), index);
    EXPECT_EQ(p.must("browser_click", R"({"tabId":"t1","text":"What is libffi?"})").text(),
              R"J({"ok":true,"message":"已点击 a \"What is libffi?\" ()"})J");
    // A wait's script lives in the page it was put in: it looks for the new URL once the new
    // page is there.
    ASSERT_TRUE(p.loaded("t1", p.server().url("/ffi/Introduction.html")));
    EXPECT_EQ(text_of(answer(p, "browser_wait",
                             R"({"tabId":"t1","conditionType":"url",)"
                             R"("value":"Introduction.html"})"),
                      "ok"),
              "true");
    EXPECT_EQ(
        text_of(answer(p, "browser_click", R"({"tabId":"t1","selector":"a[rel=\"next\"]"})"), "ok"),
        "true");
    // Again the load comes first, so the wait's script is put into the new page and not the one
    // being left.
    ASSERT_TRUE(p.loaded("t1", p.server().url("/ffi/Using-libffi.html")));
    EXPECT_EQ(text_of(answer(p, "browser_wait",
                             R"({"tabId":"t1","conditionType":"url",)"
                             R"("value":"Using-libffi.html"})"),
                      "ok"),
              "true");
  });
}

}  // namespace
}  // namespace tallow
