// The page commands through tallowmere-testhost --gtk, as a black-box client reaches them: real
// WebKitGTK views on pages served on 127.0.0.1, among them pages and scripts nobody here wrote
// (foundation-sites' Abide forms with jQuery, govuk-frontend's rendered components, from
// tests/browser_pages). A page's own listeners record what each command made it hear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "json/codec.h"
#include "json/reader.h"
#include "support/build_paths.h"
#include "support/loopback_http.h"
#include "support/testhost_client.h"

namespace tallow::testing {
namespace {

namespace fs = std::filesystem;

// Records "id:type" (with "=value" for text fields, key details and touch counts) of the events
// below the document, and popstate, into localStorage "log".
constexpr const char* kRecorder = R"JS(<script>
  var log = [];
  var rec = function (e) {
    var t = e.target;
    var entry = (t.id || t.nodeName) + ':' + e.type;
    if (t.tagName === 'TEXTAREA' || (t.tagName === 'INPUT' && t.type === 'text')) entry += '=' + t.value;
    if (e.detail && e.detail.a) entry += ':' + e.detail.a;
    if (e.type === 'keydown' || e.type === 'keyup') entry += '/' + e.key + '/' + e.code + '/' + e.keyCode;
    if (e.type === 'touchstart' || e.type === 'touchend') entry += '/' + e.touches.length + '/' + e.changedTouches.length;
    log.push(entry);
    localStorage.setItem('log', log.join(' '));
  };
  ['input', 'change', 'click', 'pointerdown', 'pointerup', 'keydown', 'keypress', 'keyup',
   'dblclick', 'mousedown', 'mouseup', 'pointermove', 'touchstart', 'touchend', 'mouseenter',
   'mouseover', 'pointerenter', 'pointerover', 'custom', 'wheel'].forEach(function (type) {
    document.addEventListener(type, rec, true);
  });
  window.addEventListener('popstate', function () {
    log.push('popstate:' + location.pathname + location.search);
    localStorage.setItem('log', log.join(' '));
  });
  window.addEventListener('storage', function () {});
  localStorage.setItem('log', '');
  window.clearLog = function () { log = []; localStorage.setItem('log', ''); };
</script>)JS";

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
  <div style="height:2000px"></div>)";

std::string page_html(const std::string& title, const std::string& body) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body style=\"margin:0\">" + body + "</body></html>";
}

void serve_page_text(LoopbackHttp& pages, const std::string& path, const std::string& html) {
  pages.server().Get(path, [html](const httplib::Request&, httplib::Response& res) {
    res.set_content(html, "text/html; charset=utf-8");
  });
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path << " (scripts/install-deps.sh installs it)";
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path kPackages = tallow::testing::source_dir() / "tests/browser_pages/node_modules";

// One --gtk host with one tab, and the loopback server of its pages.
class HostTab {
 public:
  HostTab()
      : host_({.capture_stderr = true, .platform = TesthostPlatform::Gtk}),
        events_(host_, 100000) {}
  // The host goes first, which ends the event stream.
  ~HostTab() { host_.stop(); }

  LoopbackHttp& pages() { return pages_; }
  Testhost& host() { return host_; }
  bool started() { return host_.port() > 0 && events_.wait_connected() == 200; }

  // Opens tab `tab` on `path` of the loopback server and waits until it has loaded.
  bool open(const std::string& tab, const std::string& path) {
    const std::string url = pages_.url(path);
    const std::string reply =
        host_.invoke("browser_create", R"({"tabId":")" + tab + R"(","url":")" + url +
                                           R"(","x":0,"y":0,"width":800,"height":600})");
    EXPECT_EQ(reply, R"({"ok":true,"value":null})");
    return loaded(tab, url);
  }
  bool loaded(const std::string& tab, const std::string& url) {
    const std::string event =
        R"({"tab_id":")" + tab + R"(","url":")" + url + R"(","event":"finished"})";
    return events_.wait_text(event, std::chrono::seconds(30)).find(event) != std::string::npos;
  }

  // The reply of `command` with "tabId" first among `args` (a JSON object's members).
  std::string invoke(const std::string& command, const std::string& args,
                     const std::string& tab = "t1") {
    return host_.invoke(command,
                        R"({"tabId":")" + tab + "\"" + (args.empty() ? "" : ",") + args + "}");
  }

  // The page's answer: the text of a command's JSON string value, or "failed: " + the reply.
  std::string answer(const std::string& command, const std::string& args,
                     const std::string& tab = "t1") {
    return text_of(invoke(command, args, tab));
  }

  static std::string text_of(const std::string& reply) {
    try {
      const json::Value v = json::parse(reply);
      const json::Value* ok = v.find("ok");
      const json::Value* value = v.find("value");
      if (ok && ok->is_bool() && ok->as_bool() && value && value->is_string())
        return std::string(value->as_string());
    } catch (...) {}
    return "failed: " + reply;
  }

  // Runs `script` in the page's own world.
  void eval(const std::string& script, const std::string& tab = "t1") {
    std::string args = R"("script":)";
    json::encode(script, args);
    EXPECT_EQ(invoke("browser_eval", args, tab), R"({"ok":true,"value":"ok"})");
  }

  // A localStorage item of the page ("<null>" when absent).
  std::string stored(const std::string& key, const std::string& tab = "t1") {
    const std::string text = answer(
        "browser_storage", R"("storageType":"local","action":"get","key":")" + key + "\"", tab);
    try {
      const json::Value v = json::parse(text);
      const json::Value* value = v.find("value");
      return value == nullptr || value->is_null() ? "<null>" : std::string(value->as_string());
    } catch (...) {
      return "failed: " + text;
    }
  }

  // What the recorder logged since the last call.
  std::string take_log() {
    const std::string log = stored("log");
    eval("window.clearLog();");
    return log;
  }

 private:
  LoopbackHttp pages_;
  Testhost host_;
  EventReader events_;
};

std::string field(const std::string& answer_text, const char* key) {
  try {
    const json::Value v = json::parse(answer_text);
    const json::Value* m = v.find(key);
    if (m == nullptr) return "<none>";
    return m->is_string() ? std::string(m->as_string()) : json::to_text(*m);
  } catch (...) {
    return "not JSON: " + answer_text;
  }
}

// A command's arguments (besides "tabId"), the page's answer (a trailing "…" matches any rest)
// and what the page's listeners heard.
struct PageStep {
  const char* command;
  const char* args;
  const char* answer;
  const char* log;
};

void expect_answer(const std::string& got, const std::string& want, const std::string& what) {
  const std::string ellipsis = "…";
  if (want.size() >= ellipsis.size() && want.ends_with(ellipsis)) {
    const std::string head = want.substr(0, want.size() - ellipsis.size());
    EXPECT_EQ(got.substr(0, head.size()), head) << what << "\n" << got;
  } else {
    EXPECT_EQ(got, want) << what;
  }
}

TEST(TesthostGtkPagesTest, ElementActionsAnswerWithTheEventsThePageHears) {
  HostTab tab;
  serve_page_text(tab.pages(), "/form", page_html("Form", std::string(kRecorder) + kForm));
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  ASSERT_TRUE(tab.open("t1", "/form"));

  const std::string moves = [] {
    std::string m;
    for (int i = 0; i < 10; ++i) m += "src:pointermove ";
    return m;
  }();
  const std::string drag_log =
      "src:pointerdown src:mousedown " + moves + "dst:pointerup dst:mouseup";
  const std::vector<PageStep> steps = {
      // Keys first, while nothing has the focus.
      {"browser_press_key", R"("key":"Enter","modifiers":["SHIFT"])",
       R"({"ok":true,"message":"已按键 Enter"})",
       "BODY:keydown/Enter/Enter/0 BODY:keypress BODY:keyup/Enter/Enter/0"},
      {"browser_key_hold", R"("key":"a","refId":"@e1")", R"({"ok":true,"message":"已按住 a"})",
       "name:keydown=/a/KeyA/97"},
      {"browser_key_release", R"("key":"Enter")", R"({"ok":true,"message":"已释放 Enter"})",
       "BODY:keyup/Enter/KeyENTER/69"},
      // Typing appends, at once or key by key; a set value raises nothing; clear empties.
      {"browser_type", R"("refId":"@e2","value":"c")", R"({"ok":true,"message":"已输入 1 字符"})",
       "ta:input=abc ta:change=abc"},
      {"browser_type", R"("refId":"@@e2","value":"x","delayMs":5)",
       R"({"ok":true,"message":"已输入 1 字符"})",
       "ta:keydown=abcx/x//0 ta:keypress=abcx ta:input=abcx ta:keyup=abcx/x//0 ta:input=abcx "
       "ta:change=abcx"},
      {"browser_set_value", R"("refId":"e1","value":"zz")",
       R"({"ok":true,"message":"已设置 input 的值（未触发事件）"})", ""},
      {"browser_get_attr", R"("attr":"id","selector":"#ta")",
       R"({"ok":true,"attr":"id","value":"ta"})", ""},
      {"browser_clear", R"("refId":"e1")", R"({"ok":true,"message":"已清空 input"})",
       "name:input= name:change="},
      {"browser_clear", R"("refId":"e70")", R"({"ok":false,"error":"元素未找到"})", ""},
      // Choices: change before input.
      {"browser_check", R"("refId":"@e3","checked":true)",
       R"J({"ok":true,"message":"已勾选 input (@e3)"})J", "cb:change cb:input"},
      {"browser_select", R"("refId":"@e4","value":"2")",
       R"({"ok":true,"message":"已选择 select (@e4) = \"2\""})", "sel:change sel:input"},
      {"browser_multiselect", R"("refId":"e5","values":["a","c","z"])",
       R"({"ok":true,"message":"已选中 3 个选项"})", "multi:change"},
      // Pointer work.
      {"browser_hover", R"("selector":"#src")",
       R"J({"ok":true,"message":"已悬停 div \"drag me\" (@e6)"})J",
       "src:mouseenter src:mouseover src:pointerenter src:pointerover"},
      {"browser_dispatch", R"("refId":"e6","eventType":"custom","eventData":"{\"a\":7}")",
       R"J({"ok":true,"message":"已派发 custom 事件到 div (@e6)"})J", "src:custom:7"},
      {"browser_dblclick", R"("selector":"#src")", R"({"ok":true,"message":"已双击 div"})",
       "src:click src:dblclick"},
      {"browser_drag", R"("fromRef":"e6","toRef":"@e7")",
       R"({"ok":true,"message":"已拖拽 div → div"})", drag_log.c_str()},
      {"browser_tap", R"("refId":"e7")", R"({"ok":true,"message":"已触摸点击 div"})",
       "dst:touchstart/1/1 dst:touchend/0/1"},
      {"browser_mouse", R"("action":"wheel","x":5000,"y":20,"deltaY":3)", "{\"ok\":true…",
       "BODY:wheel"},
      {"browser_scroll", R"("y":200)", R"({"ok":true,"message":"已滚动"})", ""},
      {"browser_scroll_into_view", R"("refId":"e7")", R"({"ok":true,"message":"已滚动到 div"})",
       ""},
      {"browser_highlight", R"("refId":"e1","durationMs":0)",
       R"J({"ok":true,"message":"已高亮 input (@e1)"})J", ""},
      {"browser_select_all", R"("refId":"e2")", R"({"ok":true,"message":"已全选文本"})", ""},
      // Finding, reading and styling.
      {"browser_find", R"("role":"button","text":"ADD")",
       R"({"ok":true,"tag":"button","text":"Add item","candidates":1})", ""},
      {"browser_get_html", R"("selector":"#dst")", R"({"ok":true,"html":"here"})", ""},
      {"browser_add_style", R"("css":"#dst { color: red; }","id":"s\"1")",
       R"J({"ok":true,"message":"已注入 CSS (id: s\"1)"})J", ""},
      // A click that adds an element, and a wait for it.
      {"browser_click", R"("text":"Add")",
       R"J({"ok":true,"message":"已点击 button \"Add item\" ()"})J",
       "btn:click btn:click btn:pointerdown btn:pointerup"},
      {"browser_wait", R"("conditionType":"selector","value":"#added")",
       "{\"ok\":true,\"elapsed\":…", ""},
      {"browser_wait", R"("conditionType":"ms","value":"+30")", R"({"ok":true,"elapsed":30})", ""},
      {"browser_wait", R"("conditionType":"text","value":"never","timeout":200)",
       "{\"ok\":false,\"error\":\"等待超时 (200ms)\",\"elapsed\":…", ""},
      // A history entry without a load.
      {"browser_push_state", R"("url":"/orders?page=2")",
       R"({"ok":true,"message":"已导航到 /orders?page=2"})", "popstate:/orders?page=2"},
  };
  tab.take_log();
  for (const PageStep& step : steps) {
    const std::string what = std::string(step.command) + " " + step.args;
    expect_answer(tab.answer(step.command, step.args), step.answer, what);
    EXPECT_EQ(tab.take_log(), step.log) << what;
  }

  // Several fields in one call: a missing reference and a text area fail, the rest is filled,
  // and of two fills of one field the second stays.
  const std::string summary = tab.answer(
      "browser_form_fill",
      R"("fields":[{"ref":"@e1","value":"first"},{"value":"x"},{"ref":"@e2","value":"y"},)"
      R"({"ref":"@e1","value":"last"}])");
  EXPECT_EQ(field(summary, "filled"), "2") << summary;
  EXPECT_EQ(field(summary, "failed"), "2") << summary;
  EXPECT_EQ(field(summary, "message"), "已填写 2/4 个字段") << summary;
  EXPECT_EQ(summary.find(R"J({"errors":[{"error":"未找到元素: (无)","ref":""},{"error":")J"), 0u)
      << summary;
  EXPECT_EQ(tab.answer("browser_get_value", R"("selector":"#name")"),
            R"({"ok":true,"value":"last","tag":"input"})");

  const std::string info = tab.answer("browser_page_info", "");
  EXPECT_EQ(field(info, "url"), tab.pages().url("/orders?page=2")) << info;
  EXPECT_EQ(field(info, "title"), "Form") << info;
  EXPECT_EQ(field(info, "ready_state"), "complete") << info;
  EXPECT_EQ(field(info, "viewport"), R"({"height":600,"width":800})") << info;
}

TEST(TesthostGtkPagesTest, BadRequestsGetTheirTextsAndChangeNothing) {
  HostTab tab;
  serve_page_text(tab.pages(), "/form", page_html("Form", std::string(kRecorder) + kForm));
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  ASSERT_TRUE(tab.open("t1", "/form"));
  tab.take_log();

  // An unknown tab fails every page command with the same text; no page hears anything.
  for (const char* command : {"browser_hover", "browser_type", "browser_page_info", "browser_wait",
                              "browser_upload", "browser_clipboard"}) {
    std::string args = R"("refId":"@e1","value":"v","conditionType":"ms","filePaths":[],)"
                       R"("name":"n","action":"read","selector":"#btn")";
    expect_answer(tab.invoke(command, args, "nope"),
                  R"({"ok":false,"error":"浏览器 Tab nope 未找到"})", command);
  }
  // Negative or fractional counts are argument errors.
  for (const char* args : {R"("refId":"@e2","value":"x","delayMs":-1)",
                           R"("refId":"@e2","value":"x","delayMs":1.5)"}) {
    expect_answer(tab.invoke("browser_type", args),
                  "{\"ok\":false,\"error\":\"invalid args `delayMs`…", args);
  }
  expect_answer(tab.invoke("browser_wait", R"("conditionType":"ms","value":"1","timeout":-5)"),
                "{\"ok\":false,\"error\":\"invalid args `timeout`…", "wait");
  expect_answer(tab.invoke("browser_highlight", R"("refId":"e1","durationMs":0.5)"),
                "{\"ok\":false,\"error\":\"invalid args `durationMs`…", "highlight");
  // A selector that is not CSS makes the reading script throw: no answer, the time-out reply.
  EXPECT_EQ(tab.answer("browser_get_value", R"("selector":"#(")"),
            R"({"ok":false,"error":"操作超时"})");
  // A reference holding a double quote makes the attribute selector invalid: the scripts that
  // catch it answer with the engine's message.
  for (const char* command : {"browser_check", "browser_fill"}) {
    const std::string refused = tab.answer(command, R"("refId":"e\"1","checked":true,"value":"x")");
    EXPECT_EQ(field(refused, "ok"), "false") << command << " " << refused;
    EXPECT_NE(field(refused, "error").find("e\"1"), std::string::npos) << command << " " << refused;
  }
  EXPECT_EQ(tab.take_log(), "");
}

// A sign-in form that keeps what it was sent, as a site's own script would.
constexpr const char* kLogin = R"(
  <form id="f" onsubmit="localStorage.setItem('sent', this.u.value + '|' + this.p.value); return false;">
    <input id="u" name="u"><input id="p" name="p" type="password">
    <button id="go" type="submit">Sign in</button>
  </form>)";

// The main window's interface activates a profile as it starts; answers that profile's
// workspaces folder, made when missing ("" when no profile became active within 30 s).
fs::path active_workspaces(HostTab& tab) {
  for (int i = 0; i < 300; ++i) {
    const json::Value root = json::parse(tab.host().invoke("get_data_root", "{}"));
    const json::Value* folder = root.find("value");
    if (folder != nullptr && folder->is_string()) {
      const fs::path workspaces = fs::path(std::string(folder->as_string())) / "workspaces";
      fs::create_directories(workspaces);
      return workspaces;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ADD_FAILURE() << "no active profile";
  return {};
}

TEST(TesthostGtkPagesTest, SavedStatesLoginsUploadsAndTheClipboard) {
  HostTab tab;
  serve_page_text(
      tab.pages(), "/login",
      page_html("Login", std::string(kLogin) +
                             R"(<input type="file" id="pick" multiple data-velko-ref="@u1">)"));
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  // The client's profile holds against the one the window's interface activates as it starts
  // ("user-local"), whenever that start-up comes.
  ASSERT_EQ(tab.host().invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
            R"({"ok":true,"value":{"ok":true,"pendingLegacyAvailable":false}})");
  const fs::path folder = active_workspaces(tab);
  ASSERT_NE(folder.string().find("/profiles/user-1/"), std::string::npos) << folder;
  const fs::path window_own = folder.parent_path().parent_path() / "user-local";
  EXPECT_TRUE(wait_until([&] { return fs::exists(window_own); })) << tab.host().stderr_text();
  ASSERT_TRUE(tab.open("t1", "/login"));

  // A saved state comes back into the page after both were cleared.
  tab.eval("document.cookie = 'c1=v1; path=/'; localStorage.setItem('k', 'v\"1\\u2028');");
  const std::string saved = tab.answer("browser_state_save", R"("name":"site one")");
  EXPECT_EQ(field(saved, "ok"), "true") << saved;
  const std::string listed = HostTab::text_of(tab.host().invoke("browser_state_list", "{}"));
  EXPECT_NE(listed.find("site_one"), std::string::npos) << listed;
  tab.eval("document.cookie = 'c1=; max-age=0; path=/'; localStorage.clear();");
  EXPECT_EQ(tab.stored("k"), "<null>");
  const std::string loaded = tab.answer("browser_state_load", R"("name":"site one")");
  EXPECT_EQ(field(loaded, "message"), "状态已加载") << loaded;
  EXPECT_EQ(tab.stored("k"), "v\"1\u2028");
  EXPECT_EQ(field(tab.answer("browser_cookies", R"("action":"get","name":"c1")"), "value"), "v1");
  EXPECT_EQ(field(tab.answer("browser_state_delete", R"("name":"site one")"), "ok"), "true");
  EXPECT_EQ(HostTab::text_of(tab.host().invoke("browser_state_list", "{}")).find("site_one"),
            std::string::npos);

  // A saved login is filled into a page of its own origin only; its password is in no reply.
  const std::string password = "p'w\"x\\";
  std::string login =
      R"({"name":"mail","url":")" + tab.pages().url("/login") + R"(","username":"me","password":)";
  json::encode(password, login);
  login += R"(,"usernameSelector":"#u","passwordSelector":"#p","submitSelector":"#go"})";
  EXPECT_EQ(field(HostTab::text_of(tab.host().invoke("browser_auth_save", login)), "message"),
            "凭据已保存: mail");
  const std::string auths = tab.host().invoke("browser_auth_list", "{}");
  EXPECT_NE(auths.find("mail"), std::string::npos) << auths;
  EXPECT_EQ(auths.find("p'w"), std::string::npos) << auths;
  const std::string filled = tab.invoke("browser_auth_login", R"("name":"mail")");
  EXPECT_EQ(field(HostTab::text_of(filled), "message"), "已填写凭据: mail") << filled;
  EXPECT_EQ(filled.find("p'w"), std::string::npos) << filled;
  EXPECT_EQ(tab.stored("sent"), "me|" + password);
  // The same page under another host name is another origin.
  std::string other_url = tab.pages().url("/login");
  other_url.replace(other_url.find("127.0.0.1"), 9, "localhost");
  ASSERT_TRUE(tab.open("t2", "/login"));  // a second tab, then moved to the other origin
  tab.invoke("browser_navigate", R"("url":")" + other_url + "\"", "t2");
  ASSERT_TRUE(tab.loaded("t2", other_url));
  const std::string refused = tab.invoke("browser_auth_login", R"("name":"mail")", "t2");
  EXPECT_EQ(refused.find("p'w"), std::string::npos) << refused;
  EXPECT_NE(refused.find("不符"), std::string::npos) << refused;
  EXPECT_EQ(tab.stored("sent", "t2"), "<null>");
  EXPECT_EQ(field(HostTab::text_of(tab.host().invoke("browser_auth_delete", R"({"name":"mail"})")),
                  "message"),
            "已删除凭据: mail");
  EXPECT_EQ(tab.host().invoke("get_active_profile"),
            R"({"ok":true,"value":{"profileKey":"user-1"}})");

  // Uploads take workspace files only.
  const fs::path inside = folder / "a \"quoted\" 名字 😀.txt";
  std::ofstream(inside, std::ios::binary) << std::string("hello\0world", 11);
  std::string files = R"("refId":"@u1","filePaths":[)";
  json::encode(inside.string(), files);
  files += "]";
  EXPECT_EQ(tab.answer("browser_upload", files), R"({"ok":true,"message":"已上传 1 个文件"})");
  tab.eval(
      "var f = document.getElementById('pick').files[0]; f.arrayBuffer().then(function (b) {"
      " localStorage.setItem('up', f.name + '|' + f.size + '|' + new Uint8Array(b)[5]); });");
  for (int i = 0; i < 50 && tab.stored("up") == "<null>"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(tab.stored("up"), "a \"quoted\" 名字 😀.txt|11|0");
  const fs::path outside = tab.host().xdg_data_home() / "outside.txt";
  std::ofstream(outside) << "secret";
  std::string refused_files = R"("refId":"@u1","filePaths":[)";
  json::encode(outside.string(), refused_files);
  refused_files += "]";
  const std::string not_uploaded = tab.invoke("browser_upload", refused_files);
  EXPECT_EQ(not_uploaded.rfind(R"({"ok":false)", 0), 0u) << not_uploaded;

  // The clipboard is written through the page and read from the desktop, never from the page.
  EXPECT_EQ(field(tab.answer("browser_clipboard", R"("action":"write","text":"clip \"✓\"")"), "ok"),
            "true");
  EXPECT_EQ(tab.answer("browser_clipboard", R"("action":"read")"),
            R"({"ok":true,"text":"clip \"✓\""})");

  // A later switch: the window's interface starts again on the client's profile, and the tab it
  // does not own stays open.
  ASSERT_EQ(tab.host().invoke("switch_data_profile", R"({"req":{"profileKey":"user-2"}})"),
            R"({"ok":true,"value":{"ok":true,"pendingLegacyAvailable":false}})");
  EXPECT_TRUE(tab.host().wait_stderr("the window's profile is user-2\n")) << tab.host().stderr_text();
  EXPECT_EQ(tab.host().invoke("get_active_profile"),
            R"({"ok":true,"value":{"profileKey":"user-2"}})");
  EXPECT_EQ(tab.stored("sent"), "me|" + password);
}

void serve_file(LoopbackHttp& pages, const std::string& path, const fs::path& file,
                const std::string& type) {
  pages.server().Get(
      path, [text = read_text(file), type](const httplib::Request&, httplib::Response& res) {
        res.set_content(text, type);
      });
}

// Foundation's own Abide test page with its scripts and npm's jQuery: the validation listens to
// the events a fill raises, so a bad value marks the field (aria-invalid) and a good one clears
// the mark.
TEST(TesthostGtkPagesTest, AbideFormsValidateWhatTheFillPutsIn) {
  HostTab tab;
  const fs::path foundation = kPackages / "foundation-sites";
  tab.pages().server().set_mount_point("/abide", foundation / "test/visual/abide");
  serve_file(tab.pages(), "/assets/js/vendor.js", kPackages / "jquery/dist/jquery.js",
             "text/javascript");
  serve_file(tab.pages(), "/assets/js/foundation.js", foundation / "dist/js/foundation.js",
             "text/javascript");
  serve_file(tab.pages(), "/assets/css/foundation.css", foundation / "dist/css/foundation.css",
             "text/css");
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  ASSERT_TRUE(tab.open("t1", "/abide/text.html"));
  // The last form: first name, last name and email, all required.
  tab.eval(
      "var f = document.forms[document.forms.length - 1];"
      "f.elements.firstname.setAttribute('data-velko-ref', '@a1');"
      "f.elements.lastname.setAttribute('data-velko-ref', '@a2');"
      "f.elements.email.setAttribute('data-velko-ref', '@a3');");
  const auto marked = [&](const char* ref) {
    return field(tab.answer("browser_get_attr",
                            R"("attr":"aria-invalid","refId":")" + std::string(ref) + "\""),
                 "value");
  };

  const std::string summary = tab.answer(
      "browser_form_fill",
      R"("fields":[{"ref":"@a1","value":"Ada"},{"ref":"@a3","value":"not an address"}])");
  EXPECT_EQ(field(summary, "message"), "已填写 2/2 个字段") << summary;
  EXPECT_EQ(marked("@a1"), "null");
  EXPECT_EQ(marked("@a3"), "true");
  EXPECT_EQ(field(tab.answer("browser_count", R"("selector":"form .is-invalid-input")"), "count"),
            "1");
  EXPECT_EQ(field(tab.answer("browser_fill", R"("refId":"@a3","value":"ada@example.org")"), "ok"),
            "true");
  EXPECT_EQ(marked("@a3"), "null");
  EXPECT_EQ(field(tab.answer("browser_count", R"("selector":"form .is-invalid-input")"), "count"),
            "0");
  // Emptied, a required field is marked again.
  EXPECT_EQ(field(tab.answer("browser_clear", R"("refId":"@a1")"), "ok"), "true");
  EXPECT_EQ(marked("@a1"), "true");
}

// govuk-frontend's rendered component templates with its own styles and scripts.
TEST(TesthostGtkPagesTest, GovukComponentsTakeFillsChoicesTypingUploadsAndClicks) {
  HostTab tab;
  const fs::path govuk = kPackages / "govuk-frontend/dist/govuk";
  std::string body;
  for (const char* component :
       {"input", "checkboxes", "radios", "select", "textarea", "file-upload", "password-input"})
    body += read_text(govuk / "components" / component / "template-default.html");
  serve_page_text(
      tab.pages(), "/components",
      "<!doctype html><html lang=\"en\" class=\"govuk-template\"><head><meta charset=\"utf-8\">"
      "<title>Components</title><link rel=\"stylesheet\" href=\"/govuk/govuk-frontend.min.css\">"
      "</head><body class=\"govuk-template__body\"><script>document.body.className += "
      "' govuk-frontend-supported';</script>" +
          body +
          "<script type=\"module\">import { initAll } from '/govuk/govuk-frontend.min.js';"
          "initAll(); document.body.setAttribute('data-ready', '1');</script></body></html>");
  tab.pages().server().set_mount_point("/govuk", govuk);
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  ASSERT_TRUE(tab.open("t1", "/components"));
  EXPECT_EQ(
      field(tab.answer("browser_wait", R"("conditionType":"selector","value":"body[data-ready]")"),
            "ok"),
      "true");
  tab.eval(
      "[['test-name', '@g1'], ['nationality-2', '@g2'], ['example-default-2', '@g3'],"
      " ['select-1', '@g4'], ['more-detail', '@g5'], ['file-upload-1', '@g6'],"
      " ['password', '@g7']].forEach(function (p) {"
      " document.getElementById(p[0]).setAttribute('data-velko-ref', p[1]); });");

  // A text input found by its label, then filled through it.
  EXPECT_EQ(
      tab.answer("browser_find",
                 R"("label":"national insurance","action":"fill","value":"QQ 12 34 56 C")"),
      R"({"ok":true,"tag":"input","text":"","candidates":1,"ref":"@g1","message":"已执行 fill 操作"})");
  EXPECT_EQ(tab.answer("browser_get_value", R"("refId":"@g1")"),
            R"({"ok":true,"value":"QQ 12 34 56 C","tag":"input"})");
  // A check box and a radio button, a choice of the list, and typing into the text area.
  EXPECT_EQ(field(tab.answer("browser_check", R"("refId":"@g2","checked":true)"), "ok"), "true");
  EXPECT_EQ(field(tab.answer("browser_check", R"("refId":"@g3","checked":true)"), "ok"), "true");
  EXPECT_EQ(field(tab.answer("browser_select", R"("refId":"@g4","value":"3")"), "ok"), "true");
  EXPECT_EQ(field(tab.answer("browser_type", R"("refId":"@g5","value":"line\none","delayMs":1)"),
                  "message"),
            "已输入 8 字符");
  tab.eval(
      "localStorage.setItem('form', [document.getElementById('nationality-2').checked,"
      " document.querySelector('input[name=example-default]:checked').value,"
      " document.getElementById('select-1').value, document.getElementById('more-detail').value"
      "].join('|'));");
  EXPECT_EQ(tab.stored("form"), "true|no|3|line\none");

  // The password field's own toggle shows what the fill put in. A click raises two click events
  // (the element's own and a dispatched one), so the toggle turns twice; one dispatched click
  // turns it once.
  EXPECT_EQ(field(tab.answer("browser_fill", R"("refId":"@g7","value":"hunter2")"), "ok"), "true");
  const auto password_type = [&] {
    return field(tab.answer("browser_get_attr", R"("attr":"type","refId":"@g7")"), "value");
  };
  EXPECT_EQ(password_type(), "password");
  tab.eval(
      "document.querySelector('.govuk-js-password-input-toggle')"
      ".setAttribute('data-velko-ref', '@g8');");
  EXPECT_EQ(field(tab.answer("browser_click", R"("refId":"@g8")"), "ok"), "true");
  EXPECT_EQ(password_type(), "password");
  EXPECT_EQ(field(tab.answer("browser_dispatch", R"("refId":"@g8","eventType":"click")"), "ok"),
            "true");
  EXPECT_EQ(password_type(), "text");
  EXPECT_EQ(tab.answer("browser_get_value", R"("refId":"@g7")"),
            R"({"ok":true,"value":"hunter2","tag":"input"})");

  // A workspace file into the component's file input.
  const fs::path folder = active_workspaces(tab);
  ASSERT_FALSE(folder.empty());
  std::ofstream(folder / "report.csv") << "a,b\n1,2\n";
  std::string files = R"("refId":"@g6","filePaths":[)";
  json::encode((folder / "report.csv").string(), files);
  EXPECT_EQ(tab.answer("browser_upload", files + "]"),
            R"({"ok":true,"message":"已上传 1 个文件"})");
  tab.eval(
      "var f = document.getElementById('file-upload-1').files;"
      "localStorage.setItem('files', f.length + '|' + f[0].name + '|' + f[0].size);");
  EXPECT_EQ(tab.stored("files"), "1|report.csv|8");
}

// npm's React from its CommonJS files, each wrapped so a tiny loader can require it.
void serve_react(LoopbackHttp& pages) {
  const std::vector<std::pair<std::string, fs::path>> modules = {
      {"scheduler", kPackages / "scheduler/cjs/scheduler.production.js"},
      {"react", kPackages / "react/cjs/react.production.js"},
      {"react-dom", kPackages / "react-dom/cjs/react-dom.production.js"},
      {"react-dom/client", kPackages / "react-dom/cjs/react-dom-client.production.js"},
  };
  std::string loader =
      "var defs = {}, made = {};"
      "function define(name, body) { defs[name] = body; }"
      "function require(name) { if (!made[name]) { var m = { exports: {} }; made[name] = m;"
      " defs[name](m, m.exports, require); } return made[name].exports; }";
  for (const auto& [name, file] : modules)
    loader += "\ndefine('" + name + "', function (module, exports, require) {\n" + read_text(file) +
              "\n});";
  pages.server().Get("/react.js", [loader](const httplib::Request&, httplib::Response& res) {
    res.set_content(loader, "text/javascript");
  });
}

// A controlled input of React keeps what the fill and typing put in: its change handler (which
// upper-cases) hears each of them, so React's state, not only the field, holds the text.
TEST(TesthostGtkPagesTest, ReactControlledInputsKeepFilledAndTypedValues) {
  HostTab tab;
  serve_react(tab.pages());
  serve_page_text(tab.pages(), "/react",
                  page_html("React", R"(<div id="root"></div><script src="/react.js"></script>
<script>
  var React = require('react');
  function Field() {
    var state = React.useState('');
    return React.createElement('div', null,
      React.createElement('input', { id: 'ctl', 'data-velko-ref': '@r1', value: state[0],
        onChange: function (e) { state[1](e.target.value.toUpperCase()); } }),
      React.createElement('p', { id: 'echo' }, 'state:' + state[0]));
  }
  require('react-dom/client').createRoot(document.getElementById('root'))
    .render(React.createElement(Field));
</script>)"));
  ASSERT_TRUE(tab.started()) << tab.host().first_line();
  ASSERT_TRUE(tab.open("t1", "/react"));
  ASSERT_EQ(field(tab.answer("browser_wait", R"("conditionType":"selector","value":"#ctl")"), "ok"),
            "true");
  const auto shown = [&] {
    return tab.answer("browser_get_value", R"("refId":"@r1")") + " " +
           field(tab.answer("browser_get_html", R"("selector":"#root div")"), "html");
  };

  EXPECT_EQ(field(tab.answer("browser_fill", R"("refId":"@r1","value":"abc")"), "ok"), "true");
  EXPECT_EQ(shown(),
            R"({"ok":true,"value":"ABC","tag":"input"} )"
            R"(<input id="ctl" data-velko-ref="@r1" value="ABC"><p id="echo">state:ABC</p>)");
  EXPECT_EQ(
      field(tab.answer("browser_form_fill", R"("fields":[{"ref":"@r1","value":"x y"}])"), "filled"),
      "1");
  EXPECT_EQ(field(tab.answer("browser_get_html", R"("selector":"#root div")"), "html"),
            R"(<input id="ctl" data-velko-ref="@r1" value="X Y"><p id="echo">state:X Y</p>)");
  for (const char* typing :
       {R"("refId":"@r1","value":"z")", R"("refId":"@r1","value":"q","delayMs":1)"})
    EXPECT_EQ(field(tab.answer("browser_type", typing), "ok"), "true") << typing;
  EXPECT_EQ(field(tab.answer("browser_get_html", R"("selector":"#root div")"), "html"),
            R"(<input id="ctl" data-velko-ref="@r1" value="X YZQ"><p id="echo">state:X YZQ</p>)");
}

}  // namespace
}  // namespace tallow::testing
