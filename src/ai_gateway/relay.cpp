#include "ai_gateway/relay.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "ai_gateway/vendor_keys.h"
#include "base/unicode.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

using namespace std::chrono_literals;
using Outcome = net::HttpResult::Outcome;

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
// A vendor's error body is read this far; its text is cut to 2000 characters anyway.
constexpr std::size_t kErrorBodyCap = std::size_t{1} << 20;
// A whole answer (a chat answer, a model list, generated media) is read this far.
constexpr std::size_t kAnswerCap = std::size_t{256} << 20;
// One event of a vendor stream may be this large (a tool call's arguments come in many).
constexpr std::size_t kStreamEventCap = std::size_t{64} << 20;

// What the relay adds to the page's own limits, so that the page ends a request first, in its
// own words, and the vendor's request still ends soon after.
constexpr std::chrono::milliseconds kLimitRoom{500};

bool is_success(long status) { return status >= 200 && status < 300; }

// One gateway event appended as an SSE data event, its keys in byte order as every JSON object
// of the core: {"data", "type"}. `write_data` appends `"data":` and the data's JSON and a comma,
// or nothing for an event without data.
template <class WriteData>
void append_event_with(std::string& out, std::string_view type, WriteData write_data) {
  out += "data: {";
  write_data(out);
  out += R"("type":)";
  json::write_string(type, out);
  out += "}\n\n";
}

void append_event(std::string& out, std::string_view type, const json::Value* data) {
  append_event_with(out, type, [data](std::string& o) {
    if (data == nullptr) return;
    o += R"("data":)";
    json::write(*data, o);
    o += ',';
  });
}

// What follows the data of a text event of `type`, written once per stream rather than per delta.
std::string text_event_tail(std::string_view type) {
  std::string event;
  append_event_with(event, type, [](std::string& o) { o += R"("data":"",)"; });
  return event.substr(event.find(R"("",)") + 2);
}

// A text event, as append_event writes it: no value tree, since deltas are many and small.
void append_text_event(std::string& out, std::string_view tail, std::string_view text) {
  out += R"(data: {"data":)";
  json::write_string(text, out);
  out += tail;
}

std::string event_json(std::string_view type, const json::Value* data) {
  std::string out;
  append_event(out, type, data);
  return out;
}

// The vendor's own message in an error body: `error.message`, `message`, `error` as a text, else
// the body cut to 2000 characters.
std::string vendor_message(std::string_view body) {
  try {
    const json::Value v = json::parse(body);
    if (const json::Value* e = v.find("error")) {
      if (auto m = string_member(*e, "message")) return *m;
    }
    if (auto m = string_member(v, "message")) return *m;
    if (auto m = string_member(v, "error")) return *m;
  } catch (const json::DecodeError&) {
  }
  return std::string(base::cut_to_utf16_units(base::to_utf8_lossy(body), 2000));
}

// The gateway's answer to a failed exchange, or none when it did not fail.
struct Failure {
  int status;
  std::string text;
};
std::optional<Failure> failure_of(const net::HttpResult& r, std::string_view error_body) {
  switch (r.outcome) {
    case Outcome::Ok:
    case Outcome::Stopped:
      if (is_success(r.head.status)) return std::nullopt;
      return Failure{static_cast<int>(r.head.status),
                     "HTTP " + std::to_string(r.head.status) + ": " + vendor_message(error_body)};
    case Outcome::InsecurePublic:
      return Failure{400, "baseUrl 访问公网地址必须使用 https: " + r.description};
    case Outcome::Cancelled:
      return Failure{499, r.description};
    case Outcome::SendFailed:
    case Outcome::BodyFailed:
    case Outcome::Refused:
    case Outcome::PrivateAddress:
      break;
  }
  if (r.timed_out) return Failure{504, "timeout: " + r.description};
  return Failure{502, "network error: " + r.description};
}

// Collects a body up to a cap; past it the transfer stops.
struct Collector {
  explicit Collector(std::size_t limit) : cap(limit) {}
  std::size_t cap;
  std::string body;
  bool too_large = false;
  bool take(std::string_view piece) {
    if (body.size() + piece.size() > cap) {
      too_large = true;
      return false;
    }
    body.append(piece);
    return true;
  }
};

}  // namespace

std::string error_body(std::string_view text) {
  json::Object o;
  o.set("error", json::Value(text));
  return json::write(json::Value(std::move(o)));
}

void answer_json(Answer& out, int status, const std::string& body) {
  out.begin(status, kJsonType);
  out.write(body);
}

void answer_failure(Answer& out, std::string_view text) {
  if (!out.begun()) {
    answer_json(out, 500, error_body(text));
  } else if (out.streaming()) {
    const json::Value data(text);
    out.write(event_json("error", &data));
  }
}

std::string mask_key_in(std::string text, std::string_view key) {
  if (key.empty()) return text;
  const std::string masked = mask_api_key(key);
  for (std::size_t at = text.find(key); at != std::string::npos;
       at = text.find(key, at + masked.size())) {
    text.replace(at, key.size(), masked);
  }
  return text;
}

void apply_transport_rules(net::HttpRequest& request, net::CancelFlag* cancel,
                           const ExchangeLimits& limits) {
  constexpr std::chrono::milliseconds kRoom = kLimitRoom;
  request.peers = net::PeerRule::LocalOrHttps;
  request.max_redirects = 0;
  if (limits.connect.count() > 0) request.connect_timeout = limits.connect + kRoom;
  if (limits.total.count() > 0) request.total_timeout = limits.total + kRoom;
  // A wait for the first byte and a pause between bytes both show as a transfer below a byte a
  // second; the longer of the two limits covers both.
  const std::chrono::milliseconds quiet = std::max(limits.first_byte, limits.idle);
  if (quiet.count() > 0) {
    request.low_speed_bytes = 1;
    request.low_speed_time = std::chrono::ceil<std::chrono::seconds>(quiet + kRoom);
  }
  request.cancel = cancel;
}

void relay_bytes(net::HttpRequest request, std::string_view key, net::CancelFlag* cancel,
                 Answer& out,
                 const std::function<void(std::string_view, std::string_view)>& on_answer,
                 const ExchangeLimits& limits) {
  apply_transport_rules(request, cancel, limits);
  Collector answer{kAnswerCap};
  std::string type;
  const net::HttpResult r = net::http_exchange(
      request, net::HttpSink{[&](const net::HttpHead& head) {
                               if (!is_success(head.status)) answer.cap = kErrorBodyCap;
                               type = head.header("Content-Type").value_or("");
                               return true;
                             },
                             [&](std::string_view piece) { return answer.take(piece); }});
  if (auto failed = failure_of(r, answer.body)) {
    if (r.outcome == Outcome::Cancelled) return;  // the page has gone
    answer_json(out, failed->status, error_body(mask_key_in(failed->text, key)));
    return;
  }
  if (answer.too_large) {
    answer_json(out, 502, error_body("厂家回答超过 " + std::to_string(kAnswerCap >> 20) + " MiB"));
    return;
  }
  try {
    on_answer(answer.body, type);
  } catch (const Error& e) {
    answer_json(out, 502, error_body(mask_key_in(e.text(), key)));
  }
}

void relay_json(net::HttpRequest request, std::string_view key, net::CancelFlag* cancel,
                Answer& out, const std::function<void(const json::Value&)>& on_answer,
                const ExchangeLimits& limits) {
  relay_bytes(
      std::move(request), key, cancel, out,
      [&](std::string_view body, std::string_view) {
        json::Value v;
        try {
          v = json::parse(body);
        } catch (const json::DecodeError& e) {
          throw Error("厂家回答不是 JSON: " + e.text());
        }
        on_answer(v);
      },
      limits);
}

void relay_chat(const ChatCall& call, net::CancelFlag* cancel, Answer& out) {
  const Protocol& protocol = protocol_for(call.vendor_type);
  relay_json(
      protocol.chat_request(call), call.api_key, cancel, out,
      [&](const json::Value& v) {
        ChatAnswer answer = protocol.read_answer(v);
        json::Object o;
        o.set("content", answer.content ? json::Value(*answer.content) : json::Value());
        if (!answer.calls.empty()) o.set("tool_calls", answer.calls.to_json());
        if (!answer.reasoning.empty()) o.set("reasoning_content", json::Value(answer.reasoning));
        answer_json(out, 200, json::write(json::Value(std::move(o))));
      },
      call.limits);
}

void relay_models(const ChatCall& call, net::CancelFlag* cancel, Answer& out) {
  const Protocol& protocol = protocol_for(call.vendor_type);
  relay_json(protocol.models_request(call), call.api_key, cancel, out, [&](const json::Value& v) {
    json::Array models;
    for (ModelEntry& m : protocol.read_models(v)) {
      json::Object entry;
      entry.set("id", json::Value(std::move(m.id)));
      if (m.label) entry.set("label", json::Value(std::move(*m.label)));
      models.emplace_back(std::move(entry));
    }
    json::Object o;
    o.set("models", json::Value(std::move(models)));
    answer_json(out, 200, json::write(json::Value(std::move(o))));
  });
}

namespace {

// The flag of one vendor exchange: set when the page's flag is, or when the vendor's head has not
// come within `head_limit` (zero: no limit).
class HeadWatch {
 public:
  HeadWatch(net::CancelFlag* page, std::chrono::milliseconds head_limit)
      : page_(page), thread_([this, head_limit] { watch(head_limit); }) {}
  HeadWatch(const HeadWatch&) = delete;
  HeadWatch& operator=(const HeadWatch&) = delete;
  ~HeadWatch() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  net::CancelFlag* flag() { return &flag_; }
  void head_arrived() {
    std::lock_guard lock(mutex_);
    head_ = true;
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  void watch(std::chrono::milliseconds head_limit) {
    const auto deadline = std::chrono::steady_clock::now() + head_limit;
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (page_ != nullptr && page_->cancelled()) break;
      if (!head_ && head_limit.count() > 0 && std::chrono::steady_clock::now() >= deadline) {
        expired_ = true;
        break;
      }
      // The page's flag has no waiter of its own to wake this one; a short wait is soon enough.
      changed_.wait_for(lock, 20ms);
    }
    if (!done_) flag_.cancel();
  }

  net::CancelFlag* page_;
  net::CancelFlag flag_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool head_ = false;
  bool expired_ = false;
  bool done_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

// One relayed stream: vendor events in, the gateway's events out.
class StreamRelay {
 public:
  StreamRelay(const ChatCall& call, Answer& out)
      : call_(call),
        out_(out),
        content_tail_(text_event_tail("content")),
        reasoning_tail_(text_event_tail("reasoning")),
        sink_{[this](std::string_view t) { return send(content_tail_, t); },
              [this](std::string_view t) { return send(reasoning_tail_, t); }},
        parser_(protocol_for(call.vendor_type).stream_parser(sink_)),
        reader_([this](const SseEvent& e) { return on_event(e); }, kStreamEventCap) {}

  void run(net::CancelFlag* cancel) {
    net::HttpRequest request = protocol_for(call_.vendor_type).chat_request(call_);
    // The page's connection stage lasts until the vendor's head reaches it; a host may not see
    // the page go away before then, so the wait for the head has its own limit.
    HeadWatch watch(cancel, call_.limits.connect.count() > 0 ? call_.limits.connect + kLimitRoom
                                                           : std::chrono::milliseconds(0));
    apply_transport_rules(request, watch.flag(), call_.limits);
    Collector error{kErrorBodyCap};
    const net::HttpResult r = net::http_exchange(
        request, net::HttpSink{[&](const net::HttpHead& head) {
                                 watch.head_arrived();
                                 if (is_success(head.status)) out_.begin(200, "text/event-stream");
                                 return true;
                               },
                               [&](std::string_view piece) {
                                 if (!out_.begun()) return error.take(piece);
                                 return feed(piece);
                               }});
    if (!out_.begun()) {
      if (watch.expired()) {
        answer_json(out_, 504,
                    error_body("timeout: no answer head within " +
                               std::to_string(call_.limits.connect.count()) + " ms"));
        return;
      }
      if (auto failed = failure_of(r, error.body); failed && r.outcome != Outcome::Cancelled)
        answer_json(out_, failed->status, error_body(masked(failed->text)));
      return;
    }
    if (ended_ || r.outcome == Outcome::Cancelled || r.outcome == Outcome::Stopped) return;
    if (r.outcome == Outcome::Ok) {
      feed_step(reader_.finish());
      flush();
      if (ended_) return;
      if (parser_->complete_at_end()) {
        finish();
        return;
      }
    }
    if (r.timed_out) {
      fail("timeout: " + r.description);
      return;
    }
    const json::Value empty("");
    out_.write(event_json("terminated", &empty));
  }

 private:
  std::string masked(std::string text) const { return mask_key_in(std::move(text), call_.api_key); }

  // Events wait in `pending_` until the vendor piece that made them has been read.
  bool send(std::string_view tail, std::string_view text) {
    append_text_event(pending_, tail, text);
    return true;
  }

  // Hands what the last vendor piece produced to the page in one write; false once it has gone.
  bool flush() {
    if (pending_.empty()) return true;
    const bool open = out_.write(pending_);
    pending_.clear();
    last_write_ = std::chrono::steady_clock::now();
    return open;
  }

  void fail(std::string text) {
    const json::Value data(masked(std::move(text)));
    append_event(pending_, "error", &data);
    flush();
    ended_ = true;
  }

  void finish() {
    if (!parser_->calls.empty()) {
      const json::Value calls = parser_->calls.to_json();
      append_event(pending_, "tool_calls", &calls);
    }
    append_event(pending_, "done", nullptr);
    flush();
    ended_ = true;
  }

  bool on_event(const SseEvent& event) {
    try {
      switch (parser_->on_event(event)) {
        case StreamParser::Verdict::More:
          return true;
        case StreamParser::Verdict::Done:
          finish();
          return false;
        case StreamParser::Verdict::Stop:
          ended_ = true;
          return false;
      }
    } catch (const Error& e) {
      fail(e.text());
    }
    return false;
  }

  bool feed_step(SseReader::Step step) {
    if (step == SseReader::Step::TooLarge) {
      fail("vendor stream event exceeds " + std::to_string(kStreamEventCap >> 20) + " MiB");
      return false;
    }
    return step == SseReader::Step::More && !ended_;
  }

  bool feed(std::string_view piece) {
    const bool more = feed_step(reader_.feed(piece));
    // A vendor sending what becomes no event yet (a tool call's arguments, sent whole at the end)
    // is still answering: a "progress" event, at most once a second, tells the page so.
    if (pending_.empty() && std::chrono::steady_clock::now() - last_write_ >= 1s)
      append_event(pending_, "progress", nullptr);
    return flush() && more;
  }

  const ChatCall& call_;
  Answer& out_;
  const std::string content_tail_;
  const std::string reasoning_tail_;
  DeltaSink sink_;
  std::unique_ptr<StreamParser> parser_;
  SseReader reader_;
  std::string pending_;
  std::chrono::steady_clock::time_point last_write_ = std::chrono::steady_clock::now();
  bool ended_ = false;
};

}  // namespace

void relay_chat_stream(const ChatCall& call, net::CancelFlag* cancel, Answer& out) {
  StreamRelay(call, out).run(cancel);
}

}  // namespace tallow::ai_gateway
