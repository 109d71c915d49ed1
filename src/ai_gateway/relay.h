#pragma once
// The gateway's side of one vendor exchange: the request sent with the transport rules of the
// gateway, the vendor's answer or failure turned into the gateway's answer, every text the vendor
// or the transport wrote with the key masked.
#include <functional>
#include <string>
#include <string_view>

#include "ai_gateway/gateway.h"
#include "ai_gateway/protocol.h"
#include "json/value.h"
#include "net/http.h"

namespace tallow::ai_gateway {

// The page's answer, remembering whether it has begun.
class Answer {
 public:
  explicit Answer(GatewayOutput& out) : out_(out) {}
  void begin(int status, std::string_view content_type) {
    begun_ = true;
    streaming_ = content_type.starts_with("text/event-stream");
    out_.begin(status, content_type);
  }
  bool write(std::string_view bytes) { return gone_ ? false : (gone_ = !out_.write(bytes), !gone_); }
  bool begun() const noexcept { return begun_; }
  bool streaming() const noexcept { return streaming_; }

 private:
  GatewayOutput& out_;
  bool begun_ = false;
  bool streaming_ = false;
  bool gone_ = false;
};

// {"error": text}.
std::string error_body(std::string_view text);
// The whole answer: `status` with a JSON body.
void answer_json(Answer& out, int status, const std::string& body);
// A failure of the gateway's own: 500 {"error"}, or an "error" event on a stream that has begun.
void answer_failure(Answer& out, std::string_view text);
// The key's text replaced by its masked form.
std::string mask_key_in(std::string text, std::string_view key);

// The transport rules of every vendor request: loopback and private hosts over http or https,
// public ones over https only, connections pinned to the checked addresses, no redirects (the key
// would go along), ended at once by `cancel`, and ended past `limits`. Each limit is given half
// a second of room, so that a page keeping the same limits ends the request first, in its own words.
void apply_transport_rules(net::HttpRequest& request, net::CancelFlag* cancel,
                           const ExchangeLimits& limits = {});

// A vendor request answered as JSON: the vendor's JSON answer handed to `on_answer`, which
// answers the page; the vendor's and the transport's failures answered as the gateway's errors.
// `on_answer` may throw Error for an answer it cannot read (502).
void relay_json(net::HttpRequest request, std::string_view key, net::CancelFlag* cancel,
                Answer& out, const std::function<void(const json::Value&)>& on_answer,
                const ExchangeLimits& limits = {});
// The same for an answer that need not be JSON (its bytes and its content type).
void relay_bytes(net::HttpRequest request, std::string_view key, net::CancelFlag* cancel,
                 Answer& out,
                 const std::function<void(std::string_view body, std::string_view type)>& on_answer,
                 const ExchangeLimits& limits = {});

void relay_chat_stream(const ChatCall& call, net::CancelFlag* cancel, Answer& out);
void relay_chat(const ChatCall& call, net::CancelFlag* cancel, Answer& out);
void relay_models(const ChatCall& call, net::CancelFlag* cancel, Answer& out);

}  // namespace tallow::ai_gateway
