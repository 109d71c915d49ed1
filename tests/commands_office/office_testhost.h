#pragma once
// Small helpers of the office commands' end-to-end tests: a text member out of a reply, and a
// text as a JSON string for a request.
#include <regex>
#include <string>
#include <string_view>

#include "json/codec.h"

namespace tallow::testing {

// The first string value of `key` in `reply` (empty when there is none).
inline std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

inline std::string js(std::string_view text) {
  std::string out;
  json::detail::encode_string(text, out);
  return out;
}

}  // namespace tallow::testing
