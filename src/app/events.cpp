/*
 * Stores the first sink with one atomic exchange, and records events under a mutex whose condition
 * variable wakes a test waiting for a count.
 */
#include "app/events.h"

#include <chrono>

namespace tallow::app {

bool EventSlot::set(EventSink& sink) noexcept {
  EventSink* expected = nullptr;
  // The release half publishes the sink's set-up to the acquire load in get().
  return sink_.compare_exchange_strong(expected, &sink, std::memory_order_acq_rel);
}

void RecordingEventSink::emit(std::string_view event, std::string json_payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(json_payload)});
  }
  changed_.notify_all();
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool RecordingEventSink::wait_for_count(std::size_t count, int timeout_ms) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return events_.size() >= count; });
}

}  // namespace tallow::app
