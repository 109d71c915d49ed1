/*
 * Splits a byte stream into lines and gathers their fields into one event at a time, handed to
 * on_event_ at a blank line. feed cuts the lines and keeps an unfinished tail in partial_ for the
 * next call, take_line adds a field to event_, and dispatch delivers and resets it. finish comes
 * last and takes what is left as a final line.
 */
#include "ai_gateway/sse.h"

namespace tallow::ai_gateway {

SseReader::Step SseReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(bytes);
      // The unfinished line counts together with the data gathered so far: with a cap of 100, 60
      // bytes of data and a 41-byte tail give TooLarge.
      if (partial_.size() + event_.data.size() > max_pending_) return Step::TooLarge;
      return Step::More;
    }
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end + 1);
    Step step;
    if (partial_.empty()) {
      step = take_line(line);
    } else {
      partial_.append(line);
      step = take_line(partial_);
      partial_.clear();
    }
    if (step != Step::More) return step;
  }
  return Step::More;
}

SseReader::Step SseReader::finish() {
  if (!partial_.empty()) {
    const Step step = take_line(partial_);
    partial_.clear();
    if (step != Step::More) return step;
  }
  return has_field_ ? dispatch() : Step::More;
}

SseReader::Step SseReader::take_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // has_field_ keeps blank lines in a row, or after comments alone, from delivering empty events.
  if (line.empty()) return has_field_ ? dispatch() : Step::More;
  if (line.front() == ':') return Step::More;
  const std::size_t colon = line.find(':');
  const std::string_view name = line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  if (name == "data") {
    if (has_field_ && !event_.data.empty()) event_.data += '\n';
    event_.data.append(value);
    has_field_ = true;
  } else if (name == "event") {
    event_.name = value;
    has_field_ = true;
  }
  return event_.data.size() > max_pending_ ? Step::TooLarge : Step::More;
}

// The event's buffers are kept for the next one (a stream has thousands of small events); one
// grown by a very large event is let go.
SseReader::Step SseReader::dispatch() {
  has_field_ = false;
  const bool more = on_event_(event_);
  constexpr std::size_t kKeptCapacity = std::size_t{1} << 20;
  event_.name.clear();
  event_.data.clear();
  if (event_.data.capacity() > kKeptCapacity) std::string().swap(event_.data);
  // partial_ may still hold the line being read, a lone "\r" for instance; its buffer then stays
  // until the caller has cleared it.
  if (partial_.capacity() > kKeptCapacity && partial_.empty()) std::string().swap(partial_);
  return more ? Step::More : Step::Stopped;
}

}  // namespace tallow::ai_gateway
