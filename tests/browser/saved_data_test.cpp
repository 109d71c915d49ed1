// Saved page states and site logins: the store-name rule (against Debian's Unicode tables), the
// vault's records and master key, and the commands over a profile folder, with the page played
// through the fake host where a command needs one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <latch>
#include <set>
#include <sstream>
#include <thread>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "browser/browser_fixture.h"
#include "browser/io.h"
#include "browser/page_scripts.h"
#include "support/temp_files.h"

namespace tallow::browser::testing {
namespace {

namespace fs = std::filesystem;
using ::tallow::testing::TempFiles;

// Returns the text of the Error that f throws, or a marker when it throws nothing, so a missing
// error shows up as a plain mismatch. An exception of another type passes through and fails the
// test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "<no error>";
}

std::string utf8(char32_t c) {
  std::string s;
  base::append_utf8(c, s);
  return s;
}

// Code point ranges "XXXX..YYYY ; Alphabetic" of DerivedCoreProperties.txt, and the code points of
// UnicodeData.txt with their general category (ranges given as First/Last pairs are skipped).
std::set<char32_t> alphabetic_code_points() {
  std::ifstream in("/usr/share/unicode/DerivedCoreProperties.txt");
  std::set<char32_t> out;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("; Alphabetic") == std::string::npos || line[0] == '#') continue;
    // For "0041..005A    ; Alphabetic" dots is 4 and end is 10, so first is 0x41 and last is 0x5A,
    // 26 letters. For a single code such as "00AA" no ".." stands before the first space, and last
    // equals first. The comparison with end keeps a ".." later in the line from counting.
    const auto dots = line.find("..");
    const auto end = line.find(' ');
    const char32_t first =
        static_cast<char32_t>(std::stoul(line.substr(0, std::min(dots, end)), nullptr, 16));
    const char32_t last =
        dots < end ? static_cast<char32_t>(std::stoul(line.substr(dots + 2), nullptr, 16)) : first;
    for (char32_t c = first; c <= last; ++c) out.insert(c);
  }
  return out;
}

TEST(SavedDataTest, StoreNamesKeepLettersDigitsAndHyphens) {
  // One '_' replaces one character, not one byte: the emoji's four bytes give a single '_', while
  // \xff\xfe, which is not UTF-8, gives one for each byte. Dots and slashes go too, so "../notes"
  // cannot step out of its folder. Different names can meet in one stem, as "a.b" and "a_b" do.
  const std::pair<std::string, std::string> stems[] = {
      {"My Site.com", "My_Site_com"},
      {"../notes", "___notes"},
      {"工作-账号1", "工作-账号1"},
      {"a_b", "a_b"},
      {"a.b", "a_b"},
      {"", ""},
      {"a\\b:c\"d'e", "a_b_c_d_e"},
      {"Ⅻ²٣", "Ⅻ²٣"},
      {"tab\there\n", "tab_here_"},
      {"\xff\xfe", "__"},
      {"😀x", "_x"},
  };
  for (const auto& [name, stem] : stems) EXPECT_EQ(sanitize_store_file_name(name), stem) << name;

  // Every assigned character of Debian's Unicode 15 tables: kept exactly when it is Alphabetic or
  // of category Nd, Nl or No (or '-'), else one '_'.
  const std::set<char32_t> alphabetic = alphabetic_code_points();
  // Stops here, since with an empty table the letters below would be expected as '_'.
  ASSERT_GT(alphabetic.size(), 100000u) << "install unicode-data";
  std::ifstream in("/usr/share/unicode/UnicodeData.txt");
  std::string line;
  std::size_t checked = 0;
  while (std::getline(in, line)) {
    // The first three fields of a line are code, name and category. "00B2;SUPERSCRIPT TWO;No;" is
    // kept for its No.
    std::stringstream fields(line);
    std::string code, name, category;
    std::getline(fields, code, ';');
    std::getline(fields, name, ';');
    std::getline(fields, category, ';');
    // Surrogates (Cs) have no UTF-8 form, and a First or Last line gives only one end of a range.
    if (category == "Cs" || name.find(", First>") != std::string::npos ||
        name.find(", Last>") != std::string::npos)
      continue;
    const auto c = static_cast<char32_t>(std::stoul(code, nullptr, 16));
    const bool kept = c == '-' || alphabetic.count(c) != 0 || category == "Nd" ||
                      category == "Nl" || category == "No";
    const std::string text = utf8(c);
    ASSERT_EQ(sanitize_store_file_name(text), kept ? text : "_") << code << " " << category;
    ++checked;
  }
  EXPECT_GT(checked, 30000u);
}

TEST(SavedDataTest, VaultRecordsOpenOnlyWhole) {
  AuthMasterKey key{};
  key.fill(7);
  const std::string a = encrypt_auth_record(key, "secret");
  const std::string b = encrypt_auth_record(key, "secret");
  // The text's 6 bytes and 28 more. The list test below counts on the same 28.
  EXPECT_EQ(a.size(), 6u + 28u);
  // Equal text under an equal key must still give different records, so records can be compared
  // only by what they decrypt to.
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_auth_record(key, a), "secret");
  EXPECT_EQ(decrypt_auth_record(key, encrypt_auth_record(key, "")), "");
  // Flips the lowest bit of each of the 34 bytes in turn: no part of a record may change
  // unnoticed.
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::string altered = a;
    altered[i] = static_cast<char>(altered[i] ^ 1);
    EXPECT_EQ(error_of([&] { decrypt_auth_record(key, altered); }), "解密失败: aead::Error") << i;
  }
  // From 12 to 27 bytes a cut record fails like an altered one; under 12 it gets a message about
  // its length. 27 is one byte less than the record of an empty text.
  for (std::size_t n : {12u, 20u, 27u})
    EXPECT_EQ(error_of([&] { decrypt_auth_record(key, a.substr(0, n)); }), "解密失败: aead::Error");
  EXPECT_EQ(error_of([&] { decrypt_auth_record(key, a.substr(0, 11)); }),
            "加密数据损坏（长度不足）");
  AuthMasterKey other = key;
  other[0] = 8;
  EXPECT_EQ(error_of([&] { decrypt_auth_record(other, a); }), "解密失败: aead::Error");
  // The record itself opens; the text inside is refused. "ok" fills indexes 0 and 1, so the bad
  // byte is at 2.
  EXPECT_EQ(error_of([&] { decrypt_auth_record(key, encrypt_auth_record(key, "ok\xff")); }),
            "解密数据编码错误: invalid utf-8 sequence from index 2");
}

TEST(SavedDataTest, OneMasterKeyEvenWhenTwoFirstUsesRace) {
  TempFiles files;
  // A race may not show in one try, so there are 20, each on a folder that has no key yet.
  for (int round = 0; round < 20; ++round) {
    const fs::path root = files.path() / ("root" + std::to_string(round));
    // Holds each thread until the other has arrived, so that the two calls are likely to overlap.
    std::latch start(2);
    AuthMasterKey first{}, second{};
    std::thread a([&] {
      start.arrive_and_wait();
      first = load_or_create_auth_master_key(root);
    });
    std::thread b([&] {
      start.arrive_and_wait();
      second = load_or_create_auth_master_key(root);
    });
    a.join();
    b.join();
    // Read only after both joins. Whichever thread's key reached the disk, both must return that
    // one: a record encrypted with the other key could not be opened later.
    ASSERT_EQ(first, second) << round;
    const fs::path file = root / ".auth_master_key";
    const std::string bytes = ::tallow::testing::read_file(file);
    ASSERT_EQ(bytes, std::string(first.begin(), first.end()));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the key file is left: no temporary file of the losing writer.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  }
  const fs::path root = files.path() / "root0";
  EXPECT_EQ(load_or_create_auth_master_key(root), load_or_create_auth_master_key(root));

  // A key file of another length is damaged, and stays as it is.
  const fs::path damaged = files.path() / "damaged";
  fs::create_directories(damaged);
  // 31 bytes is one short. A fresh key written here would make logins saved under the old one
  // unreadable, so the call must fail and leave the file alone.
  base::write_file_atomic(damaged / ".auth_master_key", std::string(31, 'k'));
  EXPECT_EQ(error_of([&] { load_or_create_auth_master_key(damaged); }),
            "主密钥文件损坏（长度不是32字节）");
  EXPECT_EQ(::tallow::testing::read_file(damaged / ".auth_master_key"), std::string(31, 'k'));
}

// The browser commands with a data root and an active profile in a private folder.
class SavedDataCommands : public ::testing::Test {
 protected:
  // The app and the test share one ProfileState, so sign_in() can set its folder after it was
  // handed over. Until then the commands run without a profile.
  SavedDataCommands() {
    f.app().state().manage(profile);
    f.app().state().manage(std::make_shared<data_root::DataRootState>(files.path() / "root"));
    f.open_tab("t1");
  }
  void sign_in() { *profile->dir.lock() = files.path() / "root" / "profiles" / "p1"; }
  fs::path profile_dir() const { return files.path() / "root" / "profiles" / "p1"; }
  std::string call(const std::string& command, const std::string& args) {
    return f.call(command, args).json;
  }

  TempFiles files;
  BrowserFixture f{kSlowScale};
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
};

TEST_F(SavedDataCommands, NothingRunsWithoutAProfile) {
  // Two of the calls name a tab that does not exist and still get the profile's error, so the
  // profile is checked before the tab.
  const std::pair<std::string, std::string> calls[] = {
      {"browser_state_save", R"({"tabId":"nope","name":"a"})"},
      {"browser_state_load", R"({"tabId":"t1","name":"a"})"},
      {"browser_state_list", "{}"},
      {"browser_state_delete", R"({"name":"a"})"},
      {"browser_auth_save", R"({"name":"a","url":"u","username":"n","password":"p"})"},
      {"browser_auth_delete", R"({"name":"a"})"},
      {"browser_auth_list", "{}"},
      {"browser_auth_login", R"({"name":"a","tabId":"nope"})"},
  };
  for (const auto& [command, args] : calls)
    EXPECT_EQ(call(command, args), browser::testing::quoted("请先登录后再操作本地文件")) << command;
  EXPECT_TRUE(f.host().scripts().empty());
  EXPECT_FALSE(fs::exists(files.path() / "root" / ".auth_master_key"));
}

TEST_F(SavedDataCommands, LoginsAreSavedListedAndDeletedWithoutTheirSecrets) {
  sign_in();
  // Listing alone already creates the master key, even with no login saved.
  EXPECT_EQ(call("browser_auth_list", "{}"), browser::testing::quoted(R"({"auths":[],"ok":true})"));
  EXPECT_TRUE(fs::exists(files.path() / "root" / ".auth_master_key"));
  EXPECT_EQ(call("browser_auth_save", R"({"name":"Work Mail","url":"https://a.test/login",)"
                                      R"("username":"me","password":"p'w\"\n"})"),
            browser::testing::quoted(R"({"message":"凭据已保存: Work_Mail","ok":true})"));
  // Work.Mail has the same stem as Work Mail, so this save replaces the first login: below, the
  // record holds s3cret and the list has one entry.
  EXPECT_EQ(call("browser_auth_save", R"({"name":"Work.Mail","url":"https://a.test/login",)"
                                      R"("username":"me","password":"s3cret",)"
                                      R"("usernameSelector":"#u","passwordSelector":"#p"})"),
            browser::testing::quoted(R"({"message":"凭据已保存: Work_Mail","ok":true})"));
  const fs::path file = profile_dir() / "auth_vault" / "Work_Mail.enc";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the vault, like the key folder
  const AuthMasterKey key = load_or_create_auth_master_key(files.path() / "root");
  const std::string record = decrypt_auth_record(key, ::tallow::testing::read_file(file));
  // Position 0 means that the record begins with this text: keys in alphabetical order, and a
  // selector that was not given saved as an empty string. The time stamp differs from run to run,
  // so this check stops before its value and the next one takes up after it.
  EXPECT_EQ(record.find(R"({"name":"Work_Mail","password":"s3cret","password_selector":"#p",)"
                        R"("submit_selector":"","timestamp":")"),
            0u);
  EXPECT_NE(
      record.find(R"("url":"https://a.test/login","username":"me","username_selector":"#u"})"),
      std::string::npos);

  // A reply is a JSON string that itself holds JSON, hence the two parses.
  const json::Value list = json::parse(json::parse(call("browser_auth_list", "{}")).as_string());
  ASSERT_EQ(list.find("auths")->as_array().size(), 1u);
  const json::Value& entry = list.find("auths")->as_array()[0];
  EXPECT_EQ(entry.find("name")->as_string(), "Work_Mail");
  EXPECT_EQ(entry.find("url")->as_string(), "https://a.test/login");
  // The size is that of the encrypted file, 28 bytes more than the record's text.
  EXPECT_EQ(entry.find("size")->as_uint(), record.size() + 28);
  EXPECT_EQ(entry.find("username"), nullptr);
  EXPECT_EQ(entry.find("password"), nullptr);

  // The name as typed finds the file because it goes through the same rule as on saving. Deleting
  // again gives an ordinary answer with ok false.
  EXPECT_EQ(call("browser_auth_delete", R"({"name":"Work Mail"})"),
            browser::testing::quoted(R"({"message":"已删除凭据: Work_Mail","ok":true})"));
  EXPECT_EQ(call("browser_auth_delete", R"({"name":"Work Mail"})"),
            browser::testing::quoted(R"({"error":"凭据不存在: Work_Mail","ok":false})"));
  EXPECT_EQ(call("browser_auth_login", R"({"name":"Work Mail","tabId":"t1"})"),
            browser::testing::quoted(R"({"error":"凭据不存在: Work_Mail","ok":false})"));
  EXPECT_TRUE(fs::exists(files.path() / "root" / ".auth_master_key"));
}

TEST_F(SavedDataCommands, ALoginIsFilledByTheCoreAndNeverAnswersItsPassword) {
  sign_in();
  call("browser_auth_save", R"({"name":"site","url":"https://a.test/login","username":"me",)"
                            R"("password":"p'w\"\u2028","passwordSelector":"#p"})");
  std::string script;
  // Plays the page: keeps the script and answers at once for tab t1. The handler refers to a local
  // of this test, so it is removed before that local goes.
  f.host().set_on_evaluate([&](const platform::FakeWebHost::Script& s) {
    script = s.script;
    f.answers().deliver(AnswerMap::Action, "t1", R"({"ok":true,"message":"已填写凭据: site"})");
  });
  const std::string reply = call("browser_auth_login", R"({"name":"site","tabId":"t1"})");
  f.host().set_on_evaluate(nullptr);
  EXPECT_EQ(reply.find("p'w"), std::string::npos);
  const json::Value answer = json::parse(json::parse(reply).as_string());
  EXPECT_EQ(answer.find("password"), nullptr);
  EXPECT_EQ(json::to_text(*answer.find("ok")), "true");
  EXPECT_EQ(answer.find("message")->as_string(), "已填写凭据: site");
  // The page's answer had no username; the command adds it.
  EXPECT_EQ(answer.find("username")->as_string(), "me");
  // The password reaches only the page script, as an escaped literal.
  EXPECT_NE(script.find("fillInput(password, 'p\\'w\"\\u2028')"), std::string::npos) << script;
  EXPECT_NE(script.find("new URL(URL_TEXT).origin"), std::string::npos);

  // A silent page: ok false with the time-out text, still without the password.
  BrowserFixture fast;  // its own app, fast limits
  // A second app on the same folders, so it can open the login saved through the first. No handler
  // is set on its host, so the page never answers.
  auto p2 = std::make_shared<db::ProfileState>();
  *p2->dir.lock() = profile_dir();
  fast.app().state().manage(p2);
  fast.app().state().manage(std::make_shared<data_root::DataRootState>(files.path() / "root"));
  fast.open_tab("t1");
  const json::Value timed_out = json::parse(
      json::parse(fast.call("browser_auth_login", R"({"name":"site","tabId":"t1"})").json)
          .as_string());
  EXPECT_EQ(timed_out.find("error")->as_string(), "操作超时");
  EXPECT_EQ(json::to_text(*timed_out.find("ok")), "false");
  EXPECT_EQ(timed_out.find("password"), nullptr);

  // A record that is JSON but not an object.
  const AuthMasterKey key = load_or_create_auth_master_key(files.path() / "root");
  // Encrypted with the true key, so decryption succeeds and only the shape of the JSON is refused.
  base::write_file_atomic(profile_dir() / "auth_vault" / "arr.enc",
                          encrypt_auth_record(key, "[1]"));
  EXPECT_EQ(call("browser_auth_login", R"({"name":"arr","tabId":"t1"})"),
            browser::testing::quoted(R"({"error":"凭据数据格式错误","ok":false})"));
}

TEST_F(SavedDataCommands, PageStatesAreSavedListedLoadedAndDeleted) {
  sign_in();
  const std::string state = R"({"url":"https://a.test/p","title":"T","cookies":"a=1; b=x=y; flag",)"
                            R"("localStorage":"{\"k\":\"v\"}","sessionStorage":"{}",)"
                            R"("timestamp":"2025-03-01T08:05:09.000Z"})";
  std::vector<std::string> scripts;
  std::string answer = state;
  // The handler reads answer at each call, so assigning to that variable is enough to change what
  // the page says next.
  f.host().set_on_evaluate([&](const platform::FakeWebHost::Script& s) {
    scripts.push_back(s.script);
    f.answers().deliver(AnswerMap::Action, "t1", answer);
  });
  const json::Value saved =
      json::parse(json::parse(call("browser_state_save", R"({"tabId":"t1","name":"my site.com"})"))
                      .as_string());
  EXPECT_EQ(saved.find("message")->as_string(), "状态已保存: my_site_com");
  const fs::path file = profile_dir() / "browser_states" / "my_site_com.json";
  EXPECT_EQ(saved.find("path")->as_string(), file.string());
  // The file does not keep the page's order: its keys are sorted and indented by two spaces, with
  // no line break at the end.
  EXPECT_EQ(
      ::tallow::testing::read_file(file),
      "{\n  \"cookies\": \"a=1; b=x=y; flag\",\n  \"localStorage\": \"{\\\"k\\\":\\\"v\\\"}\",\n"
      "  \"sessionStorage\": \"{}\",\n  \"timestamp\": \"2025-03-01T08:05:09.000Z\",\n"
      "  \"title\": \"T\",\n  \"url\": \"https://a.test/p\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A page that failed to collect: its answer, and the file stays as it was.
  answer = R"({"ok":false,"error":"收集状态失败: x"})";
  EXPECT_EQ(call("browser_state_save", R"({"tabId":"t1","name":"my site.com"})"),
            browser::testing::quoted(answer));
  EXPECT_NE(::tallow::testing::read_file(file).find("a=1"), std::string::npos);

  answer = R"({"ok":true,"message":"状态已加载","url":"https://a.test/p"})";
  EXPECT_EQ(call("browser_state_load", R"({"tabId":"t1","name":"my site.com"})"),
            browser::testing::quoted(answer));
  // The saved values come back as script literals. The localStorage text has lost the escapes it
  // had inside the file and stands as {"k":"v"}.
  EXPECT_NE(scripts.back().find(R"(var COOKIES = 'a=1; b=x=y; flag';)"), std::string::npos);
  EXPECT_NE(scripts.back().find(R"(restore('{"k":"v"}', localStorage);)"), std::string::npos);
  // The handler would still answer ok, so this error comes from the missing file.
  EXPECT_EQ(call("browser_state_load", R"({"tabId":"t1","name":"never"})"),
            browser::testing::quoted(R"({"error":"状态文件不存在: never","ok":false})"));
  f.host().set_on_evaluate(nullptr);

  // Three edge cases for the list: bad.json is not valid JSON and is left out, arr.json is valid
  // but no object and is listed with an empty url, and notes.JSON is left out because the
  // extension must match in case.
  base::write_file_atomic(profile_dir() / "browser_states" / "bad.json", "{");
  base::write_file_atomic(profile_dir() / "browser_states" / "arr.json", "[1]");
  base::write_file_atomic(profile_dir() / "browser_states" / "notes.JSON", "{}");
  const json::Value list = json::parse(json::parse(call("browser_state_list", "{}")).as_string());
  std::map<std::string, std::string> urls;
  for (const json::Value& e : list.find("states")->as_array()) {
    urls[std::string(e.find("name")->as_string())] = e.find("url")->as_string();
    EXPECT_EQ(e.find("modified")->as_string().size(), 19u);
  }
  EXPECT_EQ(urls,
            (std::map<std::string, std::string>{{"arr", ""}, {"my_site_com", "https://a.test/p"}}));
  EXPECT_EQ(call("browser_state_delete", R"({"name":"my site.com"})"),
            browser::testing::quoted(R"({"message":"已删除状态: my_site_com","ok":true})"));
  EXPECT_EQ(call("browser_state_delete", R"({"name":"my site.com"})"),
            browser::testing::quoted(R"({"error":"状态文件不存在: my_site_com","ok":false})"));
}

TEST_F(SavedDataCommands, UploadsTakeOnlyWorkspaceFiles) {
  const auto upload = [&](const std::string& paths_json) {
    return call("browser_upload", R"({"tabId":"t1","refId":"@e1","filePaths":)" + paths_json + "}");
  };
  const fs::path ws = profile_dir() / "workspaces" / "w1";
  // Without a profile the path itself is refused, where the commands for states and logins ask for
  // a sign-in.
  EXPECT_EQ(upload(R"(["/etc/hostname"])"),
            browser::testing::quoted("路径不在允许的范围内: /etc/hostname"));  // no profile yet
  sign_in();
  fs::create_directories(ws);
  base::write_file_atomic(ws / "empty", "");
  base::write_file_atomic(ws / "名字.txt", "hi");
  // Lies inside the workspace but leads outside it, so the link's target has to be tested, not
  // just the path as written.
  fs::create_symlink("/etc/hostname", ws / "link");
  const std::string outside = (profile_dir() / "secret").string();
  base::write_file_atomic(outside, "s");
  // A relative name is refused even though the workspace has a file called empty. From w1 the two
  // ".." lead up to the profile folder and its secret file. The workspaces folder itself is
  // refused as well. A missing file inside the workspace gets a read error instead, which tells
  // the two causes apart. Each message quotes the path as it was given, not as resolved.
  const std::pair<std::string, std::string> refused[] = {
      {"/etc/hostname", "路径不在允许的范围内: /etc/hostname"},
      {"empty", "路径不在允许的范围内: empty"},
      {(ws / "link").string(), "路径不在允许的范围内: " + (ws / "link").string()},
      {(ws / ".." / ".." / "secret").string(),
       "路径不在允许的范围内: " + (ws / ".." / ".." / "secret").string()},
      {(profile_dir() / "workspaces").string(),
       "路径不在允许的范围内: " + (profile_dir() / "workspaces").string()},
      {(ws / "missing").string(),
       "读取文件失败 " + (ws / "missing").string() + ": No such file or directory (os error 2)"},
  };
  for (const auto& [path, error] : refused) {
    // A good file first: nothing is read or sent until every path passed.
    EXPECT_EQ(upload(json::to_text(std::vector<std::string>{(ws / "empty").string(), path})),
              browser::testing::quoted(error))
        << path;
  }
  const fs::path big = ws / "big";
  { std::ofstream(big).close(); }
  fs::resize_file(big, 51ull * 1024 * 1024);
  EXPECT_EQ(upload(json::to_text(std::vector<std::string>{big.string(), (ws / "empty").string()})),
            browser::testing::quoted("文件过大(51MB),超过上限 50MB"));
  EXPECT_TRUE(f.host().scripts().empty());

  // The name is the last part of the path and the data is base64: "hi" becomes "aGk=" and an empty
  // file an empty string.
  EXPECT_EQ(upload_file_list({(ws / "empty").string(), (ws / "名字.txt").string()}),
            R"([{"data":"","name":"empty"},{"data":"aGk=","name":"名字.txt"}])");
  f.host().set_on_evaluate([&](const platform::FakeWebHost::Script&) {
    f.answers().deliver(AnswerMap::Action, "t1", R"({"ok":true,"message":"已上传 1 个文件"})");
  });
  EXPECT_EQ(upload(json::to_text(std::vector<std::string>{(ws / "名字.txt").string()})),
            browser::testing::quoted(R"({"ok":true,"message":"已上传 1 个文件"})"));
  f.host().set_on_evaluate(nullptr);
  // The script is ASCII: the name's characters come as escapes the page reads back unchanged.
  EXPECT_NE(f.host().scripts().back().script.find(
                R"(var FILES = [{"data":"aGk=","name":"\u540d\u5b57.txt"}];)"),
            std::string::npos);
  // The reference keeps its @ on the way into this script.
  EXPECT_NE(f.host().scripts().back().script.find("var REF = '@e1';"), std::string::npos);
  // This path was refused above, so the answer shows that the tab is checked before the paths.
  EXPECT_EQ(call("browser_upload", R"({"tabId":"nope","refId":"","filePaths":["/etc/hostname"]})"),
            browser::testing::quoted("浏览器 Tab nope 未找到"));
}

}  // namespace
}  // namespace tallow::browser::testing
