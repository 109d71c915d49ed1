#pragma once
// web_fetch: one public page as its title and readable text, for the assistant. Every outcome is
// a reply whose ok says whether the page was read; failures carry advice in error.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::web {

struct WebFetchReply {
  bool ok = false;
  std::string url;
  std::string title;
  std::string text;
  std::uint64_t char_count = 0;
  std::optional<std::string> error;
};
TALLOW_JSON_DECLARE_RECORD(WebFetchReply);

inline constexpr std::uint64_t kDefaultMaxChars = 8000;
inline constexpr std::uint64_t kLargestMaxChars = 50000;
inline constexpr std::uint64_t kMaxPageBytes = 2 * 1048576;

// Never throws: every failure is a reply with ok false.
WebFetchReply web_fetch(const std::string& url, std::optional<std::uint64_t> max_chars);

// The conversion alone: title and readable text of a page's text, cut to `limit` code points.
WebFetchReply convert_page(std::string url, std::string_view page_text, std::uint64_t limit);

}  // namespace tallow::web
