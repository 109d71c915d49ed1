/*
 * Runs the check_for_update command against a loopback server and compares both the request it
 * sends and the text it returns. The fixture's handler saves each request in seen and replies with
 * the current answer and status, so a test sets those two first, calls check(), then inspects
 * seen. One test follows successful exchanges; the other walks tables of bad envelopes and bad
 * base addresses.
 */
#include "updates/update_check.h"

#include <gtest/gtest.h>

#include "updater_fixture.h"

namespace tallow::updates {
namespace {

struct UpdateCheckTest : UpdaterFixture {
  std::string answer = R"({"code":0,"data":{"hasUpdate":false}})";
  int status = 200;
  httplib::Request seen;

  UpdateCheckTest() {
    server.server().Post("/base/api/v1/version/check",
                         [this](const httplib::Request& req, httplib::Response& res) {
                           seen = req;
                           res.status = status;
                           res.set_content(answer, "application/json");
                         });
  }
  // base is JSON text with its own quotes: an empty C++ string selects the loopback server, while
  // a quoted empty string sends an empty serverBase. extra is pasted after deviceId, so it has to
  // start with a comma.
  std::string check(const std::string& extra = "", const std::string& base = std::string()) {
    const std::string b = base.empty() ? json::to_text(server.url("/base")) : base;
    return call("check_for_update", R"({"req":{"serverBase":)" + b +
                                        R"(,"platform":"desktop-linux-x64","currentVersion":"1.0",)"
                                        R"("deviceId":"dev-1")" +
                                        extra + "}}");
  }
};

TEST_F(UpdateCheckTest, SendsTheRequestAndUnwrapsTheEnvelope) {
  // Blanks and trailing slashes are cut from the base before the path is added. The token is not
  // trimmed, so " tok" gives two spaces after Bearer.
  EXPECT_EQ(check(R"(,"accessToken":" tok","channel":"","tags":[])",
                  json::to_text("  " + server.url("/base") + "///  ")),
            R"({"hasUpdate":false})");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(seen.get_header_value("Authorization"), "Bearer  tok");
  EXPECT_EQ(seen.body, R"({"platform":"desktop-linux-x64","currentVersion":"1.0",)"
                       R"("deviceId":"dev-1","channel":"","tags":[]})");
  // A blank token sends no Authorization header and a null channel is left out, whereas the empty
  // channel and tags above were sent.
  check(R"(,"accessToken":"   ","channel":null)");
  EXPECT_FALSE(seen.has_header("Authorization"));
  EXPECT_EQ(seen.body,
            R"({"platform":"desktop-linux-x64","currentVersion":"1.0","deviceId":"dev-1"})");

  // The unknown keys extra and x are dropped from the reply; the signature is kept under its
  // download URL.
  answer = R"({"code":0,"extra":1,"data":{"hasUpdate":true,"latestVersion":"2.0","x":1,)"
           R"("downloadUrl":"https://h/a.tar.gz","fileSize":10,"fileSignature":"c2ln"}})";
  EXPECT_EQ(check(),
            R"({"hasUpdate":true,"latestVersion":"2.0","downloadUrl":"https://h/a.tar.gz",)"
            R"("fileSize":10,"fileSignature":"c2ln"})");
  EXPECT_EQ(remembered_signature("https://h/a.tar.gz"), "c2ln");
}

TEST_F(UpdateCheckTest, EnvelopeAndAddressTable) {
  // Columns count from 1: the number 1.5 ends at column 11, and the brace closing the empty data
  // is column 19. With status 500 the status decides, whatever the body holds.
  struct Case {
    std::string answer;
    int status;
    std::string error;
  } cases[] = {
      {R"({"code":3,"msg":"refused here"})", 200, "error: refused here"},
      {R"({"code":3,"msg":""})", 200, "error: "},
      {R"({"code":-3})", 200, "error: 版本检查失败 code=-3"},
      {R"({"code":0,"data":null})", 200, "error: 版本检查响应缺少 data 字段"},
      {R"({"code":0})", 200, "error: 版本检查响应缺少 data 字段"},
      {R"({"code":1.5})", 200,
       "error: 解析版本检查响应失败: invalid type: floating point `1.5`, "
       "expected i32 at line 1 column 11"},
      {R"({"code":0,"data":{}})", 200,
       "error: 解析版本检查响应失败: missing field `hasUpdate` at line 1 column 19"},
      {R"({"code":0,"data":{"hasUpdate":true}} x)", 200,
       "error: 解析版本检查响应失败: trailing characters at line 1 column 38"},
      {"whatever", 500,
       "error: 版本检查 HTTP 500 Internal Server Error (" + server.url("/base") +
           "/api/v1/version/check)"},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    status = c.status;
    EXPECT_EQ(check(), c.error) << c.answer;
  }
  // The scheme test is case-sensitive and reports the base without its trailing slash. Plain http
  // passes that test and is refused only when the request is made.
  struct Base {
    std::string base;
    std::string error;
  } bases[] = {
      {"\"///\"", "error: 无效的 serverBase: ///"},
      {"\"\"", "error: 无效的 serverBase: "},
      {"\" /x\"", "error: 无效的 serverBase:  /x"},
      {"\"ftp://h\"", "error: serverBase 须为 http(s) URL: ftp://h"},
      {"\"HTTPS://h/\"", "error: serverBase 须为 http(s) URL: HTTPS://h"},
      {"\"http://example.invalid\"",
       "error: 版本检查请求失败: only https addresses may be reached: "
       "http://example.invalid/api/v1/version/check"},
  };
  for (const Base& b : bases) EXPECT_EQ(check("", b.base), b.error) << b.base;
  // Forty bytes end just inside the command name, so the detail after it is not compared.
  EXPECT_EQ(call("check_for_update", R"({"req":{"serverBase":"x"}})").substr(0, 40),
            std::string("error: invalid args `req` for command `check_for_update`").substr(0, 40));
}

}  // namespace
}  // namespace tallow::updates
