#pragma once
// One HTTP exchange over libcurl, made afresh for each call. The body is handed to the caller
// piece by piece as it arrives, never held whole here. Redirects are followed one at a time (at
// most `max_redirects`), each new address checked by the request's own rule before it is asked
// for, and TLS certificates are verified.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tallow::net {

// Which hosts a request may connect to.
enum class PeerRule {
  Any,
  // Outside addresses only: each host (the first and every redirect's) is resolved before it is
  // asked for and refused when any of its addresses is not AddressClass::Public (loopback ones
  // are let through while loopback_transport_allowed()); the connection then goes to the
  // addresses that were checked, so a second lookup cannot differ.
  PublicOnly,
  // Local or encrypted: a host whose addresses are all loopback or private (a local runtime) may
  // be reached over http or https; a host with any public address only over https, else the
  // exchange ends InsecurePublic. The connection goes to the addresses that were checked.
  LocalOrHttps,
};

// What the PublicOnly rule makes of one resolved address.
enum class AddressClass {
  Public,
  Loopback,  // let through while loopback_transport_allowed()
  // Private, shared (100.64.0.0/10), "this network" (0.0.0.0/8), link-local, multicast, unique
  // local; an IPv4 address carried in IPv6 (compatible, mapped, NAT64) is judged as that address.
  Refused,
};

// Judges one address literal (IPv4 dotted, or IPv6 without brackets); a text that is neither
// is Refused.
AddressClass classify_address(std::string_view literal);

// Ends an exchange from another thread: cancel() makes the transfer stop at once, before its
// first byte or in the middle of its body (outcome Cancelled). One flag serves one exchange at a
// time; a flag that is already set ends the next exchange before it connects.
class CancelFlag {
 public:
  CancelFlag() = default;
  CancelFlag(const CancelFlag&) = delete;
  CancelFlag& operator=(const CancelFlag&) = delete;

  void cancel() noexcept;
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_acquire); }

 private:
  friend class CancelWatch;
  std::atomic<bool> cancelled_ = false;
  std::mutex mutex_;
  void* waker_ = nullptr;  // the running transfer's wait, woken by cancel(); under mutex_
};

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;                           // POST body
  // Zero: no limit. `total_timeout` covers connecting, sending, the head and the body.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds connect_timeout{0};
  // A transfer slower than `low_speed_bytes` per second for `low_speed_time` fails (0: never).
  long low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};
  int max_redirects = 10;
  // Checked for the first address and every redirect target: a text refuses that address.
  std::function<std::optional<std::string>(std::string_view url)> check_url;
  PeerRule peers = PeerRule::Any;
  std::optional<std::string> user_agent;
  // Sent as Accept-Encoding, and the body is handed over with those encodings undone (curl's
  // gzip, deflate and br); none: no encoding is asked for.
  std::optional<std::string> accept_encoding;
  // Checked between reads and while waiting; none: the exchange runs to its end.
  CancelFlag* cancel = nullptr;
};

// The head of the final response (the one that is not a redirect).
struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  // The response's header fields as sent, in order (raw bytes, surrounding blanks trimmed).
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpSink {
  // Called once, when the final response's head has arrived; false skips its body.
  std::function<bool(const HttpHead&)> on_head;
  // Each piece of the body in arrival order; false ends the transfer (outcome Stopped).
  std::function<bool(std::string_view)> on_data;
};

struct HttpResult {
  enum class Outcome {
    Ok,       // the final head arrived and its body was read (or skipped by on_head)
    Refused,  // check_url refused an address; `description` is its text
    // PeerRule::PublicOnly refused a host; `description` is that host as its URL writes it
    PrivateAddress,
    SendFailed,  // no final head: resolution, connection, TLS, time limit, too many redirects
    BodyFailed,  // the head arrived, the body did not (time limit, low speed, connection lost)
    Stopped,     // on_data answered false
    Cancelled,   // the request's CancelFlag was set
    // PeerRule::LocalOrHttps refused plain http to a public host; `description` is the host as
    // the URL writes it
    InsecurePublic,
  };
  Outcome outcome = Outcome::Ok;
  std::string description;  // the client's own description of a failure
  bool timed_out = false;   // SendFailed or BodyFailed because the time limit ran out
  HttpHead head;            // valid from the head on
};

// Runs the exchange. Never throws for network trouble; the callbacks' exceptions pass through.
HttpResult http_exchange(const HttpRequest& request, const HttpSink& sink);

// The standard reason phrase of a status code ("Not Found"), or none.
std::optional<std::string_view> reason_phrase(long status);
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(long status);

// The address rule of the program's own transfers: https only; plain http only to a loopback
// host, and only while TALLOWMERE_ALLOW_LOOPBACK_FETCH=1 is set (tests). Answers why a URL is
// refused, or none.
std::optional<std::string> secure_transport_refusal(std::string_view url);
// Whether the test switch is set.
bool loopback_transport_allowed();

// The origin of an http or https URL as the transfers' own URL parser reads it, in one spelling
// for every way of writing it: "scheme://host:port", the scheme and host in lower case, the port
// always written (the scheme's default when the URL has none), an IPv4 address in dotted decimal
// and an IPv6 one in brackets in its canonical text. Different hosts stay different, even where
// they reach the same machine ("0.0.0.0", "127.0.0.1", "[::ffff:127.0.0.1]", "localhost"). None
// for a URL of another scheme or one that does not parse.
std::optional<std::string> url_origin(std::string_view url);

}  // namespace tallow::net
