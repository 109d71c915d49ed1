// Every page script, filled with hostile text, is still valid script whose literals hold exactly
// the text given (checked by node), and the literal escaping follows its table.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include "base/process.h"
#include "browser/page_scripts.h"
#include "browser/script_literal.h"
#include "json/codec.h"
#include "support/build_paths.h"
#include "support/temp_files.h"

namespace tallow::browser {
namespace {

// Holds both quotes, backslashes, line breaks, U+2028 and U+2029 as real characters, a closing
// script tag and a piece that would end a literal and run a call. Near its end a backslash stands
// before a quote: if only the quote were escaped, the text's own backslash would pair with the
// added one and the quote would end the literal.
const std::string kHostile =
    "a'b\"c\\d\ne\rf\tg\u2028h\u2029i</script><!--'); alert(1); ('`${x}`\\'\\\\";

// Waits at most 60 seconds. A script that fails shows only in the result, so callers must check
// success().
base::ProcessResult node(const std::vector<std::string>& args) {
  base::ProcessOptions o;
  o.argv = {"node"};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.inherit_env = true;
  o.timeout = std::chrono::seconds(60);
  return base::run_process(o);
}

TEST(ScriptLiteralTest, EscapesInItsOrder) {
  // The first case fixes the order: quote, backslash, n must become five characters. Were the
  // quote escaped before the backslash, the backslash just added would be doubled and the quote
  // left bare. Double quotes stay, since the literals are single quoted. The NUL case gives its
  // length, 6, because the string would otherwise end at the NUL. U+2027 shares its first two
  // bytes with U+2028 and must come through untouched, as must the cut-off \xE2.
  const std::pair<std::string, std::string> cases[] = {
      {"'\\n", "\\'\\\\n"},
      {"a\nb\rc", "a\\nb\\rc"},
      {"say \"hi\"", "say \"hi\""},
      {"", ""},
      {"\t\u2028\u2029", "\\t\\u2028\\u2029"},
      {std::string("nul\0x\b", 6), std::string("nul\0x\b", 6)},
      {"\xE2\x80\xA7 \xE2", "\xE2\x80\xA7 \xE2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(escape_js_string_literal(in), out) << in;
  EXPECT_EQ(single_quoted("it's"), "'it\\'s'");
}

TEST(ScriptLiteralTest, ALiteralReadsBackAsTheSameText) {
  testing::TempFiles files;
  const std::string texts[] = {kHostile, "'\\n", "\u2028\u2029", "plain", "\\\\'\\'"};
  std::string script = "const got = [";
  for (const std::string& t : texts) script += single_quoted(t) + ",";
  script += "];\nprocess.stdout.write(JSON.stringify(got));\n";
  const auto result = node({files.write("literal.js", script).string()});
  ASSERT_TRUE(result.success()) << result.stderr_data;
  std::string expected = "[";
  for (const std::string& t : texts) {
    std::string j;
    json::encode(t, j);
    // JSON.stringify leaves U+2028 and U+2029 raw, as our writer may escape them.
    expected += j + ",";
  }
  expected.back() = ']';
  // More than the two characters of an empty array, so there is something to compare. Both texts
  // go in below as script source, and string literals may hold raw U+2028 and U+2029 since ES2019.
  EXPECT_EQ(result.stdout_data.size() > 2, true);
  // Compare through node's own reading of our JSON text, so escape forms cannot differ.
  const auto check = node({"-e", "const a=" + expected + ";const b=" + result.stdout_data +
                                     ";process.exit(JSON.stringify(a)===JSON.stringify(b)?0:1)"});
  EXPECT_TRUE(check.success()) << result.stdout_data;
}

TEST(PageScriptsTest, EveryTemplateFilledWithHostileTextIsValidScript) {
  testing::TempFiles files;
  const std::string tab = "tab-1";
  const std::optional<std::string> ref = kHostile;
  // Each name also becomes a file name below, so names must differ, or two scripts would share one
  // file.
  std::vector<std::pair<std::string, std::string>> scripts = {
      {"init_page", tab_init_page_script()},
      {"init_bridge", tab_init_bridge_script()},
      {"snapshot", snapshot_script(tab, 200)},
      {"screenshot", screenshot_script(tab, true)},
      {"text", text_script(tab)},
      {"cookies_all", cookies_get_all_script(tab)},
      {"cookies_get", cookies_get_script(tab, kHostile)},
      {"cookies_set", cookies_set_script(tab, kHostile, kHostile + "=" + kHostile)},
      {"cookies_delete", cookies_delete_script(tab, kHostile, kHostile, "; domain=" + kHostile)},
      {"count", count_script(tab, kHostile)},
      {"focus", focus_script(tab, ref, ref)},
      {"focus_none", focus_script(tab, std::nullopt, std::nullopt)},
      {"info", element_info_script(tab, std::nullopt, ref)},
  };
  for (const char* action : {"get_all", "get", "set", "delete", "clear"}) {
    scripts.emplace_back(std::string("storage_") + action,
                         storage_script(tab, "localStorage", action, kHostile, kHostile));
  }
  for (const char* action : {"capture", "get", "clear"}) {
    // One call gives two scripts. They are compiled separately, so each part must be a whole
    // script by itself.
    const PageScript s = console_script(tab, action, "0123abcd");
    scripts.emplace_back(std::string("console_page_") + action, s.page_part);
    scripts.emplace_back(std::string("console_bridge_") + action, s.bridge_part);
  }
  for (const char* action : {"dismiss", "accept", "restore"}) {
    const PageScript s = dialog_script(tab, action, kHostile, "0123abcd");
    scripts.emplace_back(std::string("dialog_page_") + action, s.page_part);
    scripts.emplace_back(std::string("dialog_bridge_") + action, s.bridge_part);
  }
  // The page interaction scripts, with every text and reference hostile.
  const std::vector<std::pair<std::string, std::string>> interaction = {
      {"action", element_action_script(tab, R"({"key":"a'b\u2028","modifiers":["Shift"],)"
                                            R"("ref":"x\"y","type":"press_key"})")},
      {"check", check_script(tab, kHostile, true)},
      {"uncheck", check_script(tab, kHostile, false)},
      {"type", type_script(tab, kHostile, kHostile, 50)},
      {"set_value", set_value_script(tab, kHostile, kHostile)},
      {"get_value", get_value_script(tab, ref, ref)},
      {"get_value_focused", get_value_script(tab, std::nullopt, std::nullopt)},
      {"get_attr", get_attr_script(tab, kHostile, std::nullopt, ref)},
      {"dispatch", dispatch_script(tab, kHostile, kHostile, kHostile)},
      {"dispatch_plain", dispatch_script(tab, kHostile, kHostile, std::nullopt)},
      {"dblclick", dblclick_script(tab, std::nullopt, ref)},
      {"drag", drag_script(tab, kHostile, kHostile)},
      {"scroll_into_view", scroll_into_view_script(tab, kHostile)},
      {"highlight", highlight_script(tab, kHostile, 0)},
      {"page_info", page_info_script(tab)},
      {"push_state_page", push_state_script(tab, kHostile, "0123abcd").page_part},
      {"push_state_bridge", push_state_script(tab, kHostile, "0123abcd").bridge_part},
      {"clear", clear_script(tab, kHostile)},
      {"key_hold", key_hold_script(tab, kHostile, ref)},
      {"key_release", key_release_script(tab, kHostile)},
      {"tap", tap_script(tab, kHostile, 10, 20.5)},
      {"tap_centre", tap_script(tab, kHostile, std::nullopt, 3)},
      {"select_all", select_all_script(tab, ref)},
      {"mouse", mouse_script(tab, kHostile, 1e300, -0.000001, 2, 0.5, 1e22)},
      {"clipboard_write", clipboard_write_script(tab, kHostile)},
      {"multiselect", multiselect_script(tab, kHostile, R"(["a'b","c\"d","\u2028"])")},
      {"add_style", add_style_script(tab, kHostile, kHostile)},
      {"get_html", get_html_script(tab, std::nullopt, std::nullopt)},
      {"find", find_script(tab, {kHostile, kHostile, kHostile, kHostile, kHostile, kHostile,
                                 kHostile, kHostile, kHostile})},
      {"upload",
       upload_script(tab, kHostile + "名", R"([{"data":"aGk=","name":"a'b\u2028名😀\\"}])")},
      {"state_save", state_save_script(tab)},
      {"state_load", state_load_script(tab, {kHostile, kHostile, kHostile, kHostile})},
      {"auth_login", auth_login_script(tab, {kHostile, kHostile, kHostile, kHostile, kHostile,
                                             kHostile, kHostile})},
      {"wait", wait_script(tab, R"({"ms":null,"type":"a'b","value":"\u2028"})", 5000)},
  };
  for (const auto& [name, script] : interaction) {
    // Any name with this prefix fails, not just the listed ones. kHostile does not contain the
    // prefix, so a hit cannot come from the hostile text.
    EXPECT_EQ(script.find("__velko_"), std::string::npos) << name;
    scripts.emplace_back(name, script);
  }
  // The upload's script is ASCII, its other characters escaped.
  const std::string& upload =
      std::find_if(interaction.begin(), interaction.end(), [](const auto& named) {
        return named.first == "upload";
      })->second;
  // Without the cast, a signed char of 0x80 or more would be negative and pass as less than 0x80.
  EXPECT_TRUE(std::all_of(upload.begin(), upload.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_NE(upload.find(R"(a'b\u2028\u540d\ud83d\ude00\\)"), std::string::npos);
  // The overlay page's script too.
  const std::string& html = menu_overlay_html();
  // 8 is the length of the opening tag, so open is the first character after it. The page must
  // write that tag without attributes.
  const auto open = html.find("<script>") + 8;
  scripts.emplace_back("overlay", html.substr(open, html.find("</script>") - open));
  // One node process compiles every script (what --check does for one file) and names failures.
  std::string checker = "const vm = require('vm'); const fs = require('fs'); let bad = [];\n";
  for (const auto& [name, script] : scripts) {
    SCOPED_TRACE(name);
    // These names are searched for in every script, because a placeholder left over can still
    // compile as a plain identifier and slip past node.
    for (const char* placeholder :
         {"__velko_tab_id__",       "__velko_max_elements__",  "__velko_full_page__",
          "__velko_name__",         "__velko_cookie__",        "__velko_key__",
          "__velko_value__",        "__velko_selector__",      "__velko_ref__",
          "__velko_text__",         "__velko_attr__",          "__velko_body__",
          "__velko_store__",        "__velko_path__",          "__velko_domain__",
          "__velko_send__",         "__velko_send_function__", "__velko_send_name__",
          "__velko_send_command__", "__velko_send_key__",      "__velko_store_name__",
          "__velko_prefix__"})
      EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
    // The path and the name go unescaped into single-quoted text in the checker, so names must
    // hold no quote or backslash.
    const std::string path = files.write(name + ".js", script).string();
    // vm.Script compiles without running, so the page's globals are not needed and no call in the
    // scripts takes place. Each script has its own try, so one error does not hide the next.
    checker += "try { new vm.Script(fs.readFileSync('" + path + "', 'utf8'), { filename: '" + name +
               "' }); } catch (e) { bad.push('" + name + ": ' + e.message); }\n";
  }
  checker += "if (bad.length) { console.error(bad.join('\\n')); process.exit(1); }\n";
  const auto result = node({files.write("check.js", checker).string()});
  EXPECT_TRUE(result.success()) << result.stderr_data;
}

// The checked-in script files themselves, before any filling: each is a script, or the body of a
// function (the parts that are pieced together), with its placeholders standing as names. A
// broken file among them must be named, so the check cannot pass by reading nothing.
TEST(PageScriptsTest, NumbersAndReferencesAsTheScriptsTakeThem) {
  // The digits are plain whatever the size, where script's own String(1e21) gives "1e+21".
  const std::pair<double, std::string> numbers[] = {
      {100.0, "100"},         {20.5, "20.5"}, {-3, "-3"}, {1e21, "1000000000000000000000"},
      {0.000001, "0.000001"}, {0.1, "0.1"}};
  for (const auto& [n, text] : numbers) EXPECT_EQ(plain_number(n), text) << text;
  // Every leading @ goes, not just one: "@@e12" becomes "e12". An @ further in stays, as in "e@1",
  // and "@" alone leaves an empty reference.
  const std::pair<std::string, std::string> refs[] = {
      {"e12", "e12"}, {"@e12", "e12"}, {"@@e12", "e12"}, {"@", ""}, {"", ""}, {"e@1", "e@1"}};
  for (const auto& [ref, bare] : refs) EXPECT_EQ(bare_ref(ref), bare) << ref;
}

TEST(PageScriptsTest, EverySourceFileParses) {
  testing::TempFiles files;
  std::vector<std::string> sources;
  // The tab pages' scripts and the window bridge's.
  for (const char* folder : {"resources/page_scripts", "resources/bridge_scripts"})
    for (const auto& entry :
         std::filesystem::directory_iterator(tallow::testing::source_dir() / folder))
      if (entry.path().extension() == ".js") sources.push_back(entry.path().string());
  // Empty folders or a filter that matches nothing would otherwise pass with no file read.
  ASSERT_GT(sources.size(), 20u);
  // The wrapper lets a function body parse, where a bare return at top level would be an error.
  // The line break before the closing brace matters for a file that ends in a // comment, which
  // would otherwise swallow the brace.
  const std::string checker = R"JS(const vm = require('vm'); const fs = require('fs'); let bad = [];
for (const file of process.argv.slice(1)) {
  const text = fs.readFileSync(file, 'utf8');
  try { new vm.Script('(async function () {\n' + text + '\n})', { filename: file }); }
  catch (e) { bad.push(file + ': ' + e.message); }
}
if (bad.length) { console.error(bad.join('\n')); process.exit(1); }
)JS";
  const std::string check = files.write("check_sources.js", checker).string();
  std::vector<std::string> args = {check};
  args.insert(args.end(), sources.begin(), sources.end());
  const auto result = node(args);
  EXPECT_TRUE(result.success()) << result.stderr_data;

  // The same list plus one file with an unclosed function: the run must now fail and name that
  // file, which shows that the checker reads what it is given.
  args.push_back(files.write("broken.js", "var send = function (text) {\n").string());
  const auto broken = node(args);
  EXPECT_FALSE(broken.success());
  EXPECT_NE(broken.stderr_data.find("broken.js"), std::string::npos) << broken.stderr_data;
}

}  // namespace
}  // namespace tallow::browser
