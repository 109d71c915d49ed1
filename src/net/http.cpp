/*
 * http_exchange loops over hops with a fresh easy handle for each: refuse_hop judges the address,
 * the set_ helpers and pin_peer fill in the options, perform drives the transfer, and then either
 * follow_redirect prepares the next hop or settle names the outcome. While a transfer runs,
 * libcurl calls on_header and on_body, which share one Hop with the loop and leave flags, the head
 * and a caught exception there for it to read afterwards. A CancelFlag reaches a running transfer
 * through CancelWatch, which lends it the multi handle under the flag's mutex. The remaining
 * functions parse URLs through libcurl, judge addresses or put a status into words, and send no
 * request.
 */
#include "net/http.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <tuple>

#include "net/curl_library.h"

namespace tallow::net {
namespace {

using Clock = std::chrono::steady_clock;

// These deleters hand each handle back to the libcurl function that matches its kind, so every
// early return below frees what it holds. unique_ptr skips the call for a null handle.
struct EasyDeleter {
  void operator()(CURL* c) const { libcurl().easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { libcurl().slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { libcurl().url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// `prefix` must already be in lower case, because only the characters of `text` are folded. The
// folding covers ASCII letters and does not depend on the locale.
bool starts_with_icase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// One hop of the exchange, as the header and body callbacks see it.
struct Hop {
  const HttpSink* sink = nullptr;
  // Lets on_header ask for the content length while the transfer is still running.
  CURL* easy = nullptr;
  long status = 0;
  // A Location field was seen in the response now being read. It makes a redirect only together
  // with a 3xx status, which is decided at the blank line.
  bool location = false;
  bool redirect = false;
  // Set before on_head is called. settle uses it to tell BodyFailed from SendFailed.
  bool head_arrived = false;
  // on_head declined the body. The transfer is then broken off on purpose, and settle counts the
  // resulting write error as success.
  bool skip_body = false;
  bool stopped = false;
  std::vector<std::pair<std::string, std::string>> fields;  // of the response being read
  HttpHead head;
  // An exception thrown by one of the sink's callbacks, kept here until libcurl has returned.
  std::exception_ptr failure;
};

// The result is a view into the same characters. Line ends are cut from the back as well, because
// header lines arrive with theirs: " text/html\r\n" becomes "text/html".
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl calls this once per header line, the status line and the closing blank line included.
// The fields are gathered until the blank line, where the response is sorted into interim,
// redirect or final. Any return value other than the line's size makes libcurl end the transfer
// with CURLE_WRITE_ERROR.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* raw) {
  auto* hop = static_cast<Hop*>(raw);
  const std::string_view line(data, size * count);
  // A status line starts a new response, for example the 200 that follows a 100. What was gathered
  // from the previous response is dropped so that its fields cannot mix with the new ones.
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    hop->status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    hop->location = false;
    hop->fields.clear();
    return line.size();
  }
  if (starts_with_icase(line, "location:")) hop->location = true;
  if (line != "\r\n" && line != "\n") {
    if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      hop->fields.emplace_back(trim_blanks(line.substr(0, colon)),
                               trim_blanks(line.substr(colon + 1)));
    }
    return line.size();
  }
  if (hop->status >= 100 && hop->status < 200) return line.size();  // an interim response
  // A 3xx without a Location, such as 304, falls through and is handed to the caller as the final
  // response.
  if (hop->status >= 300 && hop->status < 400 && hop->location) {
    // hop->head stays unfilled and on_head is not called, so the caller sees nothing of an
    // intermediate response. Returning the full size lets the transfer finish normally, which
    // http_exchange requires before it follows the redirect.
    hop->redirect = true;
    return line.size();
  }
  hop->head_arrived = true;
  hop->head.status = hop->status;
  hop->head.headers = std::move(hop->fields);
  // libcurl reports -1 when the response states no length; content_length then stays empty, which
  // keeps "unknown" apart from a real length of 0.
  curl_off_t length = -1;
  if (libcurl().easy_getinfo(hop->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0) {
    hop->head.content_length = static_cast<std::uint64_t>(length);
  }
  // An exception must not unwind through libcurl's C frames. It is stored, the transfer is ended
  // by returning 0, and http_exchange throws it again once perform has returned.
  try {
    // A sink without on_head accepts the body.
    hop->skip_body = hop->sink->on_head && !hop->sink->on_head(hop->head);
  } catch (...) {
    hop->failure = std::current_exception();
    return 0;
  }
  return hop->skip_body ? 0 : line.size();
}

// Receives the body in pieces. Returning `n` keeps the transfer going, while 0 for a non-empty
// piece ends it with CURLE_WRITE_ERROR; the flags in Hop tell settle which reason it had.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* raw) {
  auto* hop = static_cast<Hop*>(raw);
  const std::size_t n = size * count;
  if (hop->redirect) return n;  // a redirect's own body is of no interest
  if (!hop->head_arrived || hop->skip_body) return 0;
  try {
    if (hop->sink->on_data && !hop->sink->on_data(std::string_view(data, n))) {
      hop->stopped = true;
      return 0;
    }
  } catch (...) {
    hop->failure = std::current_exception();
    return 0;
  }
  return n;
}

// Prefers the text libcurl wrote into the hop's error buffer, which names details such as the
// host, and falls back to the general text of the code when the buffer is empty.
std::string describe(CURLcode rc, const char* buffer) {
  if (buffer != nullptr && buffer[0] != '\0') {
    std::string text(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }
  return libcurl().easy_strerror(rc);
}

// Never returns 0, because libcurl reads a timeout of 0 as no limit. With 0.4 ms left, or with the
// deadline already past, the answer is 1, so the hop times out almost at once.
long remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<long>(left.count()) : 1;
}

// --- which addresses a PeerRule::PublicOnly request may reach --------------------------------

AddressClass classify_v4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
  };
  if (in(0x7F000000, 8)) return AddressClass::Loopback;
  if (in(0x00000000, 8)) return AddressClass::Refused;  // "this network": 0.0.0.0 reaches us
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressClass::Refused;
  if (in(0x64400000, 10)) return AddressClass::Refused;  // shared address space (carrier NAT)
  if (in(0xA9FE0000, 16)) return AddressClass::Refused;  // link-local
  if (in(0xE0000000, 4)) return AddressClass::Refused;   // multicast
  return AddressClass::Public;
}

// Reads bytes 12 to 15, the last four of an IPv6 address, as an IPv4 address in host byte order:
// 64:ff9b::a00:1 gives 0x0A000001, which is 10.0.0.1. The bytes are widened before the shift
// because a plain byte would be promoted to a signed int.
std::uint32_t v4_tail(const std::uint8_t* b) {
  return std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 | std::uint32_t{b[14]} << 8 |
         b[15];
}

// `b` points to the 16 address bytes in network order.
AddressClass classify_v6(const std::uint8_t* b) {
  const auto zeros = [b](int from, int to) {
    return std::all_of(b + from, b + to, [](std::uint8_t x) { return x == 0; });
  };
  if (zeros(0, 15) && b[15] == 1) return AddressClass::Loopback;  // ::1
  // An IPv4 address carried in IPv6 reaches that IPv4 address, so it is judged as one:
  // IPv4-compatible (::a.b.c.d, the unspecified :: among them), IPv4-mapped (::ffff:a.b.c.d)
  // and NAT64 (64:ff9b::a.b.c.d).
  const bool compatible = zeros(0, 12);
  const bool mapped = zeros(0, 10) && b[10] == 0xFF && b[11] == 0xFF;
  const bool nat64 = b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xFF && b[3] == 0x9B && zeros(4, 12);
  if (compatible || mapped || nat64) return classify_v4(v4_tail(b));
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::Refused;                  // unique local
  // The mask keeps the top two bits of the second byte, so this covers fe80 through febf, a /10.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::Refused;  // link-local
  if (b[0] == 0xFF) return AddressClass::Refused;                           // multicast
  return AddressClass::Public;
}

// The IPv4 address is stored in network byte order and classify_v4 expects host order, hence
// ntohl; IPv6 is judged byte by byte and needs no swap. Any other address family is Refused.
AddressClass classify(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return classify_v4(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
  }
  if (sa->sa_family != AF_INET6) return AddressClass::Refused;
  return classify_v6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
}

// The host of an absolute URL as the text writes it (letter case, brackets of an IPv6 address).
std::string host_as_written(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/\\?#"));
  if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    return std::string(rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

// What the peer check made of one address: refused, failed, or the CURLOPT_RESOLVE entry that
// pins the connection to the checked addresses (empty for a literal address).
struct PeerCheck {
  // refuse_hop turns Refused into PrivateAddress, Insecure into InsecurePublic and Failed into
  // SendFailed.
  enum class Verdict { Allowed, Refused, Insecure, Failed } verdict = Verdict::Allowed;
  std::string description;
  std::string pin;
};

// Whether `rule` admits one resolved address of a URL whose scheme is `scheme`.
PeerCheck::Verdict judge_address(PeerRule rule, AddressClass c, std::string_view scheme) {
  if (rule == PeerRule::LocalOrHttps) {
    return c == AddressClass::Public && scheme != "https" ? PeerCheck::Verdict::Insecure
                                                          : PeerCheck::Verdict::Allowed;
  }
  if (c == AddressClass::Refused || (c == AddressClass::Loopback && !loopback_transport_allowed()))
    return PeerCheck::Verdict::Refused;
  return PeerCheck::Verdict::Allowed;
}

// Parses the URL with libcurl's own parser, resolves its host, judges the addresses found and
// writes them into `pin`. Using the same parser as the transfer means the host judged here is the
// host the transfer will ask for.
PeerCheck check_peer(const std::string& url, PeerRule rule) {
  PeerCheck check;
  UrlHandle handle(libcurl().url());
  if (!handle || libcurl().url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    check.verdict = PeerCheck::Verdict::Failed;
    check.description = "URL using bad/illegal format or missing URL";
    return check;
  }
  // The port is asked for with its default filled in, so an https URL without one yields "443".
  // The pin entry needs a port in any case.
  std::string host, port, scheme;
  for (auto [part, field, flags] :
       {std::tuple{CURLUPART_SCHEME, &scheme, 0u}, std::tuple{CURLUPART_HOST, &host, 0u},
        std::tuple{CURLUPART_PORT, &port, unsigned{CURLU_DEFAULT_PORT}}}) {
    char* value = nullptr;
    if (libcurl().url_get(handle.get(), part, &value, flags) != CURLUE_OK || value == nullptr) {
      check.verdict = PeerCheck::Verdict::Failed;
      check.description = "URL using bad/illegal format or missing URL";
      return check;
    }
    *field = value;
    // The string was allocated by libcurl and has to be released by libcurl's own free, after it
    // has been copied.
    libcurl().free(value);
  }
  // libcurl gives an IPv6 host with its brackets, but getaddrinfo wants the bare address.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string name = bracketed ? host.substr(1, host.size() - 2) : host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing every address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (const int rc = getaddrinfo(name.c_str(), port.c_str(), &hints, &list); rc != 0) {
    check.verdict = PeerCheck::Verdict::Failed;
    check.description = "Could not resolve host: " + name + " (" + gai_strerror(rc) + ")";
    return check;
  }
  std::vector<std::string> addresses;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // One address that fails the rule condemns the whole host, even if the others pass. The loop
    // is left with break rather than return so that freeaddrinfo below still runs.
    if (const PeerCheck::Verdict v = judge_address(rule, classify(ai->ai_addr), scheme);
        v != PeerCheck::Verdict::Allowed) {
      check.verdict = v;
      check.description = host_as_written(url);
      break;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw =
        ai->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if (inet_ntop(ai->ai_family, raw, text.data(), text.size()) == nullptr) continue;
    std::string address =
        ai->ai_family == AF_INET6 ? "[" + std::string(text.data()) + "]" : std::string(text.data());
    // Repeated addresses are dropped while the resolver's order is kept.
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(std::move(address));
  }
  freeaddrinfo(list);
  if (check.verdict != PeerCheck::Verdict::Allowed) return check;
  // Reached when no address could be turned into text. Without this check the pin would be written
  // with no address behind the port.
  if (addresses.empty()) {
    check.verdict = PeerCheck::Verdict::Failed;
    check.description = "Could not resolve host: " + name;
    return check;
  }
  // A literal address needs no pin, since there is no name that a second lookup could answer
  // differently.
  const bool literal = bracketed || (addresses.size() == 1 && addresses[0] == host);
  if (!literal) {
    check.pin = host + ":" + port + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) check.pin += (i ? "," : "") + addresses[i];
  }
  return check;
}

}  // namespace

// inet_pton accepts full literals only, so a short form such as "127.1" or a bracketed "[::1]" is
// neither kind and is Refused. The copy provides the terminating zero that inet_pton needs.
AddressClass classify_address(std::string_view literal) {
  const std::string text(literal);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return classify_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return classify_v6(v6.s6_addr);
  return AddressClass::Refused;
}

std::optional<std::string> HttpHead::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    // The lengths are compared first because std::equal reads as many characters from `name` as
    // `field` has.
    const bool same = field.size() == name.size() &&
                      std::equal(field.begin(), field.end(), name.begin(), [](char a, char b) {
                        const auto lower = [](char c) {
                          return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                        };
                        return lower(a) == lower(b);
                      });
    if (same) return value;
  }
  return std::nullopt;
}

namespace {

HttpResult failure(HttpResult::Outcome outcome, std::string description) {
  HttpResult result;
  result.outcome = outcome;
  result.description = std::move(description);
  return result;
}

// The request's own address rule and the peer rule for one hop: the refusal, or none (with
// `peer` holding the checked addresses to connect to).
std::optional<HttpResult> refuse_hop(const HttpRequest& request, const std::string& url,
                                     PeerCheck& peer) {
  // The request's own rule runs first, so an address it refuses is not even looked up.
  if (request.check_url) {
    if (std::optional<std::string> refusal = request.check_url(url))
      return failure(HttpResult::Outcome::Refused, std::move(*refusal));
  }
  // `peer` keeps its empty pin here, and libcurl resolves the name itself.
  if (request.peers == PeerRule::Any) return std::nullopt;
  peer = check_peer(url, request.peers);
  switch (peer.verdict) {
    case PeerCheck::Verdict::Allowed:
      return std::nullopt;
    case PeerCheck::Verdict::Refused:
      return failure(HttpResult::Outcome::PrivateAddress, std::move(peer.description));
    case PeerCheck::Verdict::Insecure:
      return failure(HttpResult::Outcome::InsecurePublic, std::move(peer.description));
    case PeerCheck::Verdict::Failed:
      break;
  }
  return failure(HttpResult::Outcome::SendFailed, std::move(peer.description));
}

// `deadline` counts only when the request has a total time limit.
void set_limits(CURL* e, const HttpRequest& request, Clock::time_point deadline) {
  // Each hop gets what is left of the one deadline, so redirects share the total limit. The
  // connect and low-speed limits below start anew with every hop.
  if (request.total_timeout.count() > 0)
    libcurl().easy_setopt(e, CURLOPT_TIMEOUT_MS, remaining_ms(deadline));
  if (request.connect_timeout.count() > 0) {
    libcurl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                          static_cast<long>(request.connect_timeout.count()));
  }
  // Both values are needed; with either one at 0 the low-speed check stays off.
  if (request.low_speed_bytes > 0 && request.low_speed_time.count() > 0) {
    libcurl().easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
    libcurl().easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                          static_cast<long>(request.low_speed_time.count()));
  }
}

// The request's header fields, user agent and encodings; the list lives as long as the handle
// uses it.
List set_header_fields(CURL* e, const HttpRequest& request) {
  List headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    // slist_append returns the head of the list, which is the same pointer as before once the list
    // has an entry. Ownership is therefore released before reset; a plain reset would free the
    // list that was just extended. When the call fails, the old list is untouched and still owned.
    curl_slist* next = libcurl().slist_append(headers.get(), line.c_str());
    if (next == nullptr) break;
    (void)headers.release();
    headers.reset(next);
  }
  if (headers) libcurl().easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // Setting the encodings also makes libcurl decode the body, so on_body sees the decoded bytes.
  if (request.user_agent) libcurl().easy_setopt(e, CURLOPT_USERAGENT, request.user_agent->c_str());
  if (request.accept_encoding)
    libcurl().easy_setopt(e, CURLOPT_ACCEPT_ENCODING, request.accept_encoding->c_str());
  return headers;
}

// Connects to the checked addresses only; the list lives as long as the handle uses it.
List pin_peer(CURL* e, const PeerCheck& peer) {
  List pins;
  if (!peer.pin.empty()) {
    pins.reset(libcurl().slist_append(nullptr, peer.pin.c_str()));
    libcurl().easy_setopt(e, CURLOPT_RESOLVE, pins.get());
  }
  return pins;
}

// `post_data` must live until the hop ends.
void set_method(CURL* e, const std::string& method, const std::string& post_data) {
  // Any other method keeps libcurl's default, which is GET.
  if (method != "POST") return;
  libcurl().easy_setopt(e, CURLOPT_POST, 1L);
  // The explicit size lets the body contain zero bytes; without it libcurl would measure the text
  // with strlen. CURLOPT_POSTFIELDS stores just the pointer, which is why `post_data` has to
  // outlive the hop.
  libcurl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data.size()));
  libcurl().easy_setopt(e, CURLOPT_POSTFIELDS, post_data.c_str());
}

// `hop` and `error` are stored as pointers, so both must stay in place until the transfer is over.
void set_transfer(CURL* e, const std::string& url, Hop& hop, char* error) {
  libcurl().easy_setopt(e, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its timeouts, which would not suit a program with several
  // threads.
  libcurl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  libcurl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl must not follow redirects by itself, or the new address would bypass refuse_hop.
  libcurl().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  libcurl().easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  libcurl().easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  libcurl().easy_setopt(e, CURLOPT_HEADERDATA, &hop);
  libcurl().easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  libcurl().easy_setopt(e, CURLOPT_WRITEDATA, &hop);
}

// Where the next hop goes after a redirect (a 301, 302 or 303 turns the request into a GET
// without a body); a failure result when the redirect cannot be followed.
struct NextHop {
  std::string url;
  std::string method;
  const std::string* body;  // the request's own, never copied (it may be large); null: none
};
// Changes `next` in place. A status such as 307 or 308 leaves the method and body as they were, so
// a POST is sent again in full.
std::optional<HttpResult> follow_redirect(CURL* e, const Hop& hop, int hops, int max_redirects,
                                          NextHop& next) {
  char* location = nullptr;
  // libcurl has already resolved a relative Location against the current URL here.
  if (libcurl().easy_getinfo(e, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
      location == nullptr)
    return failure(HttpResult::Outcome::SendFailed, "a redirect without a usable Location");
  // `hops` counts the redirects already followed. With a limit of 10, the redirect met at hops 9
  // is followed and the one at hops 10 is refused; a limit of 0 refuses the first.
  if (hops + 1 > max_redirects) {
    return failure(HttpResult::Outcome::SendFailed,
                   "too many redirects (more than " + std::to_string(max_redirects) + ")");
  }
  // The text belongs to the easy handle, which is destroyed before the next hop begins, so it is
  // copied.
  next.url = location;
  if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
    next.method = "GET";
    next.body = nullptr;
  }
  return std::nullopt;
}

// libcurl calls this regularly during a transfer; a non-zero answer aborts it with
// CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* raw, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const CancelFlag*>(raw)->cancelled() ? 1 : 0;
}

}  // namespace

// Registers a running transfer's multi handle with its flag, so cancel() can wake its wait.
class CancelWatch {
 public:
  // The class stands outside the unnamed namespace because the friend declaration in CancelFlag
  // names tallow::net::CancelWatch. The flag holds a single waker_, so two transfers must not
  // register with it at the same time.
  CancelWatch(CancelFlag& flag, CURLM* multi) : flag_(flag) {
    std::lock_guard lock(flag_.mutex_);
    flag_.waker_ = multi;
  }
  // Taking the mutex waits for a cancel() that is just using the handle, so the multi handle
  // cannot be destroyed during its wakeup call.
  ~CancelWatch() {
    std::lock_guard lock(flag_.mutex_);
    flag_.waker_ = nullptr;
  }
  CancelWatch(const CancelWatch&) = delete;
  CancelWatch& operator=(const CancelWatch&) = delete;

 private:
  CancelFlag& flag_;
};

void CancelFlag::cancel() noexcept {
  // The flag is set before the waker is looked up. If no transfer is registered yet, the waker is
  // null, and the loop in perform finds the flag set before its first step.
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (waker_ != nullptr) libcurl().multi_wakeup(static_cast<CURLM*>(waker_));
}

namespace {

struct MultiDeleter {
  void operator()(CURLM* m) const { libcurl().multi_cleanup(m); }
};

// Runs the transfer of `e`; with a flag, in a wait that cancel() wakes, so a cancelled transfer
// ends at once even while no byte arrives.
CURLcode perform(CURL* e, CancelFlag* flag) {
  // Without a flag there is nothing to wake for, so the simpler blocking call does.
  if (flag == nullptr) return libcurl().easy_perform(e);
  if (flag->cancelled()) return CURLE_ABORTED_BY_CALLBACK;
  libcurl().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  libcurl().easy_setopt(e, CURLOPT_XFERINFODATA, flag);
  libcurl().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  std::unique_ptr<CURLM, MultiDeleter> multi(libcurl().multi_init());
  if (!multi || libcurl().multi_add_handle(multi.get(), e) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode rc = CURLE_OK;
  {
    // The inner block ends the watch before the easy handle is removed and the multi handle is
    // cleaned up. From then on cancel() finds a null waker.
    const CancelWatch watch(*flag, multi.get());
    for (;;) {
      if (flag->cancelled()) {
        rc = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      int running = 0;
      if (libcurl().multi_perform(multi.get(), &running) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
      // Nothing is running any more, so the transfer's own result waits in the message queue;
      // multi_perform reports only the state of the multi handle.
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* msg = libcurl().multi_info_read(multi.get(), &queued)) {
          if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
        }
        break;
      }
      // The 1000 ms are an upper bound; socket activity, libcurl's own timers or a wakeup end the
      // wait sooner. A wakeup sent between the check above and this call is not lost, because
      // libcurl lets the next poll return at once.
      if (libcurl().multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) {
        rc = CURLE_FAILED_INIT;
        break;
      }
    }
  }
  // An easy handle has to leave its multi handle before either of them is cleaned up.
  libcurl().multi_remove_handle(multi.get(), e);
  return rc;
}

// The outcome of a hop that was not a redirect.
void settle(HttpResult& result, CURLcode rc, const Hop& hop, const char* error,
            const CancelFlag* flag) {
  // The order of these tests matters. A transfer that completed is Ok even if the flag was set
  // late, and a cancelled one is reported as Cancelled even if on_data had also asked to stop.
  if (rc == CURLE_OK || (hop.skip_body && rc == CURLE_WRITE_ERROR)) {
    result.outcome = HttpResult::Outcome::Ok;
  } else if (flag != nullptr && flag->cancelled()) {
    result.outcome = HttpResult::Outcome::Cancelled;
    result.description = "the transfer was cancelled";
  } else if (hop.stopped) {
    result.outcome = HttpResult::Outcome::Stopped;
  } else {
    result.outcome =
        hop.head_arrived ? HttpResult::Outcome::BodyFailed : HttpResult::Outcome::SendFailed;
    result.description = describe(rc, error);
    // libcurl uses this one code for the total, the connect and the low-speed limit.
    result.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
  }
}

}  // namespace

// `next` carries the address, method and body from hop to hop, and its body points into `request`,
// which must stay unchanged during the call. The deadline is fixed before the first lookup, so
// time spent resolving counts against the total as well.
HttpResult http_exchange(const HttpRequest& request, const HttpSink& sink) {
  NextHop next{request.url, request.method, request.body ? &*request.body : nullptr};
  const Clock::time_point deadline = Clock::now() + request.total_timeout;

  for (int hops = 0;; ++hops) {
    PeerCheck peer;
    if (std::optional<HttpResult> refused = refuse_hop(request, next.url, peer)) return *refused;
    Easy easy(libcurl().easy_init());
    if (!easy) return failure(HttpResult::Outcome::SendFailed, "failed to create the HTTP client");
    CURL* e = easy.get();
    char error[CURL_ERROR_SIZE] = {0};
    Hop hop;
    hop.sink = &sink;
    hop.easy = e;
    set_transfer(e, next.url, hop, error);
    set_limits(e, request, deadline);
    const List headers = set_header_fields(e, request);
    const List pins = pin_peer(e, peer);
    // Both branches below must be lasting strings, since libcurl keeps the pointer. A temporary in
    // place of this one would be gone before perform runs.
    static const std::string kNoBody;
    set_method(e, next.method, next.body ? *next.body : kNoBody);

    const CURLcode rc = perform(e, request.cancel);
    // Comes before any other evaluation, because the callback's exception explains the error code
    // in `rc`.
    if (hop.failure) std::rethrow_exception(hop.failure);
    // A redirect whose transfer broke off is not followed; as no final head arrived, settle
    // reports it as SendFailed.
    if (hop.redirect && rc == CURLE_OK) {
      if (auto failed = follow_redirect(e, hop, hops, request.max_redirects, next)) {
        failed->head = hop.head;
        return *failed;
      }
      continue;
    }
    HttpResult result;
    result.head = hop.head;
    settle(result, rc, hop, error, request.cancel);
    return result;
  }
}

// The views point to string literals and stay valid for the whole run of the program.
std::optional<std::string_view> reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    // Codes missing from the table, such as 306 or 425, have no phrase, and status_text then
    // writes "425 <unknown status code>".
    default:
      return std::nullopt;
  }
}

std::string status_text(long status) {
  return std::to_string(status) + " " +
         std::string(reason_phrase(status).value_or("<unknown status code>"));
}

bool loopback_transport_allowed() {
  // The environment is read on every call, and only the exact value "1" counts; "true" or "01"
  // leaves loopback closed.
  const char* flag = std::getenv("TALLOWMERE_ALLOW_LOOPBACK_FETCH");
  return flag != nullptr && std::strcmp(flag, "1") == 0;
}

namespace {

bool is_loopback_host(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// A part the URL does not have gives none, like any other failure of url_get. The libcurl string
// is copied and freed here, so callers own a plain std::string.
std::optional<std::string> url_part(CURLU* handle, CURLUPart part) {
  char* value = nullptr;
  if (libcurl().url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr)
    return std::nullopt;
  std::string text(value);
  libcurl().free(value);
  return text;
}

}  // namespace

// None means the address may be used, a text says why not. The signature fits
// HttpRequest::check_url, which applies the rule to redirect targets too.
std::optional<std::string> secure_transport_refusal(std::string_view url) {
  UrlHandle handle(libcurl().url());
  const std::string text(url);
  if (!handle || libcurl().url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "not a valid address: " + text;
  }
  const std::string scheme = url_part(handle.get(), CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return std::nullopt;
  if (scheme == "http" && loopback_transport_allowed() &&
      is_loopback_host(url_part(handle.get(), CURLUPART_HOST).value_or(""))) {
    return std::nullopt;
  }
  return "only https addresses may be reached: " + text;
}

std::optional<std::string> url_origin(std::string_view url) {
  UrlHandle handle(libcurl().url());
  const std::string text(url);
  if (!handle || libcurl().url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const std::optional<std::string> scheme = url_part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = url_part(handle.get(), CURLUPART_HOST);
  char* port = nullptr;
  // The port is fetched last, so when one of the earlier conditions fails there is no libcurl
  // string to free.
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty() ||
      libcurl().url_get(handle.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK ||
      port == nullptr) {
    return std::nullopt;
  }
  const std::string port_text(port);
  libcurl().free(port);
  // Host names compare without case; an IPv6 address in its one canonical spelling.
  std::transform(host->begin(), host->end(), host->begin(), [](unsigned char c) {
    // Bytes outside A to Z pass unchanged, whatever the locale.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    in6_addr v6{};
    char canonical[INET6_ADDRSTRLEN] = {};
    // Parsing to bytes and printing them again gives every spelling of an address the same text.
    // The zone is fetched as a separate part and put back afterwards, as in "[fe80::1%eth0]".
    if (inet_pton(AF_INET6, host->substr(1, host->size() - 2).c_str(), &v6) != 1 ||
        inet_ntop(AF_INET6, &v6, canonical, sizeof canonical) == nullptr) {
      return std::nullopt;
    }
    // Link-local addresses of different interfaces are different hosts.
    const std::optional<std::string> zone = url_part(handle.get(), CURLUPART_ZONEID);
    *host = "[" + std::string(canonical) + (zone ? "%" + *zone : "") + "]";
  }
  return *scheme + "://" + *host + ":" + port_text;
}

}  // namespace tallow::net
