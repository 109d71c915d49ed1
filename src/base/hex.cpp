// Hexadecimal text, apart from the digests: a program that names files by random bytes but
// never hashes then does not load the crypto library at start.
#include "base/hash.h"

namespace tallow::base {

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static const char* const kHex = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = kHex[bytes[i] >> 4];
    out[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return out;
}

}  // namespace tallow::base
