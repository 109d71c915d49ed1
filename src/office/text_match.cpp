/*
 * Finds and replaces text, with or without regard to case. Case-sensitive work runs directly on
 * the bytes; replacing without case works on code points, searching a lower-cased copy but cutting
 * the output from the original, so text outside the matches keeps its case. That needs positions
 * in the copy to map back to the original: directly when both have the same number of code points,
 * otherwise through the table lower_by_character builds.
 */
#include "office/text_match.h"

#include <vector>

#include "base/unicode.h"

namespace tallow::office {

namespace {

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Step step = base::decode_utf8(text, at);
    out.push_back(step.code_point);
    at += step.length;
  }
  return out;
}

std::string utf8(const std::vector<char32_t>& points, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) base::append_utf8(points[i], out);
  return out;
}

// The first position from `from` on at which `needle` stands in `hay`, or npos.
std::size_t find_from(const std::vector<char32_t>& hay, const std::vector<char32_t>& needle,
                      std::size_t from) {
  if (needle.size() > hay.size()) return std::string::npos;
  // Writing the bound as a sum avoids an unsigned wrap. An empty needle matches at `from` itself.
  for (std::size_t p = from; p + needle.size() <= hay.size(); ++p) {
    bool equal = true;
    for (std::size_t k = 0; k < needle.size() && equal; ++k) equal = hay[p + k] == needle[k];
    if (equal) return p;
  }
  return std::string::npos;
}

// Matches do not overlap and inserted text is not searched again: replacing `aa` by `b` in `aaa`
// gives `ba`. `find` must not be empty, or the position would never advance; replace_find_text
// sees to that.
std::string replace_case_sensitive(std::string_view text, std::string_view find,
                                   std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(find); at != std::string_view::npos;
       at = text.find(find, from)) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
    from = at + find.size();
  }
  out.append(text.substr(from));
  return out;
}

// The lower-cased text character by character, with where each original character's piece
// starts (piece_start[i]) and ends (piece_start[i + 1]).
struct Pieces {
  std::vector<char32_t> lowered;
  // Holds one entry more than there are characters, the last being the length of `lowered`.
  std::vector<std::size_t> piece_start;
};

Pieces lower_by_character(const std::vector<char32_t>& original) {
  constexpr char32_t kCapitalSigma = 0x03A3;
  Pieces pieces;
  for (std::size_t i = 0; i < original.size(); ++i) {
    pieces.piece_start.push_back(pieces.lowered.size());
    std::vector<char32_t> piece;
    if (original[i] == kCapitalSigma) {
      // Final or not depends on the neighbours: lower the sigma with them and keep its part.
      const std::size_t from = i > 0 ? i - 1 : i;
      const std::size_t to = i + 1 < original.size() ? i + 2 : i + 1;
      const std::vector<char32_t> window = code_points(base::to_lower(utf8(original, from, to)));
      // Lower-casing each neighbour alone tells how many code points to cut from either end of the
      // window; what is left belongs to the sigma. When the sigma ends a two-character text,
      // `from` is 0, `to` is 2 and `after` is 0.
      const std::size_t before = from < i ? code_points(base::to_lower(utf8(original, from, i))).size() : 0;
      const std::size_t after =
          to > i + 1 ? code_points(base::to_lower(utf8(original, i + 1, to))).size() : 0;
      piece.assign(window.begin() + static_cast<std::ptrdiff_t>(before),
                   window.end() - static_cast<std::ptrdiff_t>(after));
    } else {
      piece = code_points(base::to_lower(utf8(original, i, i + 1)));
    }
    pieces.lowered.insert(pieces.lowered.end(), piece.begin(), piece.end());
  }
  pieces.piece_start.push_back(pieces.lowered.size());
  return pieces;
}

}  // namespace

// An empty `find` matches every text here, whereas replace_find_text returns the text unchanged
// for it.
bool find_text_matches(std::string_view text, std::string_view find, bool case_sensitive) {
  if (case_sensitive) return text.find(find) != std::string_view::npos;
  return base::to_lower(text).find(base::to_lower(find)) != std::string::npos;
}

std::string replace_find_text(std::string_view text, std::string_view find,
                              std::string_view replacement, bool case_sensitive) {
  if (find.empty()) return std::string(text);
  if (case_sensitive) return replace_case_sensitive(text, find, replacement);
  const std::vector<char32_t> original = code_points(text);
  const std::vector<char32_t> lowered_find = code_points(base::to_lower(find));
  const std::vector<char32_t> lowered_text = code_points(base::to_lower(text));
  std::string out;
  if (lowered_text.size() == original.size()) {
    std::size_t b = 0;
    // With `ABab`, `b` replaced by `x`: matches at 1 and 3 of `abab` copy `A` and `a` from the
    // original, giving `Axax`.
    for (std::size_t p = find_from(lowered_text, lowered_find, b); p != std::string::npos;
         p = find_from(lowered_text, lowered_find, b)) {
      out += utf8(original, b, p);
      out.append(replacement);
      b = p + lowered_find.size();
    }
    out += utf8(original, b, original.size());
    return out;
  }
  // Lower-casing changed the length: match on whole pieces of the original characters.
  const Pieces pieces = lower_by_character(original);
  // Maps a position in the lowered text to the character whose piece starts there, or -1 inside a
  // piece. If the first of two characters lowers to two code points and the second to one, the
  // table is 0, -1, 1, 2; the extra slot lets a match end at the end of the text.
  std::vector<long> char_at_start(pieces.lowered.size() + 1, -1);
  for (std::size_t i = 0; i <= original.size(); ++i) {
    char_at_start[pieces.piece_start[i]] = static_cast<long>(i);
  }
  std::size_t b = 0;      // original characters copied so far
  std::size_t from = 0;   // search position in the lowered text
  while (true) {
    std::size_t p = find_from(pieces.lowered, lowered_find, from);
    // A match counts only if it starts and ends on piece boundaries, since part of an original
    // character cannot be replaced. Rejected ones move the search on by a single position, so an
    // overlapping candidate is still tried.
    while (p != std::string::npos &&
           (char_at_start[p] < 0 || char_at_start[p + lowered_find.size()] < 0 ||
            static_cast<std::size_t>(char_at_start[p]) < b)) {
      p = find_from(pieces.lowered, lowered_find, p + 1);
    }
    // A needle that lowers to nothing would match without advancing, so it ends the loop too.
    if (p == std::string::npos || lowered_find.empty()) break;
    const auto first = static_cast<std::size_t>(char_at_start[p]);
    const auto last = static_cast<std::size_t>(char_at_start[p + lowered_find.size()]);
    out += utf8(original, b, first);
    out.append(replacement);
    b = last;
    from = p + lowered_find.size();
  }
  out += utf8(original, b, original.size());
  return out;
}

}  // namespace tallow::office
