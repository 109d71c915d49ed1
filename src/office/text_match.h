#pragma once
// The text test and rewrite of find-and-replace: a plain substring, or, without case, the full
// Unicode lower-case mapping of both texts (final sigma included), replacing the original
// characters of each match.
#include <string>
#include <string_view>

namespace tallow::office {

// Whether the find text occurs in `text` (lower-cased both when `case_sensitive` is false).
bool find_text_matches(std::string_view text, std::string_view find, bool case_sensitive);

// `text` with every non-overlapping occurrence of `find`, scanned from the left, replaced by
// `replacement` as written. Without case, the text between matches keeps its case; where
// lower-casing changes the number of characters a match counts only when it starts and ends on a
// whole character of `text`, so no index ever falls inside one. An empty `find` changes nothing.
std::string replace_find_text(std::string_view text, std::string_view find,
                              std::string_view replacement, bool case_sensitive);

}  // namespace tallow::office
