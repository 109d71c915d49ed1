#pragma once
// Text routines the converters share: decoding a file's bytes, flattening white space, the
// parts of a path's file name, and reading a whole file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct UConverter;

namespace tallow::docparse {

struct DecodedText {
  std::string text;
  std::string_view encoding;  // "UTF-8 (BOM)", "UTF-16 LE (BOM)", "UTF-16 BE (BOM)" or a WHATWG
                              // encoding name such as "UTF-8", "Big5", "windows-1252"
};

// Decodes a byte order mark's encoding, else the encoding the character set detector guesses
// from the first 64 KiB (pure ASCII and empty input: "windows-1252"). Never fails: malformed
// input becomes U+FFFD.
DecodedText decode_text_bytes(std::string_view bytes);

// The WHATWG decode algorithm: a leading byte order mark is removed and chooses its own
// encoding, otherwise `fallback` (a name decode_text_bytes answers) decodes the bytes.
std::string whatwg_decode(std::string_view bytes, std::string_view fallback);

// Decodes the byte strings of one Windows code page, as a legacy Office file's CODEPAGE record
// names it (1252, 936, 950, 932, 949, 874, 1250-1258, the DOS pages 437-869, 10000 and the other
// Macintosh pages; Excel's 32768 is Mac Roman and 32769 is 1252), to UTF-8. A code page it does not
// know, 1200 (UTF-16, which has no byte strings) included, decodes as 1252. Invalid bytes become
// U+FFFD. Holds one converter for all its strings: not for two threads at once.
class CodePageDecoder {
 public:
  explicit CodePageDecoder(std::uint16_t code_page);
  CodePageDecoder(CodePageDecoder&&) noexcept;
  CodePageDecoder& operator=(CodePageDecoder&&) noexcept;
  ~CodePageDecoder();

  std::string decode(std::string_view bytes);

 private:
  struct Close {
    void operator()(UConverter* converter) const noexcept;
  };
  std::unique_ptr<UConverter, Close> converter_;  // none: ICU lacks it, decoded as Latin-1
};

// Every run of White_Space becomes one space; no space at either end.
std::string collapse_whitespace(std::string_view text);

// The last component of a path (trailing "/" and "." components ignored); none for a path that
// ends in ".." or is a root or empty.
std::optional<std::string> path_file_name(const std::filesystem::path& path);
// The text after the last "." of the file name; none when the name has no "." or its only "." is
// the first character. May be empty ("memo.").
std::optional<std::string> path_extension(const std::filesystem::path& path);
// The file name without its last extension, or none when it is not valid UTF-8.
std::optional<std::string> path_stem_text(const std::filesystem::path& path);
// The extension with ASCII A-Z lower-cased, or none when there is none or it is not valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// Whole-file reads are refused past this size so a huge file cannot exhaust memory.
inline constexpr std::uintmax_t kMaxWholeFileBytes = std::uintmax_t{1} << 30;  // 1 GiB

// Reads the whole file. Throws DocParseError Io with the system's description (a file past
// kMaxWholeFileBytes: Io "file too large: {n} bytes (limit {limit})").
std::string read_whole_file(const std::filesystem::path& path);

}  // namespace tallow::docparse
