// Steps the display tests share: finding the interface's elements, typing into them with real
// keys, calling the core as the interface does, and setting up a chat model in the wizard.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "display/display_window.h"
#include "json/writer.h"

namespace tallow::desktop::display {

// JavaScript: the element with the test id `id` inside `within`.
inline std::string by_test_id(const std::string& id, const std::string& within = "document") {
  return within + ".querySelector('[data-testid=\"" + id + "\"]')";
}

// JavaScript: the first element matching `selector` whose text starts with `text`.
inline std::string with_text(const std::string& selector, const std::string& text) {
  return "[...document.querySelectorAll('" + selector +
         "')].find((e) => e.textContent.trim().startsWith('" + text + "'))";
}

// JavaScript text of `s` as a string literal.
inline std::string js_string(const std::string& s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

// Clicks the input `element` and types `text` over what it holds, until it holds exactly that:
// under Xvfb on a busy machine a key is now and then lost (more often the quicker the typing,
// hence keys 40 ms apart), so a wrong value is typed over again until a step's bound has passed.
// The page may still be taking in sent keys well after xdotool returns, so it gets time before a
// retype; keys go only once the click has focused the input.
inline void type_into(Window& w, const std::string& element, const std::string& text) {
  for (const auto end = std::chrono::steady_clock::now() + kStep;
       std::chrono::steady_clock::now() < end;) {
    const auto at = w.centre(element);
    ASSERT_TRUE(at.has_value()) << "not drawn: " << element;
    w.click(*at);
    // Keys sent before the click has given the input the focus go elsewhere.
    if (!w.until("document.activeElement === (" + element + ")", 10s)) continue;
    Window::xdotool({"key", "ctrl+a"});
    Window::xdotool({"type", "--delay", "40", text});
    if (w.until("(" + element + ")?.value === " + js_string(text), 10s)) return;
  }
  ADD_FAILURE() << "the keys did not land in " << element << ": "
                << w.eval("(" + element + ")?.value").value_or("<no value>");
}

// Waits in the page until the awaited value of `expr` (an expression that may give a promise) is
// truthy; answers it as JSON text, or nothing after `limit`.
inline std::optional<std::string> until_awaited(Window& w, const std::string& expr,
                                                std::chrono::milliseconds limit = kStep) {
  const auto v = w.eval("(async () => { const end = performance.now() + " + std::to_string(limit.count()) +
                    "; while (performance.now() < end) { const v = await (" + expr +
                    "); if (v) return v; await new Promise((r) => setTimeout(r, 50)); }"
                    " return null; })()",
                limit + 1s);
  if (v == "null") return std::nullopt;  // not within `limit`
  return v;
}

// Sets up the chat panel's model through the wizard with real pointer and key input: the
// server at `base_url` with `key`, its model "fake-chat" bound to chat.
inline void set_up_chat_model(Window& w, const std::string& base_url, const std::string& key) {
  const std::string card = by_test_id("runtime-custom");
  const auto setup = w.centre(
      "[...document.querySelectorAll('[data-testid=chat-empty-unconfigured] button')]"
      ".find((b) => b.textContent.includes('立即配置'))");
  ASSERT_TRUE(setup.has_value()) << "no set-up button in the chat panel";
  w.click(*setup);
  type_into(w, by_test_id("base-url", card), base_url);
  type_into(w, by_test_id("api-key", card), key);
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
  ASSERT_TRUE(w.until(by_test_id("chat-input")).has_value()) << "no chat input after the wizard";
}

// Types `message` into the chat input and sends it with Enter.
inline void send_message(Window& w, const std::string& message) {
  type_into(w, by_test_id("chat-input"), message);
  Window::xdotool({"key", "Return"});
}

// JavaScript: the text of the first answer in the chat list that includes `part`.
inline std::string answer_with(const std::string& part) {
  return "[...document.querySelectorAll('[data-testid=msg-assistant]')]"
         ".map((e) => e.textContent.trim()).find((t) => t.includes(" +
         js_string(part) + "))";
}

}  // namespace tallow::desktop::display
