#pragma once
// SHA-256 of bytes and of files, as lower-case hexadecimal text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tallow::base {

std::array<std::uint8_t, 32> sha256_digest(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Reads the file in 64 KiB chunks. Throws OsError ("No such file or directory (os error 2)", ...).
std::string compute_file_sha256(const std::filesystem::path& path);

// Lower-case hexadecimal form of bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);

// SHA-256 fed piece by piece, for data that is never held whole (downloads).
class Sha256 {
 public:
  Sha256();  // throws Error when the digest is unavailable
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The digest of everything fed so far, as lower-case hexadecimal; the object is then spent.
  std::string finish_hex();

 private:
  struct Context;
  Context* ctx_;
};

}  // namespace tallow::base
