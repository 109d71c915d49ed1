/*
 * Computes SHA-256 through OpenSSL's EVP interface for bytes in memory, for a file, or piece by
 * piece. All three start with a context from new_sha256, feed it with EVP_DigestUpdate and end in
 * finish, whose 32 raw bytes to_hex can turn into 64 characters. A failing digest call becomes an
 * Error, while a file that cannot be opened or read gives OsError.
 */
#include "base/hash.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::base {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx new_sha256() {
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    throw Error("SHA-256 is not available");
  }
  return ctx;
}

// Finalizing spends the context: it would need a new EVP_DigestInit_ex before taking more bytes.
std::array<std::uint8_t, 32> finish(EVP_MD_CTX* ctx) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx, digest.data(), &len) != 1 || len != digest.size()) {
    throw Error("SHA-256 failed");
  }
  return digest;
}

}  // namespace

std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes) {
  MdCtx ctx = new_sha256();
  if (EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size()) != 1) throw Error("SHA-256 failed");
  return finish(ctx.get());
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) { return to_hex(sha256_digest(bytes)); }

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string compute_file_sha256(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError(errno);
  // Closes the descriptor on every way out, including a throw from new_sha256 or from the read
  // loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  MdCtx ctx = new_sha256();
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      // The signal came before any byte was read, so reading again loses nothing.
      if (errno == EINTR) continue;
      throw OsError(errno);
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<std::size_t>(n)) != 1) {
      throw Error("SHA-256 failed");
    }
  }
  return to_hex(finish(ctx.get()));
}

// If new_sha256 throws here, the new expression in the constructor frees the memory.
struct Sha256::Context {
  MdCtx md = new_sha256();
};

Sha256::Sha256() : ctx_(new Context) {}
Sha256::~Sha256() { delete ctx_; }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(ctx_->md.get(), bytes.data(), bytes.size()) != 1) {
    throw Error("SHA-256 failed");
  }
}

std::string Sha256::finish_hex() { return to_hex(finish(ctx_->md.get())); }

}  // namespace tallow::base
