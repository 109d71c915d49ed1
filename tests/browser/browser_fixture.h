#pragma once
// The browser commands on a fake web host: one App with the browser state, a recording event sink,
// and helpers that call a command as the interface (or a tab's page) would and wait for its reply.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "browser/page_answers.h"
#include "browser/tabs_state.h"
#include "commands/browser/register.h"
#include "json/reader.h"
#include "platform/fake/fake_web_host.h"

namespace tallow::browser::testing {

// Page time limits are multiplied by this: 5 s becomes 5 ms with the fast scale, 500 s with the
// slow one (so anything that ends a wait "at once" is told apart from its time limit).
inline constexpr double kFastScale = 0.001;
inline constexpr double kSlowScale = 100;

struct Answer {
  bool ok = false;
  std::string json;  // the reply's JSON text
  bool arrived = true;
};

class BrowserFixture {
 public:
  explicit BrowserFixture(double scale = kFastScale, std::size_t async_threads = 2)
      : app_({.async_threads = async_threads}) {
    app_.set_event_sink(events_);
    commands::browser::register_browser_commands(app_.commands());
    app_.state().manage(std::shared_ptr<platform::WebHost>(host_));
    commands::browser::manage_browser_state(app_, scale);
  }
  ~BrowserFixture() { app_.shutdown(); }

  app::App& app() { return app_; }
  platform::FakeWebHost& host() { return *host_; }
  app::RecordingEventSink& events() { return events_; }
  PageAnswers& answers() { return *app_.state().try_get<PageAnswers>(); }
  BrowserTabsState& tabs() { return *app_.state().try_get<BrowserTabsState>(); }

  // Dispatches and returns the future of its reply.
  std::future<Answer> start(const std::string& command, const std::string& args,
                            app::Source source = {"main", "main", true}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    app::InvokeRequest request;
    request.command = command;
    request.arguments = json::parse(args);
    request.source = std::move(source);
    request.reply = app::Responder([promise](app::Reply r) {
      promise->set_value(Answer{r.ok, r.json});
    });
    app_.dispatcher().invoke(std::move(request));
    return future;
  }

  Answer call(const std::string& command, const std::string& args,
              app::Source source = {"main", "main", true}) {
    return wait(start(command, args, std::move(source)));
  }

  static Answer wait(std::future<Answer> f,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    if (f.wait_for(limit) != std::future_status::ready) return Answer{false, "", false};
    return f.get();
  }

  // Opens tab `id` at https://example.test/.
  void open_tab(const std::string& id) {
    const Answer a = call("browser_create", R"({"tabId":")" + id +
                                                R"(","url":"https://example.test/","x":0,"y":0,)"
                                                R"("width":800,"height":600})");
    ASSERT_TRUE(a.ok) << a.json;
  }

  // Answers as the page of tab `id` through a result command.
  Answer answer_as_page(const std::string& id, const std::string& command, const std::string& key,
                        const std::string& payload_json) {
    return call(command, R"({"tabId":")" + id + R"(",")" + key + R"(":)" + payload_json + "}",
                app::Source{"main", "bv-" + id, false});
  }

 private:
  app::App app_;
  app::RecordingEventSink events_;
  std::shared_ptr<platform::FakeWebHost> host_ = std::make_shared<platform::FakeWebHost>();
};

// The JSON string of a text.
inline std::string quoted(const std::string& text) {
  std::string out;
  json::encode(text, out);
  return out;
}

}  // namespace tallow::browser::testing
