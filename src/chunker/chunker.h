#pragma once
// Cuts a long text into overlapping pieces of bounded length, preferring to cut behind a blank
// line, then a line break, a sentence end, a space, and only then hard. Sizes count characters
// (Unicode scalar values); the offsets of a piece are UTF-8 byte offsets into the text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::chunker {

struct TextChunk {
  std::string text;  // exactly the input bytes [char_start, char_end)
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;

  bool operator==(const TextChunk&) const = default;
};

// The pieces of `text` in text order: each holds at most `chunk_size` characters, the first
// starts at 0, the last ends at the text's end, each starts after the one before and none leaves
// a gap. The last min(overlap, chunk_size - 1) characters of a piece open the next one, unless the
// piece is no longer than that. An empty text or a chunk size of 0 gives no pieces. Never fails.
std::vector<TextChunk> chunk_text(std::string_view text, std::uint64_t chunk_size,
                                  std::uint64_t overlap);

}  // namespace tallow::chunker
