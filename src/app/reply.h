#pragma once
// The answer to one IPC request and the handle that sends it exactly once.
#include <atomic>
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tallow::app {

// The answer to a request: a JSON value on success, a JSON string holding the error text on
// failure.
struct Reply {
  bool ok = false;
  std::string json;
};

// A success answer carrying an encoded JSON value.
Reply success_reply(std::string json_value);
// A failure answer: `text`, whole, as a JSON string.
Reply error_reply(std::string_view text);

// "Command {} not found": the answer to a name no command has, with the name as sent.
std::string command_not_found_text(std::string_view command);

// What a request answers when everything that could answer it went away without doing so.
inline constexpr std::string_view kNoAnswerText = "the command ended without an answer";

// Sends the one answer of a request. Copies share that answer: the first call sends it, later
// calls are dropped. When the last copy goes away unanswered (a task dropped at shutdown, a
// callback never called), it answers kNoAnswerText, so the caller never waits forever. The send
// function is called once, on whichever thread answers; it must not throw.
class Responder {
 public:
  Responder() = default;  // answers nothing
  template <class F>
  requires(!std::same_as<std::decay_t<F>, Responder> && std::invocable<F&, Reply>)
      Responder(F send)  // NOLINT: implicit, so a reply lambda converts
      : state_(std::make_shared<State>(std::function<void(Reply)>(std::move(send)))) {}

  void operator()(Reply reply) const;
  bool answered() const noexcept;
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  struct State {
    explicit State(std::function<void(Reply)> f) : send(std::move(f)) {}
    ~State();
    std::function<void(Reply)> send;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace tallow::app
