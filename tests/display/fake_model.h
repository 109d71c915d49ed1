// A stand-in for an OpenAI-compatible model server on 127.0.0.1 for the display tests: it lists
// one chat model, answers each chat request with the next scripted reply (streamed as
// chat-completion chunks, or joined into one message when no stream is asked for) and records
// every request with when it came and when its first byte of answer went out.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tallow::desktop::display {

// One scripted delta of a streamed answer: the JSON text of a chat-completion `delta`.
struct Delta {
  std::string json;
};

// A reply of plain text in one delta, or in the given pieces.
inline std::vector<Delta> text_reply(const std::vector<std::string>& pieces) {
  std::vector<Delta> out;
  for (const std::string& p : pieces) {
    std::string d = R"({"content":)";
    json::write_string(p, d);
    out.push_back({d + "}"});
  }
  return out;
}

// A reply that is one call of `name` with `arguments` (JSON text), under the call id `id`.
inline std::vector<Delta> tool_call_reply(const std::string& id, const std::string& name,
                                          const std::string& arguments) {
  std::string d = R"({"tool_calls":[{"index":0,"id":)";
  json::write_string(id, d);
  d += R"(,"type":"function","function":{"name":)";
  json::write_string(name, d);
  d += R"(,"arguments":)";
  json::write_string(arguments, d);
  return {{d + "}}]}"}};
}

class FakeModel {
 public:
  using Clock = std::chrono::system_clock;

  struct Seen {
    std::string path;
    std::string authorization;
    std::string body;
    Clock::time_point received;
    Clock::time_point first_byte;  // of the answer; `received` where none was written
  };

  FakeModel() {
    server_.Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
      remember(req);
      res.set_content(R"({"data":[{"id":"fake-chat"}]})", "application/json");
    });
    server_.Post("/v1/chat/completions",
                 [this](const httplib::Request& req, httplib::Response& res) { chat(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    serving_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FakeModel() {
    server_.stop();
    serving_.join();
  }
  FakeModel(const FakeModel&) = delete;
  FakeModel& operator=(const FakeModel&) = delete;

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

  // Queues the answer to a later chat request.
  void reply(std::vector<Delta> deltas) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(deltas));
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The chat requests so far, in order.
  std::vector<Seen> chats() {
    std::vector<Seen> out;
    for (Seen& s : seen())
      if (s.path == "/v1/chat/completions") out.push_back(std::move(s));
    return out;
  }

  // The content of the tool message answering `call_id` in the newest chat request that has one
  // (JSON text as the model received it); empty when none has.
  std::string tool_message(const std::string& call_id) {
    const std::vector<Seen> all = chats();
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      const json::Value body = json::parse(it->body);
      for (const json::Value& m : body.find("messages")->as_array()) {
        const json::Value* role = m.find("role");
        const json::Value* id = m.find("tool_call_id");
        if (role && role->as_string() == "tool" && id && id->as_string() == call_id)
          return std::string(m.find("content")->as_string());
      }
    }
    return {};
  }

 private:
  void remember(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    seen_.push_back({req.path, req.get_header_value("Authorization"), req.body, now, now});
  }

  void chat(const httplib::Request& req, httplib::Response& res) {
    std::size_t index = 0;
    std::vector<Delta> deltas;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      index = seen_.size();
      seen_.push_back({req.path, req.get_header_value("Authorization"), req.body, now, now});
      if (!replies_.empty()) {
        deltas = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    if (deltas.empty()) deltas = text_reply({"(no more scripted replies)"});
    bool stream = false;
    try {
      const json::Value body = json::parse(req.body);
      const json::Value* s = body.find("stream");
      stream = s != nullptr && s->is_bool() && s->as_bool();
    } catch (const std::exception&) {
    }
    if (!stream) {
      res.set_content(whole(deltas), "application/json");
      mark_first_byte(index);
      return;
    }
    std::string events;
    for (const Delta& d : deltas)
      events += R"(data: {"choices":[{"index":0,"delta":)" + d.json + "}]}\n\n";
    events += "data: [DONE]\n\n";
    res.set_chunked_content_provider(
        "text/event-stream", [this, index, events](std::size_t, httplib::DataSink& sink) {
          mark_first_byte(index);
          sink.write(events.data(), events.size());
          sink.done();
          return true;
        });
  }

  void mark_first_byte(std::size_t index) {
    std::lock_guard lock(mutex_);
    seen_[index].first_byte = Clock::now();
  }

  // The deltas joined into one chat-completion message.
  static std::string whole(const std::vector<Delta>& deltas) {
    std::string content, calls;
    for (const Delta& d : deltas) {
      const json::Value v = json::parse(d.json);
      if (const json::Value* c = v.find("content")) content += c->as_string();
      if (const json::Value* t = v.find("tool_calls")) {
        for (const json::Value& call : t->as_array()) {
          if (!calls.empty()) calls += ",";
          calls += R"({"id":)";
          json::write_string(call.find("id")->as_string(), calls);
          calls += R"(,"type":"function","function":)" + json::write(*call.find("function")) + "}";
        }
      }
    }
    std::string out = R"({"choices":[{"index":0,"message":{"role":"assistant","content":)";
    json::write_string(content, out);
    if (!calls.empty()) out += R"(,"tool_calls":[)" + calls + "]";
    return out + R"(},"finish_reason":"stop"}]})";
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread serving_;
  std::mutex mutex_;
  std::deque<std::vector<Delta>> replies_;
  std::vector<Seen> seen_;
};

}  // namespace tallow::desktop::display
