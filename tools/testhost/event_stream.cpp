/*
 * Fans each emitted event out to a text buffer per client, which readers empty through take(). The
 * stream's mutex guards the client list and is locked before a client's own. take() locks only the
 * client's and releases it while waiting, so an idle reader does not hold up emit().
 */
#include "event_stream.h"

#include <algorithm>
#include <utility>

namespace tallow::testhost {

std::shared_ptr<EventStream::Client> EventStream::subscribe() {
  auto client = std::make_shared<Client>();
  std::lock_guard lock(mutex_);
  // A client that joins after close() starts closed, so its first take() returns nullopt without
  // waiting.
  client->closed = closed_;
  clients_.push_back(client);
  return client;
}

void EventStream::unsubscribe(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mutex_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

void EventStream::emit(std::string_view event, std::string json_payload) {
  const std::string message = format(event, json_payload);
  std::lock_guard lock(mutex_);
  for (const auto& client : clients_) {
    {
      std::lock_guard client_lock(client->mutex);
      client->pending += message;
    }
    client->wake.notify_one();
  }
}

void EventStream::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (const auto& client : clients_) {
    {
      std::lock_guard client_lock(client->mutex);
      client->closed = true;
    }
    client->wake.notify_one();
  }
}

std::optional<std::string> EventStream::take(Client& client, std::chrono::milliseconds wait) {
  std::unique_lock lock(client.mutex);
  client.wake.wait_for(lock, wait, [&] { return client.closed || !client.pending.empty(); });
  // Closing wins over pending text: whatever was not yet taken is dropped.
  if (client.closed) return std::nullopt;
  return std::exchange(client.pending, std::string());
}

std::string EventStream::format(std::string_view event, std::string_view payload) {
  std::string out = "event: ";
  out += event;
  out += '\n';
  // Payload "a\nb" becomes "data: a\ndata: b\n"; an empty one still gets a single "data: " line.
  for (;;) {
    const auto nl = payload.find('\n');
    out += "data: ";
    out += payload.substr(0, nl);
    out += '\n';
    if (nl == std::string_view::npos) break;
    payload.remove_prefix(nl + 1);
  }
  out += '\n';
  return out;
}

}  // namespace tallow::testhost
