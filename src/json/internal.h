#pragma once
// Shared by the reader, the writer and the codec engine of this folder only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tallow::json {

// Sorts members into byte order of their keys, keeping the last of repeated keys.
void sort_members(std::vector<Object::Member>& members);

// The reader builds objects in place.
struct ObjectAccess {
  static std::vector<Object::Member>& members(Object& o) { return o.members_; }
  static void mark_text_order(Object& o) { o.ordered_ = true; }
};

}  // namespace tallow::json

namespace tallow::json::internal {

// Syntax messages of the reader.
inline constexpr const char* kEofList = "EOF while parsing a list";
inline constexpr const char* kEofObject = "EOF while parsing an object";
inline constexpr const char* kEofString = "EOF while parsing a string";
inline constexpr const char* kEofValue = "EOF while parsing a value";
inline constexpr const char* kExpectedColon = "expected `:`";
inline constexpr const char* kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr const char* kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr const char* kExpectedIdent = "expected ident";
inline constexpr const char* kExpectedValue = "expected value";
inline constexpr const char* kInvalidEscape = "invalid escape";
inline constexpr const char* kInvalidNumber = "invalid number";
inline constexpr const char* kNumberOutOfRange = "number out of range";
inline constexpr const char* kInvalidCodePoint = "invalid unicode code point";
inline constexpr const char* kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr const char* kKeyMustBeString = "key must be a string";
inline constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr const char* kTrailingComma = "trailing comma";
inline constexpr const char* kTrailingCharacters = "trailing characters";
inline constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
inline constexpr const char* kRecursionLimit = "recursion limit exceeded";

// "invalid type: {found}, expected {expecting}" and "invalid value: ..." (the type and value
// errors of both decoding paths).
std::string invalid_type_text(std::string_view found, std::string_view expecting);
std::string invalid_value_text(std::string_view found, std::string_view expecting);

// {found} texts.
std::string found_unsigned(std::uint64_t v);   // integer `5`
std::string found_signed(std::int64_t v);      // integer `-1`
std::string found_float(double v);             // floating point `2.5`
std::string found_string(std::string_view s);  // string "a\nb"
std::string found_bool(bool b);                // boolean `true`

// A string value's quoted text as a {found} description shows it.
void debug_quote(std::string_view s, std::string& out);

}  // namespace tallow::json::internal
