/*
 * Checks that ed25519_verify accepts a known key and signature over the empty message, and refuses
 * once the message, key or signature changes or has the wrong length.
 */
#include "base/signature.h"

#include <gtest/gtest.h>

#include <string>

namespace tallow::base {
namespace {

// Reads two digits at a time in base 16, so "d7" becomes the byte 0xD7. The i + 1 bound drops an
// odd last digit instead of reading past the end.
std::string bytes_of_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The first test vector of RFC 8032 (an empty message).
const std::string kKey =
    bytes_of_hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const std::string kSignature = bytes_of_hex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
    "b46bd25bf5f0595bbe24655141438e7a100b");

TEST(Ed25519Test, OnlyTheSignedMessageUnderItsKeyVerifies) {
  std::string flipped = kSignature;
  // Flipping one bit keeps the signature at 64 bytes, so this case is refused for its content; the
  // cases with 31 and 63 bytes cover length.
  flipped[10] = static_cast<char>(flipped[10] ^ 1);
  std::string other_key = kKey;
  other_key[0] = static_cast<char>(other_key[0] ^ 1);
  struct Case {
    const char* what;
    std::string message, signature, key;
    bool verifies;
  } cases[] = {
      {"the vector", "", kSignature, kKey, true},
      {"another message", "x", kSignature, kKey, false},
      {"a changed signature", "", flipped, kKey, false},
      {"another key", "", kSignature, other_key, false},
      {"a short key", "", kSignature, kKey.substr(0, 31), false},
      {"a short signature", "", kSignature.substr(0, 63), kKey, false},
      {"no key", "", kSignature, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ed25519_verify(c.message, c.signature, c.key), c.verifies) << c.what;
  }
}

}  // namespace
}  // namespace tallow::base
