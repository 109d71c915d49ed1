#pragma once
// One HTTP GET over libcurl, made afresh for each call: one time limit over the whole exchange
// (connecting, every redirect, the headers and the body), redirects followed by hand up to a cap,
// TLS certificates verified, gzip/deflate/br undone when asked for, and the declared length
// checked before any byte of the body is read.
//
// Outside addresses only: before each request (the first and every redirect) the host is resolved
// and refused when any of its addresses is a loopback, private, link-local or multicast one; the
// connection then goes to the addresses that were checked. TALLOWMERE_ALLOW_LOOPBACK_FETCH=1 lets
// tests reach loopback servers; the other kinds stay refused.
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallow::web {

struct HttpOptions {
  std::chrono::milliseconds total_timeout{30000};
  std::optional<std::string> user_agent;
  // Sent with every request, in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  // Accept-Encoding to send and undo ("gzip, deflate, br"); none: no encoding is asked for.
  std::optional<std::string> accept_encoding;
  int max_redirects = 10;
  // A declared Content-Length above this fails before the body is read.
  std::uint64_t max_declared_length = std::numeric_limits<std::uint64_t>::max();
  // Reading stops with BodyTooLarge once more than this many (decoded) bytes arrived.
  std::uint64_t max_body_bytes = std::numeric_limits<std::uint64_t>::max();
};

struct HttpResponse {
  enum class Outcome {
    Ok,
    RefusedAddress,    // a host resolved to an address outside addresses may not reach
    SendTimeout,       // the time limit ran out before the final response's headers arrived
    SendFailed,        // resolution, connection, TLS, redirect or address trouble
    Status,            // the final status is outside 200..299 (headers kept, no body)
    DeclaredTooLarge,  // Content-Length above max_declared_length (no body read)
    BodyFailed,        // the body could not be read, the time limit included
    BodyTooLarge,      // more than max_body_bytes arrived
  };
  Outcome outcome = Outcome::Ok;
  std::string description;   // the client's description of a failure
  std::string refused_host;  // RefusedAddress: the host as written in the URL refused
  long status = 0;
  // The final response's headers as sent (names and values are raw bytes).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::uint64_t> content_length;
  std::string body;
  std::uint64_t received = 0;  // body bytes that arrived

  // The first header of that name (case-insensitive), raw.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends a GET for `url`. Never throws for network trouble: every outcome is in the response.
HttpResponse http_get(std::string_view url, const HttpOptions& options);

// The standard reason phrase of a status code ("Not Found"), or none.
std::optional<std::string_view> reason_phrase(long status);

// Whether the test switch lets requests reach loopback addresses.
bool loopback_fetch_allowed();

}  // namespace tallow::web
