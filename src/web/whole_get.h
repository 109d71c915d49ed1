#pragma once
// A GET whose whole body the web commands read, over the program's one HTTP client (net/http):
// outside addresses only (net::PeerRule::PublicOnly), one time limit over the whole exchange, a
// status outside 200..299 stopped at the head, a declared length above the cap refused before
// any byte of the body, and a body that grows past its cap stopped as it arrives.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http.h"

namespace tallow::web {

struct GetOptions {
  std::chrono::milliseconds total_timeout{30000};
  std::optional<std::string> user_agent;
  // Sent with the request, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Accept-Encoding to send and undo ("gzip, deflate, br"); none: no encoding is asked for.
  std::optional<std::string> accept_encoding;
  // A declared Content-Length above this fails before the body is read.
  std::uint64_t max_declared_length = std::numeric_limits<std::uint64_t>::max();
  // Reading stops with BodyTooLarge once more than this many (decoded) bytes arrived.
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
};

struct GetResult {
  enum class Outcome {
    Ok,
    RefusedAddress,    // a host resolved to a loopback, private, link-local or multicast address
    SendTimeout,       // the time limit ran out before the final response's head arrived
    SendFailed,        // resolution, connection, TLS, redirect or address trouble
    Status,            // the final status is outside 200..299 (head kept, no body)
    DeclaredTooLarge,  // Content-Length above max_declared_length (no body read)
    BodyFailed,        // the body could not be read, the time limit included
    BodyTooLarge,      // more than max_body_bytes arrived
  };
  Outcome outcome = Outcome::Ok;
  std::string description;   // the client's description of a failure
  std::string refused_host;  // RefusedAddress: the host as its URL writes it
  long status = 0;
  std::optional<std::uint64_t> content_length;  // what the final response declares
  net::HttpHead head;                           // the final response's head, its fields included
  std::string body;
  std::uint64_t received = 0;  // body bytes that arrived

  std::optional<std::string> header(std::string_view name) const { return head.header(name); }
};

// Sends a GET for `url`. Never throws for network trouble: every outcome is in the result.
GetResult get_whole_body(std::string_view url, const GetOptions& options);

}  // namespace tallow::web
