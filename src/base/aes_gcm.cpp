/*
 * Seals and opens whole texts through OpenSSL's EVP interface, with the tag kept right behind the
 * ciphertext. Both directions make a fresh context, set key and nonce, pass the body through one
 * update and finish; sealing then reads the tag out, while opening hands the expected tag in
 * before the final call that checks it. No state outlives a call, so never using a nonce twice
 * under one key is up to the caller.
 */
#include "base/aes_gcm.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "base/error.h"

namespace tallow::base {
namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// What a refused open answers: the tag did not verify, and nothing more is told.
constexpr const char* kOpenRefused = "aead::Error";

// Reports the oldest entry of OpenSSL's error queue and clears the rest, so a later failure on
// this thread does not show leftovers of this one.
[[noreturn]] void cipher_failed() {
  const unsigned long code = ERR_get_error();
  char text[256] = "cipher failure";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  throw Error(text);
}

Ctx new_context() {
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) cipher_failed();
  return ctx;
}

unsigned char* out_at(std::string& out, std::size_t at) {
  return reinterpret_cast<unsigned char*>(out.data()) + at;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

std::string aes256_gcm_seal(std::span<const unsigned char, kAesGcmKeySize> key,
                            std::span<const unsigned char, kAesGcmNonceSize> nonce,
                            std::string_view plaintext) {
  Ctx ctx = new_context();
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    cipher_failed();
  // GCM ciphertext is as long as its plaintext: 5 bytes give 21, ciphertext at 0..4 and the tag at
  // 5..20.
  std::string out(plaintext.size() + kAesGcmTagSize, '\0');
  int written = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(ctx.get(), out_at(out, 0), &written, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) != 1)
    cipher_failed();
  int tail = 0;
  if (EVP_EncryptFinal_ex(ctx.get(), out_at(out, static_cast<std::size_t>(written)), &tail) != 1)
    cipher_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagSize,
                          out_at(out, plaintext.size())) != 1)
    cipher_failed();
  return out;
}

std::string aes256_gcm_open(std::span<const unsigned char, kAesGcmKeySize> key,
                            std::span<const unsigned char, kAesGcmNonceSize> nonce,
                            std::string_view sealed) {
  // Must come before the subtraction below, which would wrap on a shorter text. Exactly 16 bytes
  // is a sealed empty text.
  if (sealed.size() < kAesGcmTagSize) throw Error(kOpenRefused);
  const std::string_view body = sealed.substr(0, sealed.size() - kAesGcmTagSize);
  std::string tag(sealed.substr(body.size()));
  Ctx ctx = new_context();
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1)
    cipher_failed();
  std::string out(body.size(), '\0');
  int written = 0;
  if (!body.empty() && EVP_DecryptUpdate(ctx.get(), out_at(out, 0), &written, bytes_of(body),
                                         static_cast<int>(body.size())) != 1)
    cipher_failed();
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagSize, tag.data()) != 1)
    cipher_failed();
  int tail = 0;
  // Until this succeeds `out` holds unverified plaintext; the throw discards it.
  if (EVP_DecryptFinal_ex(ctx.get(), out_at(out, static_cast<std::size_t>(written)), &tail) != 1) {
    ERR_clear_error();
    throw Error(kOpenRefused);
  }
  return out;
}

}  // namespace tallow::base
