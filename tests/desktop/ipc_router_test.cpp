/*
 * Sends page messages through a FakeHost into IpcRouter and compares the replies as JSON text, in
 * which strings and errors keep their quotes. The fixture joins app, host, context and router,
 * adds a few probe commands and opens the main window. Its local() speaks as the interface and its
 * remote() as a web page in a browser tab. Events take the opposite way, from the app through the
 * host to recorded page callbacks. The final test does without the router and checks how the
 * host's main loop reports a failed task.
 */
#include "desktop/ipc_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app.h"
#include "app/app_commands.h"
#include "base/error.h"
#include "base/fs.h"
#include "context/asset_fixture.h"
#include "desktop/managed_state.h"
#include "json/codec.h"
#include "platform/fake/fake_host.h"

namespace tallow::desktop {
namespace {

using platform::FakeHost;

// What a page-script result command received.
struct Received {
  std::string tab_id;
  std::string json;
};

class IpcRouterTest : public ::testing::Test {
 protected:
  IpcRouterTest()
      : ctx_(context::build_application_context(assets_.record())), router_(app_, host_, ctx_) {
    app::register_app_commands(app_.commands());
    // Stores the arguments exactly as they arrive, so a test can see whether the router replaced
    // the tab id on the way.
    app_.commands().add_sync(
        "browser_action_result",
        [this](const std::string& tab, const std::string& json) {
          received_ = Received{tab, json};
        },
        app::arg<std::string>("tabId"), app::arg<std::string>("json"));
    app_.commands().add_async(
        "slow_echo", [](const std::string& text) { return text + "!"; },
        app::arg<std::string>("text"));
    // Does nothing, but it has to be registered: a refusal then comes from the access check and
    // not from a missing command.
    app_.commands().add_sync("write_file_bytes", [] {});
    auto tabs = std::make_shared<BrowserTabsState>();
    // The only registered tab: its id "browser:1111" maps to the web view label "bv-browser-1111",
    // which remote() uses by default.
    tabs->tabs.lock()->emplace("browser:1111", "bv-browser-1111");
    app_.state().manage(tabs);
    // Events emitted by the app now go to the host, which records the resulting page callbacks.
    app_.set_event_sink(host_);
    host_.set_ipc_handler([this](platform::IpcMessage m, platform::IpcReplyFn reply) {
      router_.handle(std::move(m), std::move(reply));
    });
    platform::WindowOptions main;
    // The tests expect callbacks under this label and also use it as the target of the window
    // commands.
    main.label = "main";
    main.url = "tallow://localhost/index.html";
    host_.create_window(main);
  }

  // A missing reply is recorded as a failure and replaced by a failed one, so the caller can go on
  // without reading an empty optional.
  app::Reply call(platform::IpcMessage m) {
    std::optional<app::Reply> r = host_.invoke(std::move(m));
    EXPECT_TRUE(r.has_value()) << "no reply";
    return r.value_or(app::Reply{false, "\"no reply\""});
  }
  app::Reply local(std::string command, std::string args = "{}") {
    return call(FakeHost::interface_message(std::move(command), std::move(args)));
  }
  app::Reply remote(std::string command, std::string args,
                    std::string webview = "bv-browser-1111") {
    return call(FakeHost::remote_message(std::move(command), std::move(args), std::move(webview)));
  }

  // The order of these members matters: ctx_ is built from assets_, and router_ takes app_, host_
  // and ctx_, so all of them must be constructed before it and destroyed after it.
  testing::AssetFixture assets_;
  app::App app_;
  FakeHost host_;
  context::ApplicationContext ctx_;
  IpcRouter router_;
  std::optional<Received> received_;
};

TEST_F(IpcRouterTest, TheInterfaceReachesTheCoreSyncAndAsync) {
  EXPECT_EQ(local("get_platform_id").json, "\"desktop-linux-x64\"");
  app::Reply echo = local("slow_echo", R"({"text":"hi"})");
  EXPECT_TRUE(echo.ok);
  EXPECT_EQ(echo.json, "\"hi!\"");
  // One letter too many: for the interface an unknown name gives "not found", not the refusal a
  // remote page gets.
  app::Reply missing = local("get_platform_idx");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"Command get_platform_idx not found\"");
  app::Reply bad = local("slow_echo", "{}");
  EXPECT_EQ(bad.json,
            "\"invalid args `text` for command `slow_echo`: command slow_echo missing required key "
            "text\"");
}

TEST_F(IpcRouterTest, RemotePagesReachOnlyTheHandBackCommandsForTheirOwnTab) {
  // The command is registered and this call comes from a registered tab, so only the access rule
  // can turn it down.
  app::Reply refused = remote("write_file_bytes", R"({"path":"/tmp/x","bytes":[1]})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, "\"Command write_file_bytes not allowed by ACL\"");
  EXPECT_EQ(remote("get_platform_id", "{}").json, "\"Command get_platform_id not allowed by ACL\"");
  EXPECT_EQ(remote("plugin:event|emit", R"({"event":"x"})").json,
            "\"Command plugin:event|emit not allowed by ACL\"");

  // The tab a page answers for is its web view's, whatever it claims.
  app::Reply accepted =
      remote("browser_action_result", R"({"tabId":"browser:9999","json":"{\"ok\":true}"})");
  EXPECT_TRUE(accepted.ok);
  ASSERT_TRUE(received_.has_value());
  // The page claimed browser:9999, but its web view bv-browser-1111 is registered as browser:1111,
  // and that id is what the command receives.
  EXPECT_EQ(received_->tab_id, "browser:1111");
  // Only the outer JSON is decoded: the escaped quotes are gone, while the result itself is still
  // passed on as text.
  EXPECT_EQ(received_->json, R"({"ok":true})");

  // A web view that is no registered tab answers for none.
  received_.reset();
  EXPECT_EQ(
      remote("browser_action_result", R"({"tabId":"browser:1111","json":"{}"})", "bv-unknown").json,
      "\"Command browser_action_result not allowed by ACL\"");
  EXPECT_FALSE(received_.has_value());

  // Separate browser windows are served nothing.
  auto from_window = FakeHost::remote_message("browser_key_event", "{}", "browser-window-1",
                                              "https://e.com/", "browser-window-1");
  EXPECT_EQ(call(from_window).json, "\"Command browser_key_event not allowed by ACL\"");

  // The interface itself may send any tab id.
  EXPECT_TRUE(local("browser_action_result", R"({"tabId":"browser:2","json":"x"})").ok);
  EXPECT_EQ(received_->tab_id, "browser:2");
}

TEST_F(IpcRouterTest, EventSubscriptionsCarryCoreEventsToThePage) {
  app::Reply sub = local("plugin:event|listen",
                         R"({"event":"export:progress","target":{"kind":"Any"},"handler":5})");
  ASSERT_TRUE(sub.ok);
  // The reply is the listener's id as a bare JSON number, so it can be spliced directly into the
  // expected event and the unlisten arguments.
  const std::string id = sub.json;
  app_.emit("export:progress", R"({"done":1})");
  // Nobody listens for this event, so the count of one below also shows that events are matched by
  // name.
  app_.emit("other-event", "null");
  auto cbs = host_.callbacks();
  ASSERT_EQ(cbs.size(), 1u);
  EXPECT_EQ(cbs[0].webview, "main");
  EXPECT_EQ(cbs[0].id, 5u);
  // The payload is embedded as JSON and not as a quoted string, next to the id that listen
  // returned.
  EXPECT_EQ(cbs[0].argument,
            R"({"event":"export:progress","id":)" + id + R"(,"payload":{"done":1}})");

  // The page's own emit reaches its listeners too.
  EXPECT_TRUE(local("plugin:event|emit", R"({"event":"export:progress","payload":[2]})").ok);
  ASSERT_EQ(host_.callbacks().size(), 2u);

  EXPECT_TRUE(
      local("plugin:event|unlisten", R"({"event":"export:progress","eventId":)" + id + "}").ok);
  // Emitted again after the unlisten; the count stays at 2 because no listener is left.
  app_.emit("export:progress", "{}");
  EXPECT_EQ(host_.callbacks().size(), 2u);

  // A new page forgets the old page's listeners.
  local("plugin:event|listen", R"({"event":"e1","handler":6})");
  // Loading a page drops the listener registered just above without any unlisten call, so e1 must
  // not reach handler 6.
  host_.load_new_page("main");
  app_.emit("e1", "{}");
  EXPECT_EQ(host_.callbacks().size(), 2u);

  EXPECT_EQ(
      local("plugin:event|listen", R"({"handler":1})").json,
      "\"invalid args `event` for command `listen`: command listen missing required key event\"");
  // A space is not permitted in an event name, so the subscription itself is refused.
  EXPECT_FALSE(local("plugin:event|listen", R"({"event":"bad name","handler":1})").ok);
}

TEST_F(IpcRouterTest, FrameworkFacilitiesGoThroughTheHost) {
  EXPECT_EQ(local("plugin:window|is_fullscreen", R"({"label":"main"})").json, "false");
  EXPECT_TRUE(local("plugin:window|set_fullscreen", R"({"label":"main","value":true})").ok);
  EXPECT_EQ(local("plugin:window|is_fullscreen", R"({"label":"main"})").json, "true");
  // Even the interface is refused a window command outside its grants, and the error is the one
  // remote pages get.
  EXPECT_EQ(local("plugin:window|set_title", R"({"label":"main","value":"x"})").json,
            "\"Command plugin:window|set_title not allowed by ACL\"");

  // The fake dialog uses up queued answers in order: the first open returns a path, and the second
  // finds no choice, as after a cancel, and replies null.
  host_.queue_open_answer(std::vector<std::string>{"/home/u/out"});
  host_.queue_open_answer(std::nullopt);
  const std::string pick =
      R"({"options":{"directory":true,"multiple":false,"title":"选择导出目标目录"}})";
  EXPECT_EQ(local("plugin:dialog|open", pick).json, "\"/home/u/out\"");
  EXPECT_EQ(local("plugin:dialog|open", pick).json, "null");
  ASSERT_EQ(host_.open_dialogs().size(), 2u);
  EXPECT_TRUE(host_.open_dialogs()[0].directory);
  EXPECT_EQ(host_.open_dialogs()[0].title, "选择导出目标目录");
  host_.queue_open_answer(std::vector<std::string>{"/a", "/b"});
  // With multiple set the reply is an array; the single choice above came back as a plain string.
  EXPECT_EQ(local("plugin:dialog|open", R"({"options":{"multiple":true}})").json, R"(["/a","/b"])");
  host_.queue_save_answer("/home/u/report.xlsx");
  EXPECT_EQ(local("plugin:dialog|save", R"({"options":{"defaultPath":"/home/u/r.xlsx"}})").json,
            "\"/home/u/report.xlsx\"");

  EXPECT_TRUE(local("plugin:dialog|message", R"({"message":"已完成"})").ok);
  ASSERT_EQ(host_.message_dialogs().size(), 1u);
  EXPECT_EQ(host_.message_dialogs()[0].message, "已完成");
  // The message carried no title, so this one is filled in on the way to the host.
  EXPECT_EQ(host_.message_dialogs()[0].title, "Tallowmere");

  // The directory is chosen by number: 12 gives the temporary folder, while its neighbour 11 is
  // refused.
  EXPECT_EQ(local("plugin:path|resolve_directory", R"({"directory":12})").json,
            "\"" + base::temp_directory().string() + "\"");
  EXPECT_FALSE(local("plugin:path|resolve_directory", R"({"directory":11})").ok);

  EXPECT_TRUE(local("plugin:shell|open", R"({"path":"https://example.com/notes"})").ok);
  EXPECT_TRUE(local("plugin:shell|open", R"({"path":"mailto:someone@example.com"})").ok);
  // The raw string needs the extra x delimiter because the text contains a closing parenthesis
  // followed by a quote, which would end a plain one early.
  EXPECT_FALSE(local("plugin:shell|open", R"x({"path":"javascript:alert(1)"})x").ok);
  EXPECT_FALSE(local("plugin:shell|open", R"({"path":"file:///etc/passwd"})").ok);
  EXPECT_FALSE(local("plugin:shell|open", R"({"path":"https://a"})").ok);
  // Only the two accepted addresses reached the host; the three refused ones left no trace.
  EXPECT_EQ(host_.opened_urls(),
            (std::vector<std::string>{"https://example.com/notes", "mailto:someone@example.com"}));

  EXPECT_TRUE(
      local(
          "plugin:drag|start_drag",
          R"({"item":["/w/a.pdf","/w/b.pdf"],"image":"","options":{},"onEvent":"__CHANNEL__:17"})")
          .ok);
  ASSERT_EQ(host_.drags().size(), 1u);
  EXPECT_EQ(host_.drags()[0].paths, (std::vector<std::string>{"/w/a.pdf", "/w/b.pdf"}));
  ASSERT_FALSE(host_.callbacks().empty());
  // The number after "__CHANNEL__:" is the callback id, so the outcome of the drag is delivered to
  // callback 17.
  EXPECT_EQ(host_.callbacks().back().id, 17u);
  EXPECT_EQ(host_.callbacks().back().argument, R"({"result":"Dropped"})");

  EXPECT_EQ(local("plugin:app|version").json, "\"0.33.9\"");
  // This name passes the access check but nobody serves it, hence "not found" where set_title
  // above was "not allowed".
  EXPECT_EQ(local("plugin:menu|new").json, "\"Command plugin:menu|new not found\"");
}

// Framework arguments are decoded from their field tables, with the wrapper's one error text.
TEST_F(IpcRouterTest, FrameworkArgumentsFailWithTheWrappersText) {
  // Each pair holds the arguments and the error for one kind of fault: a forbidden character, a
  // target kind whose label is missing, and a negative number where an unsigned one is needed.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"event":"bad name","handler":1})",
       "invalid args `event` for command `listen`: only alphanumeric, '-', '/', ':', '_' permitted "
       "for event names"},
      {R"({"event":"e","target":{"kind":"AnyLabel"},"handler":1})",
       "invalid args `target` for command `listen`: missing field `label`"},
      {R"({"event":"e","handler":-1})",
       "invalid args `handler` for command `listen`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& [args, error] : cases) {
    SCOPED_TRACE(args);
    const app::Reply r = local("plugin:event|listen", args);
    EXPECT_FALSE(r.ok);
    // The expected text goes through the JSON writer, so its quotes and escapes match those of the
    // reply.
    EXPECT_EQ(r.json, json::to_text(std::string(error)));
  }
  // The text "yes" is not converted to a boolean. Decoding fails before the host is asked, so no
  // dialog may have been opened.
  EXPECT_EQ(local("plugin:dialog|open", R"({"options":{"multiple":"yes"}})").json,
            json::to_text(std::string("invalid args `options` for command `open`: invalid type: "
                                      "string \"yes\", expected a boolean")));
  EXPECT_TRUE(host_.open_dialogs().empty());
  // The same target kind as in the second case, now with its label, is accepted.
  EXPECT_TRUE(local("plugin:event|listen",
                    R"({"event":"e","target":{"kind":"AnyLabel","label":"main"},"handler":1})")
                  .ok);
}

// A task on the host's main loop that fails is a panic: reported, and the loop goes on.
TEST(HostTaskTest, AFailingTaskIsReportedAndTheLoopGoesOn) {
  app::RecordingEventSink sink;
  app::App app({.async_threads = 1, .previous_panic_hook = [](const app::PanicInfo&) {}});
  app.set_event_sink(sink);
  FakeHost host;
  // Connects the host's loop to the app's panic report; the sink below sees the failed task only
  // through this handler.
  host.set_panic_handler(app.panic_handler());
  bool after = false;
  const int code = host.run([&] {
    // The error is thrown from inside the loop, with no caller to catch it. The task posted next
    // must still run, since it alone calls quit and so lets run return.
    host.post([] { throw Error("no one waits for this task"); });
    host.post([&] {
      after = true;
      host.quit(3);
    });
  });
  // The code given to quit is what run returns, so 3 shows that the loop ended through the second
  // task.
  EXPECT_EQ(code, 3);
  EXPECT_TRUE(after);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].name, "tm-rust-panic");
  // The payload is searched and not compared whole, because only the error's own text matters
  // here.
  EXPECT_NE(sink.events()[0].payload.find("no one waits for this task"), std::string::npos);
}

}  // namespace
}  // namespace tallow::desktop
