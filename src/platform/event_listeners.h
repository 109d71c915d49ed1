#pragma once
// The event listeners that pages register through "plugin:event|listen": which page callback hears
// which event name, per web view. Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::platform {

// Which emits a listener hears: every emit (Any), or also emits aimed at one label.
struct ListenerTarget {
  enum class Kind { Any, Label };
  Kind kind = Kind::Any;
  std::string label;
};

class EventListeners {
 public:
  struct Delivery {
    std::string webview;
    std::uint64_t handler = 0;  // the page's callback id
    std::uint64_t id = 0;       // the subscription id
    friend bool operator==(const Delivery&, const Delivery&) = default;
  };

  // Registers a listener; answers its subscription id (unique in the process).
  std::uint64_t listen(std::string webview, std::string event, ListenerTarget target,
                       std::uint64_t handler);
  // Removes the subscription `id` of `event` in `webview`; false when there was none.
  bool unlisten(std::string_view webview, std::string_view event, std::uint64_t id);
  // Forgets every listener of a web view (its page went away).
  void clear(std::string_view webview);

  // The listeners an emit to all reaches: every listener of the name.
  std::vector<Delivery> deliveries(std::string_view event) const;
  // The listeners an emit aimed at `label` reaches: those in that web view, and those elsewhere
  // whose target names it.
  std::vector<Delivery> deliveries_to(std::string_view event, std::string_view label) const;
  std::size_t size() const;

 private:
  struct Entry {
    std::string webview;
    std::string event;
    ListenerTarget target;
    std::uint64_t handler;
    std::uint64_t id;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tallow::platform
