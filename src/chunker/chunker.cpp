#include "chunker/chunker.h"

#include <algorithm>
#include <cstddef>

#include "base/unicode.h"

namespace tallow::chunker {
namespace {

std::size_t char_length(std::string_view text, std::size_t pos) {
  const auto byte = static_cast<unsigned char>(text[pos]);
  if (byte < 0x80) return 1;
  return base::decode_utf8(text, pos).length;
}

// The offset just behind the `count`-th character from `start`, or npos when the text ends first
// (the remainder then holds at most `count` characters).
std::size_t advance_chars(std::string_view text, std::size_t start, std::uint64_t count) {
  std::size_t pos = start;
  for (std::uint64_t n = 0; n < count; ++n) {
    if (pos >= text.size()) return std::string_view::npos;
    pos += char_length(text, pos);
  }
  return pos < text.size() ? pos : std::string_view::npos;
}

bool is_full_width_sentence_end(std::string_view text, std::size_t pos) {
  // 。！？； as UTF-8.
  static constexpr const char* kMarks[] = {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F",
                                           "\xEF\xBC\x9B"};
  const std::string_view here = text.substr(pos, 3);
  return std::any_of(std::begin(kMarks), std::end(kMarks),
                     [&](const char* mark) { return here == mark; });
}

// The cut inside [start, window_end): behind the last blank line, else the last line feed, else
// the last sentence end, else the last space, else the window end.
std::size_t find_cut(std::string_view text, std::size_t start, std::size_t window_end) {
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t blank = kNone, newline = kNone, sentence = kNone, space = kNone;
  std::size_t pos = start;
  while (pos < window_end) {
    const char c = text[pos];
    if (c == '\n') {
      if (pos + 1 < window_end && text[pos + 1] == '\n') {
        blank = pos + 2;
        pos += 2;
      } else {
        newline = ++pos;
      }
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t length = char_length(text, pos);
      if (length == 3 && is_full_width_sentence_end(text, pos)) sentence = pos + 3;
      pos += length;
      continue;
    }
    if (c == '.' || c == '!' || c == '?' || c == ';') sentence = pos + 1;
    if (c == ' ') space = pos + 1;
    ++pos;
  }
  for (std::size_t cut : {blank, newline, sentence, space}) {
    if (cut != kNone) return cut;
  }
  return window_end;
}

// The start of the last `count` characters of [start, cut), stepping back over UTF-8 sequences.
std::size_t back_chars(std::string_view text, std::size_t start, std::size_t cut,
                       std::uint64_t count) {
  std::size_t pos = cut;
  for (std::uint64_t n = 0; n < count && pos > start; ++n) {
    --pos;
    while (pos > start && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  }
  return pos;
}

}  // namespace

std::vector<TextChunk> chunk_text(std::string_view text, std::uint64_t chunk_size,
                                  std::uint64_t overlap) {
  std::vector<TextChunk> chunks;
  if (text.empty() || chunk_size == 0) return chunks;
  const std::uint64_t effective_overlap = std::min(overlap, chunk_size - 1);
  auto append = [&](std::size_t from, std::size_t to) {
    chunks.push_back(TextChunk{std::string(text.substr(from, to - from)), from, to});
  };

  std::size_t start = 0;
  while (true) {
    const std::size_t window_end = advance_chars(text, start, chunk_size);
    if (window_end == std::string_view::npos) {
      append(start, text.size());
      return chunks;
    }
    const std::size_t cut = find_cut(text, start, window_end);
    append(start, cut);
    std::size_t next = cut;
    if (effective_overlap > 0) {
      const std::size_t back = back_chars(text, start, cut, effective_overlap);
      if (back > start) next = back;
    }
    start = next;
  }
}

}  // namespace tallow::chunker
