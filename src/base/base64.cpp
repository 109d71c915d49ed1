/*
 * Converts between bytes and base64 text, three bytes to four characters at a time, with the last
 * group handled apart. Decoding takes two passes: checked_decoded_size validates the characters
 * and length and yields the exact output size, then decode_checked fills a buffer of that size
 * without testing characters again. Both public decoders run the passes in that order, since the
 * second relies on the first.
 */
#include "base/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tallow::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet at compile time; -1 marks a byte outside it, '=' included.
constexpr std::array<std::int8_t, 256> make_reverse() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}
constexpr std::array<std::int8_t, 256> kReverse = make_reverse();

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  base64_encode_append(bytes, out);
  return out;
}

void base64_encode_append(std::string_view bytes, std::string& out) {
  // Grows geometrically, so many small appends stay linear.
  const std::size_t at = out.size();
  const std::size_t needed = at + (bytes.size() + 2) / 3 * 4;
  if (needed > out.capacity()) out.reserve(std::max(needed, out.capacity() * 2));
  out.resize(needed);
  char* dst = out.data() + at;
  std::size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3, dst += 4) {
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = kAlphabet[(v >> 6) & 63];
    dst[3] = kAlphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and "==", two give three and "=": "M" becomes "TQ==", "Ma"
  // becomes "TWE=".
  if (rest > 0) {
    std::uint32_t v = std::uint32_t{p[i]} << 16;
    if (rest == 2) v |= std::uint32_t{p[i + 1]} << 8;
    dst[0] = kAlphabet[(v >> 18) & 63];
    dst[1] = kAlphabet[(v >> 12) & 63];
    dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    dst[3] = '=';
  }
}

namespace {

// The number of bytes `text` decodes to; throws the strict decoder's texts.
std::size_t checked_decoded_size(std::string_view text) {
  // At most two '=' count as padding; a further one falls into the body and is refused there as an
  // invalid byte.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  const std::size_t body = text.size() - padding;
  for (std::size_t i = 0; i < body; ++i) {
    if (kReverse[static_cast<unsigned char>(text[i])] < 0) {
      throw Error("invalid byte " + std::to_string(static_cast<unsigned char>(text[i])) +
                  " at offset " + std::to_string(i));
    }
  }
  // Tested after the characters, so "TWFu" with a line feed behind it reports byte 10 at offset 4,
  // not length 5.
  if (text.size() % 4 != 0) throw Error("invalid length " + std::to_string(text.size()));
  // "TWE=" has a body of 3 and gives 2 bytes, "TQ==" a body of 2 and gives 1. A remainder of 1
  // cannot occur once the length is a multiple of four.
  return body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1);
}

// Only for checked characters: the table's -1 would turn into all one bits.
std::uint32_t sextet(char c) {
  return static_cast<std::uint32_t>(kReverse[static_cast<unsigned char>(c)]);
}

// Decodes checked `text` into `out`, which has room for exactly its bytes: whole groups of four
// characters at a time (a byte at a time was most of a large import's decoding time).
void decode_checked(std::string_view text, unsigned char* out, std::size_t size) {
  // Counted from the output size, so a padded last group stays out of the loop and its '=' never
  // reaches sextet.
  const std::size_t groups = size / 3;
  const char* in = text.data();
  for (std::size_t g = 0; g < groups; ++g, in += 4, out += 3) {
    const std::uint32_t v =
        sextet(in[0]) << 18 | sextet(in[1]) << 12 | sextet(in[2]) << 6 | sextet(in[3]);
    out[0] = static_cast<unsigned char>(v >> 16);
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
  }
  const std::size_t rest = size % 3;
  if (rest == 0) return;
  // The last group: two or three characters before the padding.
  std::uint32_t v = sextet(in[0]) << 18 | sextet(in[1]) << 12;
  if (rest == 2) v |= sextet(in[2]) << 6;
  // Bits beyond the last whole byte must be zero, or several texts would decode to the same bytes:
  // "TR==" leaves 0x1000 here and is refused, while "TQ==" leaves 0.
  if ((rest == 1 ? v & 0xFFFF : v & 0xFF) != 0) throw Error("invalid padding");
  out[0] = static_cast<unsigned char>(v >> 16);
  if (rest == 2) out[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

std::string base64_decode(std::string_view text) {
  std::string out(checked_decoded_size(text), '\0');
  decode_checked(text, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::vector<std::uint8_t> base64_decode_bytes(std::string_view text) {
  const std::size_t size = checked_decoded_size(text);
  std::vector<std::uint8_t> out(size);
  decode_checked(text, out.data(), out.size());
  return out;
}

}  // namespace tallow::base
