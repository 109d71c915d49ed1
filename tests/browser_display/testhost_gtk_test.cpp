// tallowmere-testhost --gtk: the black-box host on real WebKitGTK views. Tab commands answer from
// real pages served on 127.0.0.1, events reach /events, and a signal ends it cleanly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "support/loopback_http.h"
#include "support/testhost_client.h"

namespace tallow::testing {
namespace {

// The ref is fixed in the markup, so browser_fill can address the input as "@f1" straight away.
// The button copies the input's value into the title, so one title change proves that both the
// fill and the click reached the page.
constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Form</title></head><body>"
    "<input id=\"name\" data-velko-ref=\"@f1\"><button id=\"go\" "
    "onclick=\"document.title = 'sent ' + document.getElementById('name').value\">go</button>"
    "</body></html>";

// The value of a page command's reply: its JSON text.
std::string page_text(const std::string& reply) {
  const std::string head = R"({"ok":true,"value":)";
  // Cuts the head and the reply's closing brace, so {"ok":true,"value":"x"} gives "x" with its
  // quotes kept. Any other reply comes back prefixed, which fails the caller's comparison and
  // shows the whole reply.
  return reply.rfind(head, 0) == 0 ? reply.substr(head.size(), reply.size() - head.size() - 1)
                                   : "failed: " + reply;
}

TEST(TesthostGtkTest, TabCommandsAnswerFromRealPagesAndEventsReachTheStream) {
  LoopbackHttp pages;
  pages.server().Get("/form", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kPage, "text/html; charset=utf-8");
  });
  Testhost host({.platform = TesthostPlatform::Gtk});
  ASSERT_GT(host.port(), 0) << host.first_line();
  EventReader events(host, 1000);
  // The stream must be open before the tab is created, or the load's event could pass unheard.
  ASSERT_EQ(events.wait_connected(), 200);

  const std::string url = pages.url("/form");
  EXPECT_EQ(host.invoke("browser_create", R"({"tabId":"t1","url":")" + url +
                                              R"(","x":0,"y":0,"width":640,"height":480})"),
            R"({"ok":true,"value":null})");
  const std::string loaded = R"({"tab_id":"t1","url":")" + url + R"(","event":"finished"})";
  // The input exists only once the page has loaded, so the page commands wait for this event. The
  // second wait runs only on failure, to print what did arrive.
  ASSERT_NE(events.wait_text(loaded, std::chrono::seconds(30)).find(loaded), std::string::npos)
      << events.wait_text(loaded, std::chrono::seconds(0));

  // The value is a JSON string that itself holds JSON, so the quote in a"b is escaped once for
  // each layer.
  EXPECT_EQ(
      page_text(host.invoke("browser_fill", R"({"tabId":"t1","refId":"@f1","value":"a\"b"})")),
      R"("{\"ok\":true,\"message\":\"已填写 input (@f1) = \\\"a\\\"b\\\"\"}")");
  EXPECT_EQ(page_text(host.invoke("browser_get_value", R"({"tabId":"t1","selector":"#name"})")),
            R"("{\"ok\":true,\"value\":\"a\\\"b\",\"tag\":\"input\"}")");
  const std::string click =
      page_text(host.invoke("browser_click", R"({"tabId":"t1","selector":"#go"})"));
  EXPECT_NE(click.find("已点击 button"), std::string::npos) << click;
  // The page's new title comes to the stream as the window's event.
  const std::string titled = R"("title":"sent a\"b")";
  EXPECT_NE(events.wait_text(titled).find(titled), std::string::npos);

  EXPECT_EQ(host.invoke("browser_destroy", R"({"tabId":"t1"})"), R"({"ok":true,"value":null})");
  const int status = host.stop();
  // WIFEXITED tells a normal exit from death by the signal itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(TesthostGtkTest, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  Testhost host(
      {.capture_stderr = true, .platform = TesthostPlatform::Gtk, .unset_env = {"DISPLAY"}});
  EXPECT_EQ(host.first_line(), "");
  EXPECT_TRUE(host.wait_stderr("\n"));
  const int status = host.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  const std::string text = host.stderr_text();
  // The first line feed must be the last character, so the message is exactly one line. Empty text
  // would also pass, since npos equals the wrapped size() - 1; the wait for a line feed above
  // rules that out.
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

}  // namespace
}  // namespace tallow::testing
