#pragma once
// Events to the interface. The host (the window's web views, the test host's event stream)
// implements EventSink; the app reaches it through a set-once slot, so nothing is sent before the
// set-up step has stored it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Sends `event` with its JSON payload to every listener of the interface. May be called from
  // any thread; must not throw (a failure to deliver is the sink's to swallow).
  virtual void emit(std::string_view event, std::string json_payload) = 0;
};

// The application handle slot: set once, then only read.
class EventSlot {
 public:
  // Stores `sink` unless one is stored already (then the first stays); answers whether it did.
  bool set(EventSink& sink) noexcept;
  EventSink* get() const noexcept { return sink_.load(std::memory_order_acquire); }

 private:
  std::atomic<EventSink*> sink_{nullptr};
};

// A sink for tests: keeps what was emitted, in order.
class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
    friend bool operator==(const Event&, const Event&) = default;
  };

  void emit(std::string_view event, std::string json_payload) override;
  std::vector<Event> events() const;
  // Waits until at least `count` events were emitted; false after `timeout_ms` without them.
  bool wait_for_count(std::size_t count, int timeout_ms) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace tallow::app
