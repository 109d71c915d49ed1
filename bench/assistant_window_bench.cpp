// The assistant's send-to-first-token time in the real window (GTK, WebKitGTK, the embedded
// interface, the answer streamed through the app scheme's gateway), read from the page's own
// clock as bench/assistant_timeline.mjs reads it in Chromium: from the Enter that sends a message
// to the frame that shows the first streamed token, less the time the fake model server itself
// took between receiving the request and writing the answer. Needs a display:
//   xvfb-run -a -s '-screen 0 1600x1000x24' build/dev/bench/assistant_window_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "display/display_window.h"
#include "display/fake_model.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

namespace {

using namespace tallow::desktop::display;

struct Timing {
  double total_ms = 0;      // Enter to the frame showing the token
  double to_server_ms = 0;  // Enter to the request at the model server
  double server_ms = 0;     // the server's own time before its first byte
};

double ms_since_epoch(FakeModel::Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

// One message sent with a real Enter; its answer starts with `token`.
Timing first_token(Window& w, FakeModel& model, const std::string& token) {
  model.reply(text_reply({token, "，后面还有更多的内容。"}));
  const std::string input = by_test_id("chat-input");
  // The message set as typed text (React reads it from the input event), then the observer armed.
  w.eval("(() => { const box = " + input +
         "; box.focus(); Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')"
         ".set.call(box, " + js_string("请回答 " + token) + ");"
         " box.dispatchEvent(new Event('input', { bubbles: true })); return 0; })()");
  w.eval("(window.__tmTiming = new Promise((resolve) => { let sent = 0;"
         " window.addEventListener('keydown', (e) => { if (e.key === 'Enter') sent = performance.now(); },"
         " { capture: true, once: true });"
         " const list = document.querySelector('[data-testid=\"chat-list\"]');"
         " const seen = new MutationObserver(() => {"
         "   const shown = [...list.querySelectorAll('[data-testid=\"msg-streaming\"], [data-testid=\"msg-assistant\"]')]"
         "     .some((e) => e.textContent.includes(" + js_string(token) + "));"
         "   if (!shown || !sent) return;"
         "   seen.disconnect();"
         "   requestAnimationFrame(() => resolve({ total: performance.now() - sent, sentAt: performance.timeOrigin + sent }));"
         " });"
         " seen.observe(list, { childList: true, subtree: true, characterData: true }); }), 0)");
  Window::xdotool({"key", "Return"});
  const tallow::json::Value t = tallow::json::parse(w.eval("window.__tmTiming").value_or("null"));
  w.until(by_test_id("chat-send"));  // the run is over
  Timing out;
  if (!t.is_object()) return out;
  out.total_ms = t.find("total")->as_double();
  const auto chats = model.chats();
  if (!chats.empty()) {
    out.to_server_ms = ms_since_epoch(chats.back().received) - t.find("sentAt")->as_double();
    out.server_ms = std::chrono::duration<double, std::milli>(chats.back().first_byte -
                                                              chats.back().received)
                        .count();
  }
  return out;
}

Window* window = nullptr;
FakeModel* fake = nullptr;
int rounds = 0;

void BM_SendToFirstTokenDrawn(benchmark::State& state) {
  for (auto _ : state) {
    const Timing t = first_token(*window, *fake, "令牌" + std::to_string(rounds++));
    if (t.total_ms <= 0) {
      state.SkipWithError("no token was drawn");
      break;
    }
    state.SetIterationTime((t.total_ms - t.server_ms) / 1000.0);
    state.counters["total_ms"] = t.total_ms;
    state.counters["to_server_ms"] = t.to_server_ms;
    state.counters["server_ms"] = t.server_ms;
  }
}
BENCHMARK(BM_SendToFirstTokenDrawn)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  FakeModel model;
  Window w;
  const int code = w.run([&](Window& w) {
    set_up_chat_model(w, model.base_url(), "sk-bench");
    if (::testing::Test::HasFatalFailure()) return;
    first_token(w, model, "预热");  // the first run loads what later runs reuse
    window = &w;
    fake = &model;
    benchmark::RunSpecifiedBenchmarks();
  });
  benchmark::Shutdown();
  return code;
}
