// The assistant in the real window: an OpenAI-compatible server set up in the wizard with real
// pointer and key input, one message sent, and the answer streamed through the app scheme's
// gateway and drawn in the chat panel; the key reaches the server only in its header.
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/display_window.h"

namespace tallow::desktop {
namespace {

using display::Window;

const std::string kKey = "sk-display-key-7788";

// A model server on 127.0.0.1 that lists one model and streams one answer in three pieces.
class FakeVendor {
 public:
  FakeVendor() {
    server_.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(R"({"data":[{"id":"fake-chat"}]})", "application/json");
    });
    server_.Post("/v1/chat/completions", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(
          "data: {\"choices\":[{\"delta\":{\"content\":\"Streamed \"}}]}\n\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\"through \"}}]}\n\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\"the window\"}}]}\n\ndata: [DONE]\n\n",
          "text/event-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeVendor() {
    server_.stop();
    serving_.join();
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  struct Seen {
    std::string path;
    std::string authorization;
    std::string body;
  };
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.path, req.get_header_value("Authorization"), req.body});
  }
  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

std::string by_test_id(const std::string& id, const std::string& within = "document") {
  return within + ".querySelector('[data-testid=\"" + id + "\"]')";
}

// Clicks the element and types `text` over what it holds (keys 40 ms apart: quicker typing into
// a password field under Xvfb loses keys).
void type_into(Window& w, const std::string& element, const std::string& text) {
  const auto at = w.centre(element);
  ASSERT_TRUE(at.has_value()) << "not drawn: " << element;
  w.click(*at);
  Window::xdotool({"key", "ctrl+a"});
  Window::xdotool({"type", "--delay", "40", text});
}

TEST(AssistantOnDisplay, AVendorSetUpInTheWizardStreamsAnAnswerIntoThePanel) {
  FakeVendor vendor;
  Window w;
  std::string answer;
  std::string stored;
  ASSERT_EQ(w.run([&](Window& w) {
    const std::string card = by_test_id("runtime-custom");
    const auto setup = w.centre(
        "[...document.querySelectorAll('[data-testid=chat-empty-unconfigured] button')]"
        ".find((b) => b.textContent.includes('立即配置'))");
    ASSERT_TRUE(setup.has_value()) << "no set-up button in the chat panel";
    w.click(*setup);
    type_into(w, by_test_id("base-url", card), vendor.base_url());
    type_into(w, by_test_id("api-key", card), kKey);
    const auto fetch = w.centre(by_test_id("fetch-models", card));
    ASSERT_TRUE(fetch.has_value());
    w.click(*fetch);
    // The engine draws a select's list itself; the choice is made as its change event.
    ASSERT_TRUE(w.until("(() => { const s = " + by_test_id("bind-chat", card) +
                        "; if (!s) return null;"
                        " Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'fake-chat');"
                        " s.dispatchEvent(new Event('change', { bubbles: true }));"
                        " return Object.keys(localStorage).some((k) => k.endsWith('velko.aiScenarios.v1')); })()")
                    .has_value())
        << "the model was not bound";
    const auto done = w.centre(by_test_id("wizard-done"));
    ASSERT_TRUE(done.has_value());
    w.click(*done);
    type_into(w, by_test_id("chat-input"), "Summarise the plan");
    Window::xdotool({"key", "Return"});
    answer = w.until("[...document.querySelectorAll('[data-testid=msg-assistant]')]"
                     ".map((e) => e.textContent.trim()).find((t) => t.includes('the window'))")
                 .value_or("<none>");
    stored = w.eval("Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\\n')")
                 .value_or("");
    display::photograph(w.host(), "assistant-answer.png", false);
  }),
            0);
  EXPECT_EQ(answer, R"("Streamed through the window")");
  EXPECT_EQ(stored.find(kKey), std::string::npos) << "the key is in local storage";
  const auto seen = vendor.seen();
  ASSERT_GE(seen.size(), 2u);
  bool chatted = false;
  for (const auto& s : seen) {
    EXPECT_EQ(s.authorization, "Bearer " + kKey) << s.path;
    EXPECT_EQ(s.body.find(kKey), std::string::npos) << s.path;
    chatted = chatted || s.path == "/v1/chat/completions";
  }
  EXPECT_TRUE(chatted);
}

}  // namespace
}  // namespace tallow::desktop
