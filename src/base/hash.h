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

}  // namespace tallow::base
