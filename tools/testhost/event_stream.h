#pragma once
// The test host's event sink: every event emitted through the app goes to every client connected to
// GET /events, as server-sent events ("event: NAME\ndata: JSON\n\n").
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"

namespace tallow::testhost {

class EventStream : public app::EventSink {
 public:
  struct Client {
    std::mutex mutex;
    std::condition_variable wake;
    std::string pending;  // formatted events not yet sent
    bool closed = false;
  };

  std::shared_ptr<Client> subscribe();
  void unsubscribe(const std::shared_ptr<Client>& client);
  void emit(std::string_view event, std::string json_payload) override;
  // Ends every stream (shutdown).
  void close();

  // What is pending for `client` after waiting up to `wait` for something (empty when nothing
  // came), or nullopt once the stream is closed.
  static std::optional<std::string> take(Client& client, std::chrono::milliseconds wait);

  // One server-sent event; a payload line break would end the data field, so each line gets its
  // own "data: " (compact JSON has none).
  static std::string format(std::string_view event, std::string_view payload);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Client>> clients_;
  bool closed_ = false;
};

}  // namespace tallow::testhost
