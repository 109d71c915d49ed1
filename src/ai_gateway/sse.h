#pragma once
// Server-sent events read piece by piece: lines end at "\n" or "\r\n", an event at a blank line,
// and the texts after "data:" of its lines are joined with "\n". Comment lines (":") and fields
// other than "event" and "data" are skipped.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tallow::ai_gateway {

struct SseEvent {
  std::string name;  // the "event:" field, empty when none
  std::string data;
};

class SseReader {
 public:
  // `on_event` answers false to stop reading; `max_pending` caps the bytes of an event that has
  // not ended yet.
  SseReader(std::function<bool(const SseEvent&)> on_event, std::size_t max_pending)
      : on_event_(std::move(on_event)), max_pending_(max_pending) {}

  enum class Step { More, Stopped, TooLarge };
  // Feeds the next piece of the stream.
  Step feed(std::string_view bytes);
  // The end of the stream: delivers an event whose blank line never came.
  Step finish();

 private:
  Step take_line(std::string_view line);
  Step dispatch();

  std::function<bool(const SseEvent&)> on_event_;
  std::size_t max_pending_;
  std::string partial_;  // a line without its end yet
  SseEvent event_;
  bool has_field_ = false;
};

}  // namespace tallow::ai_gateway
