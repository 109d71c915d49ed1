#pragma once
// Absolute URLs by the URL Standard's rules, as far as the browser commands and web fetch need
// them: the scheme, the host of the special schemes, the fragment, and the serialised form.
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallow::web {

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string host;    // special schemes: the host as serialised (lower case; IPv6 in brackets)
  std::optional<std::string> fragment;  // without '#'
  std::string serialized;
};

// The parser's description of why a text is not an absolute URL, for example
// "relative URL without a base", "empty host", "invalid port number".
class UrlError : public Error {
 public:
  using Error::Error;
};

// Parses `input` as an absolute URL. Throws UrlError with the description of the fault.
Url parse_absolute_url(std::string_view input);

// Whether a tab, a separate window or a navigation may show the URL: http, https and
// "about:blank" only.
bool is_browsable(const Url& url);

}  // namespace tallow::web
