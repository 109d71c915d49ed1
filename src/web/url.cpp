/*
 * Parses an absolute URL into scheme, host, fragment and a normalised text form, throwing UrlError
 * on input it rejects. Control runs from left to right: the input is cleaned, the scheme read, the
 * fragment cut off, and the rest handled by kind of scheme. Only schemes such as http, which carry
 * a network host, go through host and port parsing. There a host is percent-decoded, turned into
 * an ASCII domain and then tested for being an IPv4 address, in that order, so different spellings
 * of one address end up the same.
 */
#include "web/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tallow::web {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// ASCII only and independent of the locale, unlike std::tolower; other bytes, such as those of
// UTF-8 sequences, pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  for (std::string_view s : {"http", "https", "ws", "wss", "ftp", "file"})
    if (s == scheme) return true;
  return false;
}

// An empty answer means there is no default. It can't match a real port in parse_absolute_url,
// whose port text has at least one digit when the two are compared.
std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string clean_input(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

// Applied after percent-decoding, so '%' is on the list: a malformed escape such as %zz, which
// percent_decode leaves alone, makes the host invalid.
bool is_forbidden_host_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|")) {
    if (c == static_cast<unsigned char>(f)) return true;
  }
  return false;
}

// The digit's value, or -1 for any other character; callers use the sign as the test for a
// hexadecimal digit.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes once, without looking at its own output again: %2541 becomes %41, not A. A '%' without
// two hexadecimal digits after it is copied as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The WHATWG IPv4 number parser: decimal, 0x hexadecimal or 0 octal; none when not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  // A bare "0x" counts as zero. The lone "0" doesn't come this way, since both prefixes need at
  // least two characters.
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    const int d = hex_value(c);
    // The prefix has fixed the radix by now, so "08" is no number: 8 is not an octal digit.
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    // Stopping here keeps the 64-bit value from wrapping round on long input. The value returned
    // is above 2^40, while parse_ipv4 accepts less than 2^32 at the most, so the address is still
    // refused.
    if (value > 0xFFFFFFFFull * 256) return value;  // far too large already; stays too large
  }
  return value;
}

// A host whose last label is a number is an IPv4 address; answers its dotted form.
std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // One trailing dot is allowed, so "1.2.3.4." has four parts.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  bool digits = !last.empty();
  for (char c : last) digits = digits && is_digit(c);
  if (!digits && !ipv4_number(last)) return std::nullopt;
  if (parts.size() > 4) throw UrlError("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) throw UrlError("invalid IPv4 address");
    numbers.push_back(*n);
  }
  const std::size_t count = numbers.size();
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) throw UrlError("invalid IPv4 address");
  // The last number fills all the bytes the earlier ones leave, so its bound depends on the count:
  // below 2^32 when alone, 2^24 after one part, 256 after three.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - count))))
    throw UrlError("invalid IPv4 address");
  std::uint64_t ip = numbers.back();
  // Earlier parts take the high bytes from the left. For "127.1" the count is 2, so 127 is shifted
  // by 24 bits and added to 1, which gives 127.0.0.1.
  for (std::size_t i = 0; i + 1 < count; ++i) ip += numbers[i] << (8 * (3 - i));
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::string parse_ipv6(std::string_view inside) {
  if (inside.empty()) throw UrlError("invalid IPv6 address");
  std::string out = "[";
  for (char c : inside) {
    // Dots are let through for an IPv4 tail, as in ::ffff:1.2.3.4. A zone such as %eth0 is refused
    // because of its '%'.
    if (!(hex_value(c) >= 0 || c == ':' || c == '.')) throw UrlError("invalid IPv6 address");
    out += lower(c);
  }
  if (inside.find(":::") != std::string_view::npos || inside.find(':') == std::string_view::npos)
    throw UrlError("invalid IPv6 address");
  return out + "]";
}

std::string to_ascii_domain(const std::string& decoded) {
  bool ascii = true;
  for (unsigned char c : decoded) ascii = ascii && c < 0x80;
  std::string domain;
  if (ascii) {
    for (char c : decoded) domain += lower(c);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    if (U_FAILURE(status)) throw UrlError("invalid international domain name");
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    std::array<char, 1024> buffer{};
    const int32_t n =
        uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                               buffer.data(), static_cast<int32_t>(buffer.size()), &info, &status);
    // Closed before the results are checked, so that the throw below can't leak the handle.
    uidna_close(idna);
    // ICU reports faults in the name itself through info.errors while `status` may still be a
    // success, so both are needed. Output too long for the buffer is a failure status, which keeps
    // `n` within the buffer below.
    if (U_FAILURE(status) || info.errors != 0) throw UrlError("invalid international domain name");
    domain.assign(buffer.data(), static_cast<std::size_t>(n));
  }
  // Runs on the decoded and mapped name, so "a%2Fb" is caught here as "a/b".
  for (unsigned char c : domain)
    if (is_forbidden_host_char(c)) throw UrlError("invalid domain character");
  if (domain.empty()) throw UrlError("empty host");
  return domain;
}

std::string parse_host(std::string_view raw) {
  if (raw.empty()) throw UrlError("empty host");
  if (raw.front() == '[') {
    if (raw.back() != ']') throw UrlError("invalid IPv6 address");
    // A lone "[" has failed the test above, so the length is at least 2 and the subtraction can't
    // wrap.
    return parse_ipv6(raw.substr(1, raw.size() - 2));
  }
  const std::string domain = to_ascii_domain(percent_decode(raw));
  if (auto v4 = parse_ipv4(domain)) return *v4;
  return domain;
}

}  // namespace

Url parse_absolute_url(std::string_view input) {
  const std::string text = clean_input(input);
  std::size_t colon = 0;
  if (text.empty() || !is_alpha(text[0])) throw UrlError("relative URL without a base");
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.'))
    ++colon;
  // Any name before a colon is taken as a scheme: "localhost:8080" parses with the scheme
  // "localhost" and no host.
  if (colon >= text.size() || text[colon] != ':') throw UrlError("relative URL without a base");
  Url url;
  for (std::size_t i = 0; i < colon; ++i) url.scheme += lower(text[i]);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  std::string tail;  // path, query and fragment as given
  // Cut off first, because a '/', '?', '@' or ':' after the '#' belongs to the fragment and must
  // not affect the host. A bare '#' gives an empty fragment, which is different from none.
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (!is_special(url.scheme)) {
    // The rest is kept as given and `host` stays empty. This is how "about:blank" keeps the exact
    // form is_browsable compares with.
    url.serialized = url.scheme + ":" + std::string(rest);
  } else if (url.scheme == "file") {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    url.serialized = "file:///" + std::string(rest);
  } else {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // A backslash ends the host just as a slash does. The slashes before it are already gone,
    // however many there were, so "http:example.com" has a host too.
    const std::size_t end = rest.find_first_of("/\\?");
    std::string_view authority = rest.substr(0, end);
    tail = end == std::string_view::npos ? "" : std::string(rest.substr(end));
    std::string userinfo;
    // The last '@' separates the user part, so the host is what follows it even if the user part
    // holds another '@'.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      userinfo = std::string(authority.substr(0, at)) + "@";
      authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // A colon inside the brackets belongs to the IPv6 address: "[::1]" has no port, while in
    // "[::1]:8080" the last colon comes after the bracket.
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon = authority.rfind(':');
    if (port_colon != std::string_view::npos &&
        (bracket == std::string_view::npos || port_colon > bracket)) {
      host = authority.substr(0, port_colon);
      port = authority.substr(port_colon + 1);
    }
    url.host = parse_host(host);
    std::string port_text;
    // "host:" with nothing after the colon is accepted as having no port.
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) throw UrlError("invalid port number");
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so a long run of digits can't overflow `value`.
        if (value > 65535) throw UrlError("invalid port number");
      }
      // Printing the number again drops leading zeros, so "0443" under https becomes 443 and is
      // then left out as the default.
      port_text = std::to_string(value);
      if (port_text == default_port(url.scheme)) port_text.clear();
    }
    if (tail.empty() || tail.front() == '?') tail.insert(0, "/");
    for (char& c : tail)
      if (c == '\\') c = '/';
    url.serialized = url.scheme + "://" + userinfo + url.host +
                     (port_text.empty() ? "" : ":" + port_text) + tail;
  }
  if (url.fragment) url.serialized += "#" + *url.fragment;
  return url;
}

// The comparison covers the whole text, so "about:blank#x" is not accepted.
bool is_browsable(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.serialized == "about:blank";
}

}  // namespace tallow::web
