/*
 * Checks SHA-256 over strings, pieces and files. Known vectors anchor the one-shot sha256_hex, and
 * the incremental Sha256 and compute_file_sha256 are then compared with it on generated bytes.
 * File errors must arrive as OsError with the system's text.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/fs.h"

namespace tallow::base {
namespace {

TEST(Sha256, KnownVectors) {
  struct Case {
    std::string in;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.in), c.hex) << c.in.substr(0, 10);
  // The raw digest of no bytes must start with the same byte as the first hexadecimal vector, e3.
  EXPECT_EQ(sha256_digest(std::span<const std::uint8_t>())[0], 0xe3);
}

TEST(Sha256, FileMatchesBytesAcrossChunkBoundaries) {
  TempDir dir = TempDir::create();
  // Just over two 64 KiB chunks, and a file of exactly one chunk.
  for (std::size_t size : {std::size_t{0}, std::size_t{65'536}, std::size_t{2 * 65'536 + 17}}) {
    std::string bytes(size, '\0');
    // The pattern repeats every 251 bytes, which does not divide 65,536, so a chunk hashed twice
    // or out of order changes the result.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 % 251);
    auto path = dir.path() / ("f" + std::to_string(size));
    std::ofstream(path, std::ios::binary) << bytes;
    EXPECT_EQ(compute_file_sha256(path), sha256_hex(bytes)) << size;
  }
}

TEST(Sha256, PiecesHashAsTheWhole) {
  std::string bytes(1'048'577, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 253);
  Sha256 pieces;
  // The 1,048,577 bytes make 1048 pieces of 1000 and a last one of 577, to which substr shortens
  // the count. Since 1000 is not a multiple of SHA-256's 64-byte block, partial blocks have to be
  // carried from one update to the next.
  for (std::size_t at = 0; at < bytes.size(); at += 1000) {
    pieces.update(std::string_view(bytes).substr(at, 1000));
  }
  EXPECT_EQ(pieces.finish_hex(), sha256_hex(bytes));
  // Finishing without an update must equal the hash of empty input.
  Sha256 empty;
  EXPECT_EQ(empty.finish_hex(), sha256_hex(std::string_view()));
}

TEST(Sha256, FileErrorsCarryTheOsText) {
  TempDir dir = TempDir::create();
  struct Case {
    std::filesystem::path path;
    const char* text;
  };
  // A folder can be opened for reading and fails only when read, so the two cases cover an error
  // on opening and one on reading.
  const Case cases[] = {
      {dir.path() / "missing", "No such file or directory (os error 2)"},
      {dir.path(), "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    try {
      compute_file_sha256(c.path);
      // Reached only if nothing was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << c.path;
    } catch (const OsError& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

}  // namespace
}  // namespace tallow::base
