// The assistant in the real window: an OpenAI-compatible server set up in the wizard with real
// pointer and key input, one message sent, and the answer streamed through the app scheme's
// gateway and drawn in the chat panel; the key reaches the server only in its header.
#include <gtest/gtest.h>

#include <string>

#include "display/display_window.h"
#include "display/fake_model.h"
#include "display/workbench_steps.h"

namespace tallow::desktop {
namespace {

using display::Window;

const std::string kKey = "sk-display-key-7788";

TEST(AssistantOnDisplay, AVendorSetUpInTheWizardStreamsAnAnswerIntoThePanel) {
  display::FakeModel vendor;
  vendor.reply(display::text_reply({"Streamed ", "through ", "the window"}));
  Window w;
  std::string answer;
  std::string stored;
  ASSERT_EQ(w.run([&](Window& w) {
    display::set_up_chat_model(w, vendor.base_url(), kKey);
    if (::testing::Test::HasFatalFailure()) return;
    display::send_message(w, "Summarise the plan");
    answer = w.until(display::answer_with("the window")).value_or("<none>");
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
