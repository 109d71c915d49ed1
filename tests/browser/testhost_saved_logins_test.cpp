// Saved site logins through the real test host: only web addresses are kept, since a login is
// filled into pages of its address's origin and other schemes share the origin "null".
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "json/codec.h"
#include "json/reader.h"
#include "support/testhost_client.h"

namespace tallow::testing {
namespace {

namespace fs = std::filesystem;

// Name and address go through the JSON encoder, which appends them quoted and escaped, so a case
// may hold any characters. The remaining fields are fixed, leaving the address as the only reason
// for a refusal.
std::string login_args(const std::string& name, const std::string& url) {
  std::string args = R"({"name":)";
  json::encode(name, args);
  args += R"(,"url":)";
  json::encode(url, args);
  return args + R"(,"username":"me","password":"pw","passwordSelector":"#p"})";
}

TEST(TesthostSavedLoginsTest, OnlyHttpAndHttpsAddressesAreSaved) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-1"}})"),
              ::testing::HasSubstr(R"("ok":true)"));
  // The value is itself JSON text inside a string, hence the escaped quotes.
  EXPECT_EQ(host.invoke("browser_auth_save", login_args("mail", "https://mail.example/login")),
            R"({"ok":true,"value":"{\"message\":\"凭据已保存: mail\",\"ok\":true}"})");
  // Plain `http` on a loopback address with a port is kept as well: the scheme decides, not the
  // host.
  EXPECT_EQ(host.invoke("browser_auth_save", login_args("plain", "http://127.0.0.1:8080/")),
            R"({"ok":true,"value":"{\"message\":\"凭据已保存: plain\",\"ok\":true}"})");

  // The first four parse and fail on their scheme; the last has no scheme and already fails in
  // parsing. All are sent under the name `other`, so one look for `other.enc` covers the five.
  const struct {
    const char* url;
    const char* error;
  } refused[] = {
      {"about:blank", "URL 解析失败: unsupported scheme: about"},
      {"data:text/html,<form></form>", "URL 解析失败: unsupported scheme: data"},
      {"file:///home/me/login.html", "URL 解析失败: unsupported scheme: file"},
      {"javascript:alert(1)", "URL 解析失败: unsupported scheme: javascript"},
      {"mail.example/login", "URL 解析失败: relative URL without a base"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(host.invoke("browser_auth_save", login_args("other", c.url)),
              std::string(R"({"ok":false,"error":")") + c.error + "\"}");
  }
  // Nothing of the refused ones reached the vault.
  const json::Value root = json::parse(host.invoke("get_data_root"));
  // Checked first because the next line dereferences the result of `find`.
  ASSERT_TRUE(root.find("value") != nullptr && root.find("value")->is_string());
  const fs::path vault = fs::path(std::string(root.find("value")->as_string())) / "auth_vault";
  EXPECT_TRUE(fs::exists(vault / "mail.enc"));
  EXPECT_FALSE(fs::exists(vault / "other.enc"));
  const std::string listed = host.invoke("browser_auth_list");
  EXPECT_THAT(listed, ::testing::HasSubstr("mail.example"));
  // The saved names are `mail` and `plain`, so `other` could only come from a refused login.
  EXPECT_THAT(listed, ::testing::Not(::testing::HasSubstr("other")));
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
}  // namespace tallow::testing
