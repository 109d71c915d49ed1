/*
 * Runs one GET through the shared HTTP client and sorts its end into a GetResult outcome. Two
 * callbacks watch the head and the body and may stop the exchange; the flags they set then tell
 * why it stopped. The body is kept only for Ok, so callers do not meet a partial one.
 */
#include "web/whole_get.h"

namespace tallow::web {

GetResult get_whole_body(std::string_view url, const GetOptions& options) {
  net::HttpRequest request;
  request.url = std::string(url);
  request.headers = options.headers;
  request.total_timeout = options.total_timeout;
  request.peers = net::PeerRule::PublicOnly;
  request.user_agent = options.user_agent;
  request.accept_encoding = options.accept_encoding;

  GetResult result;
  bool status_stop = false;
  bool declared_stop = false;
  bool body_stop = false;
  net::HttpSink sink;
  sink.on_head = [&](const net::HttpHead& head) {
    status_stop = head.status < 200 || head.status > 299;
    // The status is judged first: a 404 with a huge declared length is reported as Status, not as
    // DeclaredTooLarge.
    declared_stop =
        !status_stop && head.content_length && *head.content_length > options.max_declared_length;
    return !status_stop && !declared_stop;
  };
  sink.on_data = [&](std::string_view piece) {
    // Counted before the test, and the piece that breaks the cap is not appended: with a cap of 10
    // and 8 bytes held, a piece of 5 makes received 13 and leaves the body at 8.
    result.received += piece.size();
    if (result.received > options.max_body_bytes) {
      body_stop = true;
      return false;
    }
    result.body.append(piece);
    return true;
  };
  const net::HttpResult exchange = net::http_exchange(request, sink);
  result.head = exchange.head;
  result.status = exchange.head.status;
  result.content_length = exchange.head.content_length;
  result.description = exchange.description;
  using Net = net::HttpResult::Outcome;
  using Outcome = GetResult::Outcome;
  switch (exchange.outcome) {
    case Net::Ok:
      // A stop at the head is looked for under the client's Ok, so the flags must be read before
      // the exchange counts as a success.
      result.outcome = status_stop     ? Outcome::Status
                       : declared_stop ? Outcome::DeclaredTooLarge
                                       : Outcome::Ok;
      break;
    case Net::Stopped:
      result.outcome = body_stop ? Outcome::BodyTooLarge : Outcome::BodyFailed;
      break;
    case Net::PrivateAddress:
      result.outcome = Outcome::RefusedAddress;
      result.refused_host = exchange.description;
      break;
    case Net::Refused:
    case Net::InsecurePublic:  // neither happens: no cancel flag, no LocalOrHttps rule
    case Net::Cancelled:
    case Net::SendFailed:
      // Redirect, TLS and connection trouble share SendFailed; only timeouts are told apart, which
      // lets callers retry just those.
      result.outcome = exchange.timed_out ? Outcome::SendTimeout : Outcome::SendFailed;
      break;
    case Net::BodyFailed:
      result.outcome = Outcome::BodyFailed;
      break;
  }
  if (result.outcome != Outcome::Ok) result.body.clear();
  return result;
}

}  // namespace tallow::web
