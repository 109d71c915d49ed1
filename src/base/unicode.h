#pragma once
// UTF-8 text helpers: decoding steps, counts, cuts on character boundaries, White_Space trims and
// full Unicode case mapping. Cuts and trims return views into their input and never allocate.
//
// Ill-formed UTF-8: decoding takes each maximal ill-formed subpart (the Unicode recommendation, as
// WHATWG decoders do) as one unit standing for U+FFFD. Counts and cuts treat such a unit like one
// character; trims never remove it; lower-casing keeps its bytes unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tallow::base {

struct Utf8Step {
  char32_t code_point;   // U+FFFD for an ill-formed unit
  std::uint32_t length;  // bytes taken, at least 1
  bool valid;
};

// Decodes the unit that starts at `pos` (< text.size()).
Utf8Step decode_utf8(std::string_view text, std::size_t pos) noexcept;

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(char32_t code_point, std::string& out);

bool is_valid_utf8(std::string_view text) noexcept;

// The text as valid UTF-8: each ill-formed unit becomes U+FFFD (bytes that are already valid are
// returned unchanged).
std::string to_utf8_lossy(std::string_view bytes);

std::size_t code_point_count(std::string_view text) noexcept;
// Length in UTF-16 code units (a character above U+FFFF counts 2).
std::size_t utf16_length(std::string_view text) noexcept;

// The longest prefix within the limit that does not split a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) noexcept;
std::string_view cut_to_code_points(std::string_view text, std::size_t max_code_points) noexcept;
std::string_view cut_to_utf16_units(std::string_view text, std::size_t max_units) noexcept;

// The White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A,
// U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t code_point) noexcept;

std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

// Full lower-case mapping of the root locale (context-sensitive final sigma, "İ" -> "i̇").
std::string to_lower(std::string_view text);
// True when to_lower(text) is `text` itself, told without making the copy (false: it may be
// changed, or may not). Never fails.
bool is_lower_case(std::string_view text) noexcept;
// Only A-Z changed to a-z; every other byte kept.
std::string ascii_lower(std::string_view text);
// Equal when A-Z and a-z count as the same (SQL identifiers, tag names, keywords).
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept;

// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphabetic_or_numeric(char32_t code_point) noexcept;

// Full upper-case mapping of the root locale ("ß" -> "SS").
std::string to_upper(std::string_view text);

}  // namespace tallow::base
