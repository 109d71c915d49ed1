// Starts the real tallowmere-testhost and drives it over HTTP.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "json/error.h"
#include "json/reader.h"
#include "support/scoped_env.h"
#include "support/testhost_client.h"

namespace {

using namespace std::chrono_literals;
using tallow::testing::EventReader;
using tallow::testing::Testhost;

std::string reader_message(std::string_view text) {
  try {
    tallow::json::parse(text);
  } catch (const tallow::json::DecodeError& e) {
    return e.what();
  }
  return "";
}

TEST(TesthostTest, ServesCommandsBehindTheToken) {
  Testhost host;
  EXPECT_THAT(
      host.first_line(),
      ::testing::MatchesRegex("listening http://127\\.0\\.0\\.1:[0-9]+ token [0-9a-f]{32}\n"));
  ASSERT_GT(host.port(), 0);
  auto cli = host.client();

  auto no_token = cli.Post("/invoke/get_platform_id", "{}", "application/json");
  ASSERT_TRUE(no_token);
  EXPECT_EQ(no_token->status, 401);
  std::string wrong = host.token();
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  auto wrong_token = cli.Post("/invoke/get_platform_id", {{"Authorization", "Bearer " + wrong}},
                              "{}", "application/json");
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 401);
  auto events_without_token = cli.Get("/events");
  ASSERT_TRUE(events_without_token);
  EXPECT_EQ(events_without_token->status, 401);

  struct Case {
    const char* path;
    std::string body;
    const char* content_type;
    std::string reply;
  };
  const Case cases[] = {
      {"/invoke/get_platform_id", "{}", "application/json",
       R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/get_platform_id", R"({"ignored":[1,2]})", "application/json",
       R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/get_platform_id", "\x01\x02", "application/octet-stream",
       R"({"ok":true,"value":"desktop-linux-x64"})"},
      {"/invoke/Get_Platform_Id", "{}", "application/json",
       R"({"ok":false,"error":"Command Get_Platform_Id not found"})"},
      {"/invoke/get_platform_id%20", "{}", "application/json",
       R"({"ok":false,"error":"Command get_platform_id  not found"})"},
      {"/invoke/get_platform_id", "{\"a\":", "application/json",
       R"({"ok":false,"error":")" + reader_message("{\"a\":") + "\"}"},
      {"/invoke/get_platform_id", "", "application/json",
       R"({"ok":false,"error":")" + reader_message("") + "\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (" " + c.body));
    auto res = cli.Post(c.path, host.auth(), c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, c.reply);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  }
  // Replies go out uncompressed even to a client that accepts Brotli, as a browser does.
  auto plain =
      cli.Post("/invoke/get_platform_id",
               {{"Authorization", "Bearer " + host.token()}, {"Accept-Encoding", "br, gzip"}}, "{}",
               "application/json");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->has_header("Content-Encoding"));
  EXPECT_NE(reader_message("{\"a\":"), "");

  EXPECT_EQ(host.stop(), 0) << "exit status after SIGTERM";
}

// The listening line comes once the port is bound, a moment before the server's loop runs: a
// SIGTERM sent at once must still end the host, where it was lost and the host ran on.
TEST(TesthostTest, ASignalRightAfterTheListeningLineEndsTheHost) {
  // The loop held back, as a loaded machine may hold it.
  const tallow::testing::ScopedEnv delay("TALLOWMERE_TESTHOST_LOOP_DELAY_MS", "300");
  Testhost host;
  ASSERT_GT(host.port(), 0);
  EXPECT_EQ(host.stop_within(30s), 0);
}

TEST(TesthostTest, EventsReachEveryConnectedClient) {
  Testhost host({.token = "fixed-token-for-this-test"});
  EXPECT_EQ(host.first_line(), "listening http://127.0.0.1:" + std::to_string(host.port()) +
                                   " token fixed-token-for-this-test\n");
  {
    EventReader first(host), second(host);
    ASSERT_EQ(first.wait_connected(), 200);
    ASSERT_EQ(second.wait_connected(), 200);
    host.signal(SIGUSR1);  // a task on the async runtime panics
    for (EventReader* reader : {&first, &second}) {
      const std::string text = reader->wait_event();
      std::smatch m;
      ASSERT_TRUE(std::regex_match(text, m, std::regex("event: tm-rust-panic\ndata: (.*)\n\n")))
          << text;
      const auto payload = tallow::json::parse(m[1].str());
      EXPECT_EQ(payload.find("message")->as_string(), "panic requested with SIGUSR1");
      EXPECT_TRUE(payload.find("location")->is_string());
      EXPECT_TRUE(payload.find("backtrace")->is_null());
    }
  }
  // The panic ended a task, not the host.
  auto res = host.client().Post("/invoke/get_platform_id", host.auth(), "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":true,"value":"desktop-linux-x64"})");
  EXPECT_EQ(host.stop(), 0);
}

// A file drop played through the host reaches the page's event stream as the window's drop
// events; the route is behind the token, and a body that is no JSON is refused and sends nothing.
TEST(TesthostTest, PlayedFileDropsReachTheEventStream) {
  Testhost host;
  EventReader reader(host, 2);
  ASSERT_EQ(reader.wait_connected(), 200);
  auto cli = host.client();
  auto refused = cli.Post("/drop/drop", R"({"paths":["/a"]})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  auto bad = cli.Post("/drop/over", host.auth(), "{\"position\":", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->body, R"({"ok":false,"error":")" + reader_message("{\"position\":") + "\"}");
  EXPECT_EQ(cli.Post("/drop/sideways", host.auth(), "{}", "application/json")->status, 404);
  const std::string payload =
      R"({"paths":["/tmp/a b.txt","/tmp/文件.md"],"position":{"x":40,"y":90}})";
  auto sent = cli.Post("/drop/drop", host.auth(), payload, "application/json");
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"ok":true,"value":null})");
  EXPECT_EQ(cli.Post("/drop/leave", host.auth(), "", "application/json")->body,
            R"({"ok":true,"value":null})");
  EXPECT_EQ(reader.wait_events(), "event: tallow://drag-drop\ndata: " + payload +
                                      "\n\nevent: tallow://drag-leave\ndata: null\n\n");
  EXPECT_EQ(host.stop(), 0);
}

// A test playing a tab's page reaches the core only as that tab's web view: behind the token, with
// the page scripts' answers and nothing else, and an answer goes to the waiter of that tab.
TEST(TesthostTest, APlayedTabAnswersOnlyAsItsOwnWebView) {
  Testhost host;
  auto cli = host.client();
  auto events_without_token = cli.Get("/tabs/events");
  ASSERT_TRUE(events_without_token);
  EXPECT_EQ(events_without_token->status, 401);
  const auto as_tab = [&](const std::string& label, const std::string& command,
                          const std::string& body) {
    auto res = cli.Post(("/tabs/" + label + "/invoke/" + command).c_str(), host.auth(), body,
                        "application/json");
    return res ? res->body : std::string("no answer");
  };
  EXPECT_EQ(as_tab("bv-t1", "get_platform_id", "{}"),
            R"({"ok":false,"error":"Command get_platform_id not allowed by ACL"})");
  EXPECT_EQ(as_tab("bv-t1", "browser_text_result", R"({"tabId":"t1","text":"x"})"),
            R"({"ok":false,"error":"Command browser_text_result not allowed by ACL"})");

  ASSERT_EQ(
      host.invoke(
          "browser_create",
          R"({"tabId":"t1","url":"https://example.com/","x":0,"y":0,"width":10,"height":10})"),
      R"({"ok":true,"value":null})");
  ASSERT_EQ(
      host.invoke(
          "browser_create",
          R"({"tabId":"t2","url":"https://example.com/","x":0,"y":0,"width":10,"height":10})"),
      R"({"ok":true,"value":null})");
  std::promise<std::string> asked;
  std::future<std::string> text = asked.get_future();
  std::thread waiter(
      [&] { asked.set_value(host.invoke("browser_get_text", R"({"tabId":"t1"})")); });
  // Until the waiter is registered an answer finds nobody; the page of t2 naming t1 answers for t2.
  while (text.wait_for(20ms) != std::future_status::ready) {
    EXPECT_EQ(as_tab("bv-t2", "browser_text_result", R"({"tabId":"t1","text":"冒名"})"),
              R"({"ok":true,"value":null})");
    as_tab("bv-t1", "browser_text_result", R"({"tabId":"t2","text":"页面正文"})");
  }
  waiter.join();
  EXPECT_EQ(text.get(), R"({"ok":true,"value":"页面正文"})");
  EXPECT_EQ(host.stop(), 0);
}

// What the host answers to a request whose body is `content_length` blanks.
std::string answer_to_announced_body(const Testhost& host, std::size_t content_length) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(host.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "no connection";
  }
  const std::string head =
      "POST /invoke/get_platform_id HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      host.token() +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(content_length) +
      "\r\n\r\n";
  if (send(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    close(fd);
    return "not sent";
  }
  const std::string chunk(1 << 20, ' ');
  for (std::size_t left = content_length; left > 0;) {
    const ssize_t n = send(fd, chunk.data(), std::min(left, chunk.size()), MSG_NOSIGNAL);
    if (n <= 0) break;  // the host may stop reading once it has answered
    left -= static_cast<std::size_t>(n);
  }
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
    if (text.find("\r\n\r\n") != std::string::npos && text.back() == '}') break;
  }
  close(fd);
  return text;
}

// The interface's files go out as they are to a browser, which accepts Brotli: compressing a
// large script on each request took seconds and held the page back.
TEST(TesthostTest, ServesTheInterfaceUncompressed) {
  Testhost host;
  auto cli = host.client();
  const httplib::Headers browser{{"Accept-Encoding", "gzip, deflate, br"}};
  auto page = cli.Get("/", browser);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_FALSE(page->has_header("Content-Encoding"));
  std::smatch script;
  ASSERT_TRUE(std::regex_search(page->body, script, std::regex(R"re(src="(/assets/[^"]+\.js)")re")))
      << page->body;
  for (const char* encoding : {"gzip, deflate, br", "identity"}) {
    SCOPED_TRACE(encoding);
    auto res = cli.Get(script[1].str(), {{"Accept-Encoding", encoding}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_FALSE(res->has_header("Content-Encoding"));
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    EXPECT_GT(res->body.size(), 1000u);
  }
  auto head = cli.Head(script[1].str(), browser);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_FALSE(head->has_header("Content-Encoding"));
  EXPECT_EQ(host.stop(), 0);
}

// The request cap is the window's: a body above 512 MiB is refused, and not kept.
TEST(TesthostTest, ABodyAboveTheCapIsRefused) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const std::string answer = answer_to_announced_body(host, (std::size_t{512} << 20) + 1);
  EXPECT_THAT(answer, ::testing::StartsWith("HTTP/1.1 413"));
  EXPECT_THAT(answer, ::testing::EndsWith(R"({"ok":false,"error":"IPC request exceeds 512 MiB"})"));
  EXPECT_EQ(host.invoke("get_platform_id"), R"({"ok":true,"value":"desktop-linux-x64"})");
}

// Every file and folder under `root` with its size and modification time.
std::set<std::string> tree(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string();
    if (entry.is_regular_file()) {
      line += " " + std::to_string(entry.file_size()) + " " +
              std::to_string(entry.last_write_time().time_since_epoch().count());
    }
    out.insert(line);
  }
  return out;
}

// Bad input of each kind is answered with its exact text, runs no command body, changes nothing
// in the data root and leaves the host answering.
TEST(TesthostTest, BadInputIsAnsweredExactlyAndChangesNothing) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  const auto before = tree(host.xdg_data_home());
  ASSERT_FALSE(before.empty()) << "the host sets up its data root at start";
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string migrate = "invalid args `sourcePath` for command `migrate_legacy_state`: ";
  const std::string sw = "invalid args `req` for command `switch_data_profile`: ";
  struct Case {
    std::string command;
    std::string body;
    std::string error;
    const char* content_type = "application/json";
  };
  const Case cases[] = {
      // Malformed JSON: the reader's message and position.
      {"migrate_legacy_state", R"({"sourcePath":)",
       "EOF while parsing a value at line 1 column 14"},
      {"migrate_legacy_state", R"({"sourcePath":"a",})", "trailing comma at line 1 column 19"},
      {"switch_data_profile", R"({"req":{"profileKey":"user-1"})",
       "EOF while parsing an object at line 1 column 30"},
      {"switch_data_profile", "{\"req\":{\"profileKey\":\"user-1\x01\"}}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 29"},
      // Wrong types, missing keys and null, for an optional and for a required argument.
      {"migrate_legacy_state", R"({"sourcePath":5})",
       migrate + "invalid type: integer `5`, expected a string"},
      {"migrate_legacy_state", R"({"sourcePath":["/tmp"]})",
       migrate + "invalid type: sequence, expected a string"},
      {"migrate_legacy_state", "\x01",
       migrate + "command migrate_legacy_state expected a value for key sourcePath "
                 "but the IPC call used a bytes payload",
       "application/octet-stream"},
      {"switch_data_profile", "{}", sw + "command switch_data_profile missing required key req"},
      {"switch_data_profile", R"({"req":null})",
       sw + "invalid type: null, expected struct SwitchProfileRequest"},
      {"switch_data_profile", R"({"req":"user-1"})",
       sw + "invalid type: string \"user-1\", expected struct SwitchProfileRequest"},
      {"switch_data_profile", R"({"req":{}})", sw + "missing field `profileKey`"},
      {"switch_data_profile", R"({"req":{"profileKey":true}})",
       sw + "invalid type: boolean `true`, expected a string"},
      {"switch_data_profile", R"({"req":["user-1","extra"]})",
       sw + "invalid length 2, expected fewer elements in array"},
      // An error text is answered whole, past a NUL byte the key holds.
      {"switch_data_profile", R"({"req":{"profileKey":"user-nul\u0000x"}})",
       std::string("无效的 profileKey: user-nul\0x（须为 user-{userId}）", 58)},
      // Huge numbers: out of the double range, or read as floating point.
      {"migrate_legacy_state", R"({"sourcePath":1e400})",
       "number out of range at line 1 column 19"},
      {"migrate_legacy_state", R"({"sourcePath":123456789012345678901234567890})",
       migrate + "invalid type: floating point `1.2345678901234568e29`, expected a string"},
      {"switch_data_profile", R"({"req":{"profileKey":-99999999999999999999}})",
       sw + "invalid type: floating point `-1e20`, expected a string"},
      // Nesting 200 deep, as an argument and as the whole body.
      {"migrate_legacy_state", "{\"sourcePath\":" + deep + "}",
       "recursion limit exceeded at line 1 column 141"},
      {"get_platform_id", deep, "recursion limit exceeded at line 1 column 128"},
      // Unknown names, and names no command can have (6 to 49 bytes).
      {"no_such_command", "{}", "Command no_such_command not found"},
      {"Switch_Data_Profile", R"({"req":{"profileKey":"user-1"}})",
       "Command Switch_Data_Profile not found"},
      {"", "{}", "Command  not found"},
      {"abcde", "{}", "Command abcde not found"},
      {std::string(50, 'a'), "{}", "Command " + std::string(50, 'a') + " not found"},
      {std::string(1000, 'x'), "{}", "Command " + std::string(1000, 'x') + " not found"},
  };
  auto cli = host.client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.substr(0, 60) + " " + c.body.substr(0, 60));
    auto res = cli.Post(("/invoke/" + c.command).c_str(), host.auth(), c.body, c.content_type);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const auto reply = tallow::json::parse(res->body);
    ASSERT_TRUE(reply.find("ok") != nullptr && reply.find("error") != nullptr) << res->body;
    EXPECT_FALSE(reply.find("ok")->as_bool());
    EXPECT_EQ(reply.find("error")->as_string(), c.error);
  }

  // No body ran: still no profile, and not a byte changed under the data home.
  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":null}})");
  EXPECT_EQ(tree(host.xdg_data_home()), before);
  EXPECT_EQ(host.invoke("get_platform_id"), R"({"ok":true,"value":"desktop-linux-x64"})");
  EXPECT_EQ(host.stop(), 0) << "exit status after SIGTERM";
}

}  // namespace
