/*
 * Tests the path from a URL to readable text in two layers. The convert tests pass HTML straight
 * to convert_page, while the fixture runs web_fetch against a loopback server so that limits,
 * redirects, character sets and failures come into play. Two further tests run over HTML documents
 * installed on the machine: one compares two ways of stripping noise from the same tree, the other
 * compares titles and texts with a Node script. Both skip when there are no such documents.
 */
#include "web/web_fetch.h"
#include "support/build_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/process.h"
#include "base/unicode.h"
#include "json/reader.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"
#include "web/page_text.h"

namespace tallow::web {
namespace {

using testing::LoopbackHttp;

std::string page(const std::string& body, const std::string& head = "") {
  return "<!DOCTYPE html><html><head>" + head + "</head><body>" + body + "</body></html>";
}

TEST(WebFetchConvertTest, TitleAndReadableText) {
  struct Case {
    std::string html, title, text;
  };
  // The title is trimmed at its ends but keeps inner double spaces. Inline elements such as b also
  // split lines, and the four line feeds in pre shrink to one blank line. For nested svg elements
  // the cut ends at the first closing tag, so the text "after" survives. A tag that merely begins
  // with "script" is kept, and input without markup passes through unchanged.
  const Case cases[] = {
      {page("<p>a</p>", "<title> \n two  words\n </title>"), "two  words", "a"},
      {page("<p>one <b>bold</b> two</p>"), "", "one\nbold\ntwo"},
      {page("word<br>next"), "", "word\nnext"},
      {page("<pre>a\n\n\n\nb</pre>"), "", "a\n\nb"},
      {page("<script>var x = '<p>';</script><style>p{}</style><noscript>n</noscript>t"), "", "t"},
      {page("<svg><svg><text>in</text></svg><text>after</text></svg>tail"), "", "after\ntail"},
      {page("<scripted>kept</scripted>"), "", "kept"},
      {page("<script>only()</script>"), "", ""},
      {page("&lt;tag&gt; &amp; &nbsp;x"), "", "<tag> & \u00A0x"},
      {"{\"json\": true}", "", "{\"json\": true}"},
  };
  for (const Case& c : cases) {
    const WebFetchReply r = convert_page("u", c.html, 50000);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.title, c.title) << c.html;
    EXPECT_EQ(r.text, c.text) << c.html;
    // The count is in code points, not bytes: a no-break space takes two bytes in UTF-8 but counts
    // once.
    EXPECT_EQ(r.char_count, base::code_point_count(c.text));
  }
}

TEST(WebFetchConvertTest, CutsOnCodePointsAfterTheWholePage) {
  // Fourteen characters of three bytes each, so a limit applied to bytes would cut far earlier
  // than the tenth character.
  const std::string chinese = page("<p>一二三四五六七八九十十一十二</p>");
  WebFetchReply r = convert_page("u", chinese, 10);
  EXPECT_EQ(r.text, "一二三四五六七八九十\n\n[内容已截断，原文共 14 字符]");
  // The count describes the whole text, not the ten characters that were kept.
  EXPECT_EQ(r.char_count, 14u);
  // A limit equal to the length cuts nothing and adds no notice; a limit of 0 leaves the notice
  // alone.
  r = convert_page("u", chinese, 14);
  EXPECT_EQ(r.text, "一二三四五六七八九十十一十二");
  r = convert_page("u", chinese, 0);
  EXPECT_EQ(r.text, "\n\n[内容已截断，原文共 14 字符]");
}

class WebFetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(page("<h1>Hello</h1><p>world</p>", "<title>T</title>"), "text/html");
    });
    s.Get("/gbk", [](const httplib::Request& req, httplib::Response& res) {
      // The body bytes are the same either way; only the charset label in the header changes,
      // which decides whether they decode as GBK.
      const std::string type = req.has_param("label") ? "text/html; charset=gbk" : "text/html";
      res.set_content(page("\xC4\xE3\xBA\xC3"), type);
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/odd", [](const httplib::Request&, httplib::Response& res) { res.status = 599; });
    s.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      // Declares 3 * 1048576 bytes, which is the 3.0MB named in the expected error. The provider
      // ignores the requested length, and 4096 divides the total evenly into 768 writes.
      res.set_content_provider(3145728, "text/html",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 return sink.write(std::string(4096, 'x').data(), 4096);
                               });
    });
    s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // The provider never calls done, so the reply has neither a declared length nor an end. The
      // size limit has to act on the bytes as they arrive.
      res.set_chunked_content_provider("text/html", [](std::size_t, httplib::DataSink& sink) {
        return sink.write(std::string(65536, 'y').data(), 65536);
      });
    });
    s.Get("/captcha", [](const httplib::Request&, httplib::Response& res) {
      // The word stands only inside a script, which conversion removes, so the check must look at
      // the page before that text is lost.
      res.set_content(page("<script>var k='CAPTCHA'</script>"), "text/html");
    });
    s.Get("/blank", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(" \n\t ", "text/html");
    });
    s.Get("/private", [](const httplib::Request&, httplib::Response& res) {
      // The first address is permitted and only the redirect target is private, so the check has
      // to be repeated for the target.
      res.set_redirect("http://192.168.0.10/admin");
    });
  }
  testing::ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  LoopbackHttp server_;
};

TEST_F(WebFetchTest, FetchesAndConverts) {
  const std::string url = server_.url("/page");
  WebFetchReply r = web_fetch("  " + url + "\n", std::nullopt);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.url, url);
  EXPECT_EQ(r.title, "T");
  EXPECT_EQ(r.text, "Hello\nworld");
  // charCount is 5 + 1 + 5, with the line feed between the two blocks counted.
  EXPECT_EQ(json::to_text(r), R"({"ok":true,"url":")" + url +
                                  R"(","title":"T","text":"Hello\nworld","charCount":11})");
  // An upper-case scheme and an ordinary anchor are both accepted; the failure table shows that
  // only fragments used as routes are refused.
  EXPECT_TRUE(web_fetch("HTTP" + url.substr(4) + "#anchor", std::nullopt).ok);
  EXPECT_EQ(web_fetch(server_.url("/gbk?label=1"), std::nullopt).text, "你好");
  // Without the label the bytes are read as UTF-8. C4 lacks its continuation byte, E3 BA is one
  // cut-off sequence, and C3 is followed by markup, so three replacement characters result.
  EXPECT_EQ(web_fetch(server_.url("/gbk"), std::nullopt).text,
            "\uFFFD\uFFFD\uFFFD");  // C4 | E3 BA | C3
}

TEST_F(WebFetchTest, EveryFailureIsAReply) {
  const std::string spa =
      "spa_fragment_unsupported: URL 使用浏览器片段路由，静态 HTTP 抓取无法执行该页面；请改用 "
      "browser 工具或公开静态/API 来源。";
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "URL 不能为空"},
      {"ftp://x/", "仅支持 HTTP/HTTPS 协议"},
      {server_.url("/page#/route"), spa},
      {server_.url("/page#!/route"), spa},
      {server_.url("/missing"), "HTTP 404 Not Found"},
      {server_.url("/odd"), "HTTP 599 <unknown status code>"},
      {server_.url("/huge"), "响应体过大（3.0MB），超过 2MB 上限"},
      {server_.url("/endless"), "响应体过大（2.0MB），超过 2MB 上限"},
      {server_.url("/captcha"), "触发人机验证（CAPTCHA），无法抓取"},
      {server_.url("/private"), "不允许访问本机或内网地址: 192.168.0.10"},
      {"http://10.0.0.7/", "不允许访问本机或内网地址: 10.0.0.7"},
  };
  for (const auto& [url, error] : cases) {
    const WebFetchReply r = web_fetch(url, std::nullopt);
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.error, error) << url;
    // A failed reply carries no partial page, not even for a body that was cut off at the size
    // limit.
    EXPECT_TRUE(r.title.empty() && r.text.empty() && r.char_count == 0);
  }
  const WebFetchReply blank = web_fetch(server_.url("/blank"), std::nullopt);
  EXPECT_TRUE(blank.error->starts_with("网页返回空内容。可能原因：\n1. URL 指向下载文件"));
  EXPECT_TRUE(web_fetch("http://127.0.0.1:1/", std::nullopt).error->starts_with("网络请求失败: "));
  // Overrides the fixture's permission until the end of this test, so the page that other tests
  // fetch is now refused.
  testing::ScopedEnv off("TALLOWMERE_ALLOW_LOOPBACK_FETCH", nullptr);
  EXPECT_EQ(web_fetch(server_.url("/page"), std::nullopt).error,
            "不允许访问本机或内网地址: 127.0.0.1");
}

// Calls `f` with each of Debian's own HTML documents (valid UTF-8, 2 MB at most) in path order
// until it answers false.
template <class F>
void for_debian_html(F&& f) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // The error_code forms keep a missing or unreadable folder from throwing; the walk simply ends,
  // and callers may see no files at all.
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".html") files.push_back(it->path());
  }
  // Directory iteration has no specified order. Sorting makes the choice repeatable for a caller
  // that stops early.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    std::string text = testing::read_file(path);
    // Files that fail the filter are skipped without calling f, so they do not count towards a
    // caller's quota.
    if (!base::is_valid_utf8(text) || text.size() > 2 * 1048576) continue;
    if (!f(path, std::move(text))) return;
  }
}

// The text is read from the page's tree in one walk where the second parse would read the same;
// pages that could read otherwise (markup in comments, attributes and raw texts, cut elements
// nested in their own kind, CR, text in table rows, ...) must still come out as that parse has it.
TEST(WebFetchConvertTest, TheWalkReadsWhatTheSecondParseReads) {
  // Each row aims at a place where removing elements from text and walking a tree could part ways,
  // such as a script tag inside a comment, an attribute or a style element, or text that the
  // parser moves out of a table.
  const std::string cases[] = {
      page("a<script>x</script>b <style>p{}</style> c<noscript>n</noscript>d<svg></svg>e"),
      page("<p>x</p><!--<script>--><p>y</p><script>z</script>w"),
      page("<div title=\"<svg>\">a</div><svg></svg>b</svg>c"),
      page("<div data-x='</script>'><script>a</script>b</div>"),
      page("<noscript><noscript>a</noscript>b</noscript>c"),
      page("<script><!--<script></script>--></script>after"),
      page("<style>a<script>b</style>c<script>d</script>e"),
      page("<style>a{background:url('data:image/svg+xml,<svg></svg>')}</style>b"),
      page("<xmp><script></xmp>x</script>y<iframe>a<svg>b</iframe>c</svg>d"),
      page("<div><plaintext>a<b>c</b>"),
      page("<div>a</div>&#13;b&#13;&#10;c\r\nd"),
      page("&#xFEFF;x<p>&#xFEFF;y</p>"),
      page("<x<script>y>z</x<script>w<p <script>=1>a</p>b</script>c"),
      page("<svg-icon>a</svg-icon>b<svg>c</svg>d<script-x>e</script-x>f<scripted>g</scripted>"),
      page("<table>x<tr><td>y</td>z</tr></table><template><td>a</td>b</template>"),
      page("<math><![CDATA[a<b]]>c<mi>d</mi></math><svg><script>s</script><style>t</style></svg>"),
      page("<pre>\n\nx</pre><textarea>\n\ny</textarea><title>t&lt;</title>"),
      "<p>quirks<table><tr><td>y</td></tr></table>z</p>",
      page("<a><table><a>x</a></table></a><b>1<p>2</b>3</p>"),
      page("&nbsp;&amp;&lt;&gt;\xC2\xA0<p>a<!--c-->b</p>"),
      page("<svg><foreignObject><p>in</p></foreignObject></svg>out<math><mi>m</mi></math>"),
      page("<select><option>a<script>x</script>b</option></select><ul><li>c<li>d</ul>"),
  };
  for (const std::string& html : cases) {
    const web::HtmlTree tree = web::HtmlTree::parse_document(html);
    // Compares the two functions with each other, so this line alone would miss a mistake that
    // both share.
    EXPECT_EQ(strip_html_noise(tree), strip_html_noise_by_reparse(tree)) << html;
  }
  // Pins one row to a literal result. Removed elements leave no separator behind, so a and b join,
  // while the spaces on both sides of the style element survive as two.
  EXPECT_EQ(convert_page("u", cases[0], 50000).text, "ab  cde");

  std::size_t compared = 0;
  for_debian_html([&](const std::filesystem::path& path, std::string text) {
    const web::HtmlTree tree = web::HtmlTree::parse_document(text);
    EXPECT_EQ(strip_html_noise(tree), strip_html_noise_by_reparse(tree)) << path;
    ++compared;
    return true;
  });
  // The table above has already been checked by now; the skip only reports that the comparison
  // over installed files did not happen.
  if (compared == 0) GTEST_SKIP() << "no HTML documentation on this machine";
}

// Debian's own HTML documentation, which nobody here wrote, converted by us and by an oracle on
// the parse5 parser.
TEST(WebFetchOracleTest, DebianDocumentationMatchesTheParse5Oracle) {
  const std::filesystem::path oracle =
      tallow::testing::source_dir() / "tests/web_oracle/readable_text.mjs";
  if (!std::filesystem::exists(tallow::testing::source_dir() /
                               "tests/web_oracle/node_modules/parse5"))
    GTEST_SKIP() << "parse5 is not installed (scripts/install-deps.sh)";
  // Filled in step with texts, so the same index names a path and its content.
  std::vector<std::filesystem::path> used;
  std::vector<std::string> texts;
  for_debian_html([&](const std::filesystem::path& f, std::string text) {
    texts.push_back(std::move(text));
    used.push_back(f);
    // Tested after the push, so the sixtieth document is kept and then ends the walk.
    return used.size() < 60;
  });
  if (used.empty()) GTEST_SKIP() << "no HTML documentation on this machine";
  std::string list = "[";
  for (const auto& p : used) {
    std::string j;
    json::encode(p.string(), j);
    list += j + ",";
  }
  // Replaces the last comma with the closing bracket. This needs at least one path, which the skip
  // above guarantees; with none it would overwrite the opening bracket.
  list.back() = ']';
  base::ProcessOptions o;
  o.argv = {"node", oracle.string()};
  o.inherit_env = true;
  // The script receives paths, not contents, and answers for the whole list in one run, so the
  // timeout covers all documents together.
  o.stdin_data = list;
  o.timeout = std::chrono::seconds(120);
  const base::ProcessResult result = base::run_process(o);
  ASSERT_TRUE(result.success()) << result.stderr_data;
  const json::Value expected = json::parse(result.stdout_data);
  // Must be fatal, because the loop below indexes the answers by position in used.
  ASSERT_EQ(expected.as_array().size(), used.size());
  for (std::size_t i = 0; i < used.size(); ++i) {
    SCOPED_TRACE(used[i].string());
    // The limit lies far above what a page of at most 2 MB yields, so no truncation notice can
    // disturb the comparison.
    const WebFetchReply ours = convert_page("u", texts[i], 50000000);
    const json::Value& want = expected.as_array()[i];
    EXPECT_EQ(ours.title, want.find("title")->as_string());
    EXPECT_EQ(ours.text, want.find("text")->as_string());
  }
}

}  // namespace
}  // namespace tallow::web
