/*
 * Verifies an Ed25519 signature with OpenSSL's one-shot EVP calls, turning a bad length, a setup
 * error or a mismatch alike into false.
 */
#include "base/signature.h"

#include <openssl/evp.h>

#include <memory>

namespace tallow::base {

bool ed25519_verify(std::string_view message, std::string_view signature,
                    std::string_view public_key) {
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(public_key.data()),
                                  public_key.size()),
      &EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // The digest argument stays null because Ed25519 hashes the message itself, and OpenSSL rejects
  // a separately named digest.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return false;
  }
  // Only 1 means a match; comparing with it keeps negative error codes from counting as true.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

}  // namespace tallow::base
