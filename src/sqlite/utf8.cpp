#include "sqlite/utf8.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tallow::sqlite::detail {

namespace {

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes a sequence starting with `lead` needs; 0 for a byte that cannot start one.
int sequence_width(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `lead` (excludes overlong forms, surrogates and values above
// U+10FFFF).
bool valid_second(uint8_t lead, uint8_t second) {
  switch (lead) {
    case 0xE0:
      return second >= 0xA0 && second <= 0xBF;
    case 0xED:
      return second >= 0x80 && second <= 0x9F;
    case 0xF0:
      return second >= 0x90 && second <= 0xBF;
    case 0xF4:
      return second >= 0x80 && second <= 0x8F;
    default:
      return is_continuation(second);
  }
}

}  // namespace

std::optional<Utf8Problem> check_utf8(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // ASCII runs (most of a catalogue's ids, paths and stamps) a word at a time.
    while (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const size_t start = i;
    const uint8_t lead = bytes[i];
    const int width = sequence_width(lead);
    if (width == 1) {
      ++i;
      continue;
    }
    if (width == 0) return Utf8Problem{start, 1};
    // The length of the fault is the number of bytes that began a valid sequence.
    if (i + 1 >= size) return Utf8Problem{start, 0};
    if (!valid_second(lead, bytes[i + 1])) return Utf8Problem{start, 1};
    for (int k = 2; k < width; ++k) {
      if (i + k >= size) return Utf8Problem{start, 0};
      if (!is_continuation(bytes[i + k])) return Utf8Problem{start, static_cast<size_t>(k)};
    }
    i += static_cast<size_t>(width);
  }
  return std::nullopt;
}

std::string describe_utf8_error(const Utf8Problem& problem) {
  if (problem.error_len == 0) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", problem.valid_up_to);
  }
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", problem.error_len,
                     problem.valid_up_to);
}

}  // namespace tallow::sqlite::detail
