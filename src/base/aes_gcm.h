#pragma once
// AES-256-GCM with a 96-bit nonce, a 128-bit tag and no associated data.
#include <span>
#include <string>
#include <string_view>

namespace tallow::base {

inline constexpr std::size_t kAesGcmKeySize = 32;
inline constexpr std::size_t kAesGcmNonceSize = 12;
inline constexpr std::size_t kAesGcmTagSize = 16;

// The ciphertext of `plaintext` followed by its tag. Throws Error with the cipher's text.
std::string aes256_gcm_seal(std::span<const unsigned char, kAesGcmKeySize> key,
                            std::span<const unsigned char, kAesGcmNonceSize> nonce,
                            std::string_view plaintext);
// The plaintext of `sealed` (ciphertext followed by its tag). Throws Error "aead::Error" when the
// tag does not verify or `sealed` is too short to hold one; no part of a failed text is returned.
std::string aes256_gcm_open(std::span<const unsigned char, kAesGcmKeySize> key,
                            std::span<const unsigned char, kAesGcmNonceSize> nonce,
                            std::string_view sealed);

}  // namespace tallow::base
