/*
 * Builds reply texts and lets the copies of a Responder race for one atomic flag, so that a single
 * answer goes out.
 */
#include "app/reply.h"

#include <fmt/core.h>

#include "json/writer.h"

namespace tallow::app {

Reply success_reply(std::string json_value) { return Reply{true, std::move(json_value)}; }

Reply error_reply(std::string_view text) {
  Reply reply{false, {}};
  reply.json.reserve(text.size() + 2);
  json::write_string(text, reply.json);
  return reply;
}

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command {} not found", command);
}

void Responder::operator()(Reply reply) const {
  // The exchange picks one winner even when two threads answer at once; checking and then setting
  // would let both send.
  if (state_ == nullptr || state_->answered.exchange(true)) return;
  state_->send(std::move(reply));
}

bool Responder::answered() const noexcept { return state_ != nullptr && state_->answered.load(); }

Responder::State::~State() {
  // Reached when the last copy is gone.
  if (answered.exchange(true) || !send) return;
  try {
    send(error_reply(kNoAnswerText));
  } catch (...) {
    // Nobody is left to tell.
  }
}

}  // namespace tallow::app
