/*
 * Checks how chunk_text cuts UTF-8 text into overlapping pieces, where size and overlap count code
 * points but each piece's start and end are byte offsets. A table pins exact cuts for short texts,
 * a sweep over sizes and overlaps checks properties that must hold wherever the cuts fall, and a
 * last case fills one chunk to its limit.
 */
#include "chunker/chunker.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace tallow::chunker {
// Stays outside the unnamed namespace, beside TextChunk, so that googletest finds it by
// argument-dependent lookup.
void PrintTo(const TextChunk& c, std::ostream* os) {
  *os << "'" << c.text << "' [" << c.char_start << ", " << c.char_end << ")";
}

namespace {

// Byte range, end exclusive: "ab€" is three characters but ends at 5, as the euro sign takes three
// bytes.
struct Expected {
  std::string text;
  std::uint64_t start;
  std::uint64_t end;
};

struct Case {
  std::string text;
  std::uint64_t size;
  std::uint64_t overlap;
  std::vector<Expected> chunks;
};

TEST(ChunkText, CutsAtThePreferredBoundary) {
  // A size of 0 yields no chunks. An overlap of 10 with size 4 still moves each start on by one
  // character. In "Hello world." with overlap 3, the second chunk starts at 9 and is cut at 12
  // again; stepping back three would repeat 9, so the third starts at 12.
  const std::vector<Case> cases = {
      {"", 5, 0, {}},
      {"abc", 0, 0, {}},
      {"abc", 5, 0, {{"abc", 0, 3}}},
      {"ab€", 3, 0, {{"ab€", 0, 5}}},
      {"aaaa bbbb cccc dddd",
       8,
       0,
       {{"aaaa ", 0, 5}, {"bbbb ", 5, 10}, {"cccc ", 10, 15}, {"dddd", 15, 19}}},
      {"abcdefghij",
       4,
       10,
       {{"abcd", 0, 4},
        {"bcde", 1, 5},
        {"cdef", 2, 6},
        {"defg", 3, 7},
        {"efgh", 4, 8},
        {"fghi", 5, 9},
        {"ghij", 6, 10}}},
      {"x.y z\nw", 5, 0, {{"x.", 0, 2}, {"y z\nw", 2, 7}}},
      {"Hello world. This is a test of chunks.",
       12,
       3,
       {{"Hello world.", 0, 12},
        {"ld.", 9, 12},
        {" This is a ", 12, 23},
        {" a test of ", 20, 31},
        {"of chunks.", 28, 38}}},
      {"abcd\n\nefgh", 5, 0, {{"abcd\n", 0, 5}, {"\nefgh", 5, 10}}},
      {"ab\n\n\ncdefgh", 6, 0, {{"ab\n\n", 0, 4}, {"\n", 4, 5}, {"cdefgh", 5, 11}}},
      {"\n\nabcdefghijkl",
       5,
       2,
       {{"\n\n", 0, 2}, {"abcde", 2, 7}, {"defgh", 5, 10}, {"ghijk", 8, 13}, {"jkl", 11, 14}}},
      {"第一句。第二句！第三句很长",
       6,
       1,
       {{"第一句。", 0, 12}, {"。第二句！", 9, 24}, {"！第三句很长", 21, 39}}},
      {"one two\r\n\r\nthree four", 12, 0, {{"one two\r\n\r\n", 0, 11}, {"three four", 11, 21}}},
      // Four line feeds pair up twice; tab, no-break and ideographic spaces are no cut points.
      {"ab\n\n\n\ncd", 7, 0, {{"ab\n\n\n\n", 0, 6}, {"cd", 6, 8}}},
      {"ab\tcd\u00a0ef\u3000gh",
       5,
       0,
       {{"ab\tcd", 0, 5}, {"\u00a0ef\u3000g", 5, 13}, {"h", 13, 14}}},
  };
  for (const Case& c : cases) {
    std::vector<TextChunk> expected;
    for (const Expected& e : c.chunks) expected.push_back({e.text, e.start, e.end});
    EXPECT_EQ(chunk_text(c.text, c.size, c.overlap), expected)
        << "text '" << c.text << "' size " << c.size << " overlap " << c.overlap;
  }
}

// The invariants on longer mixed texts: no gaps, strictly advancing starts, bounded sizes,
// boundaries on characters, pieces equal to their byte ranges.
TEST(ChunkText, KeepsItsInvariantsOnMixedText) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    // Mixes one-, three- and four-byte characters, so a cut made by bytes would split one.
    text += "Line " + std::to_string(i) + " 中文句子。 😀 word;";
    text += (i % 7 == 0) ? "\n\n" : (i % 3 == 0 ? "\n" : " ");
  }
  for (std::uint64_t size : {1u, 2u, 7u, 50u, 4000u}) {
    // 200 exceeds every size but 4000, so the sweep also covers overlaps longer than a chunk.
    for (std::uint64_t overlap : {0u, 1u, 3u, 200u}) {
      const auto chunks = chunk_text(text, size, overlap);
      // Fatal, because front() and back() need at least one chunk.
      ASSERT_FALSE(chunks.empty());
      EXPECT_EQ(chunks.front().char_start, 0u);
      EXPECT_EQ(chunks.back().char_end, text.size());
      for (std::size_t i = 0; i < chunks.size(); ++i) {
        const TextChunk& c = chunks[i];
        ASSERT_LT(c.char_start, c.char_end);
        EXPECT_EQ(c.text, text.substr(c.char_start, c.char_end - c.char_start));
        EXPECT_LE(base::code_point_count(c.text), size);
        EXPECT_TRUE(base::is_valid_utf8(c.text));
        if (i > 0) {
          // A start must pass the one before it, or chunking might never end, and may at most
          // equal the previous end, or text would be lost between chunks.
          EXPECT_GT(c.char_start, chunks[i - 1].char_start);
          EXPECT_LE(c.char_start, chunks[i - 1].char_end);
        }
      }
    }
  }
}

TEST(ChunkText, FourThousandChineseCharactersAreOneChunk) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "字";
  const auto chunks = chunk_text(text, 4000, 200);
  // The text is exactly 4000 characters at three bytes each, hence the end at 12000. Counting
  // bytes would split it, and the overlap must not add a tail chunk once the end is reached.
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].char_end, 12000u);
}

}  // namespace
}  // namespace tallow::chunker
