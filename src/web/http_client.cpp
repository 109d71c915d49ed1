/*
 * Runs a GET as a loop of separate libcurl transfers, one per hop. Each hop parses the URL,
 * resolves and classifies the host's addresses, pins the transfer to them, and lets the header and
 * body callbacks fill the response. The callbacks stop a transfer early by returning 0 and leave a
 * flag in the shared Transfer, and the loop reads those flags before libcurl's own result code. A
 * redirect flag sends the loop round with a new URL under the same deadline; anything else becomes
 * the outcome returned.
 */
#include "web/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "web/url.h"

namespace tallow::web {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

// A function-local static is initialised once even when threads race here, so libcurl's global
// setup is finished before http_get creates its first handle.
void ensure_curl() { static CurlGlobal global; }

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Folds only ASCII letters, so the result does not depend on the locale; bytes above 0x7F must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Line endings are cut only from the back, because libcurl hands over a header line with its CR LF
// still attached. The blank line that ends the headers therefore trims to nothing, which on_header
// tests for.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// --- which addresses a request may reach ---------------------------------------------------

enum class AddressClass { Public, Loopback, Blocked };

// Takes the address in host byte order. Loopback is kept apart from Blocked because only Loopback
// can be let through by the test switch.
AddressClass classify_v4(std::uint32_t a) {
  const auto in = [a](std::uint32_t net, int bits) {
    // Compares only the top `bits` bits. With 0xAC100000 and 12, both sides shift right by 20:
    // 0xAC1FFFFF gives 0xAC1 and is inside, 0xAC200000 gives 0xAC2 and is outside. Zero bits is
    // handled apart because shifting a 32-bit value by 32 is undefined.
    return bits == 0 || (a >> (32 - bits)) == (net >> (32 - bits));
  };
  if (in(0x7F000000, 8) || in(0x00000000, 8)) return AddressClass::Loopback;  // 0/8 reaches us
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressClass::Blocked;
  if (in(0xA9FE0000, 16)) return AddressClass::Blocked;  // link-local
  if (in(0xE0000000, 4)) return AddressClass::Blocked;   // multicast
  return AddressClass::Public;
}

AddressClass classify(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(sa);
    return classify_v4(ntohl(v4->sin_addr.s_addr));
  }
  // An address family that cannot be classified is refused, not let through.
  if (sa->sa_family != AF_INET6) return AddressClass::Blocked;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
  const std::uint8_t* b = v6->sin6_addr.s6_addr;
  static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                          0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<std::uint8_t, 16> kAny{};
  // The all-zero address counts as loopback too, matching how classify_v4 treats 0/8.
  if (std::memcmp(b, kLoopback.data(), 16) == 0 || std::memcmp(b, kAny.data(), 16) == 0)
    return AddressClass::Loopback;
  // Ten zero bytes and then FF FF mark an IPv4 address carried inside an IPv6 one. It is judged by
  // the IPv4 rules, so last bytes 7F 00 00 01 become 0x7F000001 and count as loopback; without
  // this step it would fall through to Public.
  const bool mapped = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; }) &&
                      b[10] == 0xFF && b[11] == 0xFF;
  if (mapped) {
    return classify_v4(std::uint32_t{b[12]} << 24 | std::uint32_t{b[13]} << 16 |
                       std::uint32_t{b[14]} << 8 | b[15]);
  }
  // The mask drops the lowest bit, so first bytes FC and FD both match.
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::Blocked;                  // unique local
  // Only the top two bits of the second byte are fixed, so FE 80 up to FE BF match.
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::Blocked;  // link-local
  if (b[0] == 0xFF) return AddressClass::Blocked;                           // multicast
  return AddressClass::Public;
}

// The result of one lookup: `ok` with at least one address, `refused` with no error text, or
// neither with `error` set. After a refusal `addresses` may hold those accepted before it, so
// check the flags first.
struct Resolved {
  bool ok = false;
  bool refused = false;
  std::string error;
  std::vector<std::string> addresses;  // numeric forms, IPv6 in brackets
};

Resolved resolve_checked(const std::string& host, const std::string& port) {
  Resolved r;
  std::string name = host;
  // URL hosts carry IPv6 literals in brackets, which getaddrinfo does not accept.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = getaddrinfo(name.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    r.error = std::string("failed to lookup address information: ") + gai_strerror(rc);
    return r;
  }
  const bool loopback_ok = loopback_fetch_allowed();
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    const AddressClass c = classify(ai->ai_addr);
    // One forbidden address refuses the whole host, even when others are public. The loop is left
    // with break, not return, so that the list is still freed below.
    if (c == AddressClass::Blocked || (c == AddressClass::Loopback && !loopback_ok)) {
      r.refused = true;
      break;
    }
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw =
        ai->ai_family == AF_INET
            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)
            : static_cast<const void*>(
                  &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if (inet_ntop(ai->ai_family, raw, text.data(), text.size()) == nullptr) continue;
    std::string address = text.data();
    if (ai->ai_family == AF_INET6) address = "[" + address + "]";
    // Keeps the resolver's order and drops repeats. http_get relies on a numeric host yielding
    // exactly one entry.
    if (std::find(r.addresses.begin(), r.addresses.end(), address) == r.addresses.end())
      r.addresses.push_back(std::move(address));
  }
  freeaddrinfo(list);
  r.ok = !r.refused && !r.addresses.empty();
  if (!r.ok && !r.refused) r.error = "failed to lookup address information: no address";
  return r;
}

// --- one request ---------------------------------------------------------------------------

struct Transfer {
  const HttpOptions* options = nullptr;
  HttpResponse* response = nullptr;
  bool headers_done = false;
  bool redirect = false;
  bool status_stop = false;
  bool declared_stop = false;
  bool body_stop = false;
  std::optional<std::string> location;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once per header line, status lines and the closing blank line included.
// Returning anything but the line's length aborts the transfer, so `return 0` stops before any
// body is delivered.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  HttpResponse& r = *t->response;
  // A status line starts a new header block, and one transfer can bring several, such as a 100
  // before the 200. Clearing here leaves only the last block's headers. For "HTTP/1.1 404 Not
  // Found" the space is at 8 and the three characters from 9 give 404.
  if (line.starts_with("HTTP/")) {
    r.headers.clear();
    r.content_length.reset();
    t->location.reset();
    const std::size_t space = line.find(' ');
    r.status = space == std::string_view::npos
                   ? 0
                   : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  if (trim_ows(line).empty()) {
    // The final response is still to come, so headers_done stays false and a timeout now still
    // counts as a send timeout.
    if (r.status >= 100 && r.status < 200) return n;  // an interim response
    t->headers_done = true;
    // A redirect status without a Location goes on to the next test and ends as a plain Status
    // outcome, because 3xx lies outside 200..299.
    if (is_redirect(r.status) && t->location) {
      t->redirect = true;
      return 0;
    }
    if (r.status < 200 || r.status > 299) {
      t->status_stop = true;
      return 0;
    }
    // A declared length equal to the limit passes. With no usable Content-Length, only the count
    // in on_body limits the size.
    if (r.content_length && *r.content_length > t->options->max_declared_length) {
      t->declared_stop = true;
      return 0;
    }
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string name(trim_ows(line.substr(0, colon)));
  std::string value(trim_ows(line.substr(colon + 1)));
  if (iequals(name, "content-length")) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    // The whole value must be a number: "12x" leaves `end` at the x and an empty value leaves it
    // at the start, so neither is recorded.
    if (end != value.c_str() && *end == '\0') r.content_length = v;
  } else if (iequals(name, "location")) {
    // Copied before the value is moved into the header list below. If Location is repeated the
    // last one is followed, whereas HttpResponse::header returns the first.
    t->location = value;
  }
  r.headers.emplace_back(std::move(name), std::move(value));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  HttpResponse& r = *t->response;
  // Counted before the test, so `received` includes the chunk that went over while `body` does
  // not. With a limit of 10, 8 bytes held and 4 arriving, `received` becomes 12 and `body` stays
  // at 8.
  r.received += n;
  if (r.received > t->options->max_body_bytes) {
    t->body_stop = true;
    return 0;
  }
  r.body.append(data, n);
  return n;
}

// The absolute form of `location` against `base`, or none.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves it as a relative reference: base
  // path /a/b with location "c" gives /a/c. The flag encodes characters such as spaces that would
  // otherwise make the parse fail.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, 0) != CURLUE_OK) return std::nullopt;
  std::string result(out);
  curl_free(out);
  return result;
}

// The parts of a URL needed for the lookup and the pin. `host` keeps the brackets of an IPv6
// literal, and `port` is always filled in.
struct Target {
  std::string scheme, host, port;
};

std::optional<Target> target_of(const std::string& url, std::string& error) {
  UrlHandle u(curl_url());
  if (!u) {
    error = "out of memory";
    return std::nullopt;
  }
  const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    error = curl_url_strerror(rc);
    return std::nullopt;
  }
  Target t;
  for (auto [part, field] :
       {std::pair{CURLUPART_SCHEME, &t.scheme}, std::pair{CURLUPART_HOST, &t.host},
        std::pair{CURLUPART_PORT, &t.port}}) {
    char* out = nullptr;
    // Only the port is asked for with a default, so an https URL that names none yields "443"
    // instead of an error.
    if (curl_url_get(u.get(), part, &out, part == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0) !=
        CURLUE_OK) {
      error = "URL using bad/illegal format or missing URL";
      return std::nullopt;
    }
    *field = out;
    curl_free(out);
  }
  if (t.scheme != "http" && t.scheme != "https") {
    error = "unsupported URL scheme: " + t.scheme;
    return std::nullopt;
  }
  return t;
}

}  // namespace

// Only the exact value "1" counts. The environment is read again at each lookup, so a change
// applies from the next hop.
bool loopback_fetch_allowed() {
  const char* v = std::getenv("TALLOWMERE_ALLOW_LOOPBACK_FETCH");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

HttpResponse http_get(std::string_view url_in, const HttpOptions& options) {
  ensure_curl();
  // Fixed once before the loop, so redirects use up the same allowance instead of each starting a
  // new one.
  const auto deadline = Clock::now() + options.total_timeout;
  std::string url(url_in);
  HttpResponse response;
  for (int hop = 0;; ++hop) {
    // Drops what the previous hop stored, so headers and status of a redirect never show up in the
    // final response.
    response = HttpResponse{};
    std::string error;
    const std::optional<Target> target = target_of(url, error);
    if (!target) {
      response.outcome = HttpResponse::Outcome::SendFailed;
      response.description = "error sending request for url (" + url + "): " + error;
      return response;
    }
    const Resolved resolved = resolve_checked(target->host, target->port);
    if (resolved.refused) {
      response.outcome = HttpResponse::Outcome::RefusedAddress;
      response.refused_host = host_as_written(url);
      return response;
    }
    if (!resolved.ok) {
      response.outcome = HttpResponse::Outcome::SendFailed;
      response.description = "error sending request for url (" + url + "): " + resolved.error;
      return response;
    }
    // Measured after the lookup, so the time that took is deducted. The cast drops fractions, so
    // less than a millisecond left counts as none. The test below must stay: libcurl takes a
    // timeout of 0 to mean no limit.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (remaining <= 0) {
      response.outcome = HttpResponse::Outcome::SendTimeout;
      response.description = "operation timed out";
      return response;
    }

    Easy easy(curl_easy_init());
    if (!easy) {
      response.outcome = HttpResponse::Outcome::SendFailed;
      response.description = "failed to start the HTTP client";
      return response;
    }
    CURL* c = easy.get();
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    Transfer transfer;
    transfer.options = &options;
    transfer.response = &response;
    List headers;
    for (const auto& [name, value] : options.headers) {
      // Append returns the list's head, or null on failure with the old list intact. The pointer
      // is released before the reset because the head is usually the same one, and reset would
      // otherwise free the list just extended.
      curl_slist* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
      if (next != nullptr) {
        (void)headers.release();
        headers.reset(next);
      }
    }
    List pins;
    // A host that is already a numeric address needs no pin, as libcurl has no name to look up. An
    // IPv6 literal shows by its bracket, an IPv4 one by resolving to exactly its own text.
    const bool literal = target->host.front() == '[' ||
                         (resolved.addresses.size() == 1 && resolved.addresses[0] == target->host);
    if (!literal) {
      // Builds libcurl's host:port:address,address form. The pin makes libcurl connect to the
      // addresses just checked; a second lookup of its own could return different ones. The port
      // has to be the one the URL uses, or the entry would not apply.
      std::string entry = target->host + ":" + target->port + ":";
      for (std::size_t i = 0; i < resolved.addresses.size(); ++i)
        entry += (i ? "," : "") + resolved.addresses[i];
      pins.reset(curl_slist_append(nullptr, entry.c_str()));
    }
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    // Redirects must come back to this loop, because libcurl would follow them without the address
    // check.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (options.user_agent) curl_easy_setopt(c, CURLOPT_USERAGENT, options.user_agent->c_str());
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    // This both sends the header and makes libcurl decode the body, so on_body counts decoded
    // bytes while Content-Length gives the encoded size.
    if (options.accept_encoding)
      curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, options.accept_encoding->c_str());
    if (pins) curl_easy_setopt(c, CURLOPT_RESOLVE, pins.get());

    const CURLcode rc = curl_easy_perform(c);
    // The error buffer holds the more specific message but can stay empty, in which case the
    // generic text for the code is used.
    const std::string description = errbuf[0] != '\0' ? errbuf.data() : curl_easy_strerror(rc);
    if (transfer.redirect) {
      // With max_redirects at 10, hops 0 to 9 may each follow a redirect and a redirect at hop 10
      // fails, so at most 11 requests are sent.
      if (hop >= options.max_redirects) {
        response.outcome = HttpResponse::Outcome::SendFailed;
        response.description = "error following redirect for url (" + url + "): too many redirects";
        return response;
      }
      // on_header sets `redirect` only when it has a Location, so the optional is never empty
      // here.
      std::optional<std::string> next = resolve_location(url, *transfer.location);
      if (!next) {
        response.outcome = HttpResponse::Outcome::SendFailed;
        response.description = "error following redirect for url (" + url + "): invalid Location";
        return response;
      }
      url = *next;
      continue;
    }
    // The flags come before `rc`, since a stop made by a callback also leaves an error in `rc` and
    // would otherwise be reported as a failed body.
    if (transfer.status_stop) {
      response.outcome = HttpResponse::Outcome::Status;
    } else if (transfer.declared_stop) {
      response.outcome = HttpResponse::Outcome::DeclaredTooLarge;
    } else if (transfer.body_stop) {
      response.outcome = HttpResponse::Outcome::BodyTooLarge;
    } else if (rc == CURLE_OK) {
      response.outcome = HttpResponse::Outcome::Ok;
    } else if (!transfer.headers_done) {
      response.outcome = rc == CURLE_OPERATION_TIMEDOUT ? HttpResponse::Outcome::SendTimeout
                                                        : HttpResponse::Outcome::SendFailed;
      response.description = "error sending request for url (" + url + "): " + description;
    } else {
      // Headers had arrived, so a timeout at this point is a body failure and not a SendTimeout.
      response.outcome = HttpResponse::Outcome::BodyFailed;
      response.description = "error decoding response body: " + description;
    }
    return response;
  }
}

// Looks the code up in a fixed table; a code not listed, such as 299, gives none. The views point
// at string literals and stay valid for the life of the program.
std::optional<std::string_view> reason_phrase(long status) {
  struct Reason {
    long code;
    std::string_view text;
  };
  static constexpr Reason kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const Reason& r : kReasons)
    if (r.code == status) return r.text;
  return std::nullopt;
}

}  // namespace tallow::web
