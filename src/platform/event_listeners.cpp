/*
 * Keeps one list of listener entries behind a mutex and answers which of them an emit reaches.
 * Pages add entries with listen and drop them with unlisten, while clear drops a whole web view's
 * entries at once. The two delivery queries only filter the list: they copy out what is needed to
 * call each page back, so the caller delivers after the lock is released and listeners may change
 * meanwhile.
 */
#include "platform/event_listeners.h"

#include <algorithm>

namespace tallow::platform {

std::uint64_t EventListeners::listen(std::string webview, std::string event, ListenerTarget target,
                                     std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_id_++;
  entries_.push_back(Entry{std::move(webview), std::move(event), std::move(target), handler, id});
  return id;
}

// The id alone would find the entry; matching the web view and event too means an id quoted from
// another web view removes nothing and answers false.
bool EventListeners::unlisten(std::string_view webview, std::string_view event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.id == id && e.webview == webview && e.event == event;
  });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

void EventListeners::clear(std::string_view webview) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.webview == webview; });
}

std::vector<EventListeners::Delivery> EventListeners::deliveries(std::string_view event) const {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.event == event) out.push_back(Delivery{e.webview, e.handler, e.id});
  }
  return out;
}

std::vector<EventListeners::Delivery> EventListeners::deliveries_to(std::string_view event,
                                                                    std::string_view label) const {
  std::vector<Delivery> out;
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.event != event) continue;
    // An emit aimed at "main" reaches an Any listener inside "main", but an Any listener inside
    // "child" hears it only if its target is Label "main". The two conditions are joined by one
    // test, so a listener in "main" that also targets "main" is delivered once.
    const bool aimed = e.target.kind == ListenerTarget::Kind::Label && e.target.label == label;
    if (e.webview == label || aimed) out.push_back(Delivery{e.webview, e.handler, e.id});
  }
  return out;
}

std::size_t EventListeners::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tallow::platform
