#pragma once
// Shared by the reader, the writer and the codec engine of this folder only.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tallow::json::detail {

// The layout of a Value's first word (see value.h).
inline constexpr std::uint8_t kPlain = 0, kInline = 1, kBorrowed = 2, kHeap = 3, kDoc = 4;
inline constexpr std::size_t kInlineMax = 14;  // the longest string kept inside a Value
// Flags: an array kept as bytes; an object's order state: large reader-built objects are sorted
// in place (sorted, sorting, repeats), small ones keep their key order in the bytes after their
// members once it has been worked out (kept, keeping).
inline constexpr std::uint8_t kFlagBytes = 1;
inline constexpr std::uint8_t kFlagSorted = 1, kFlagSorting = 2, kFlagRepeats = 4;
inline constexpr std::uint8_t kFlagOrderKept = 8, kFlagOrderKeeping = 16;

// The bytes a reader-built object of n members reserves after them for its key order: a state
// byte, then n positions, in 16-byte steps. Objects of fewer than three members order at once.
constexpr std::size_t order_cache_bytes(std::size_t n) {
  return n >= 3 && n <= ObjectRef::kOrderTable ? (n + 1 + 15) / 16 * 16 : 0;
}

constexpr std::uint64_t make_tag(Kind kind, std::uint8_t storage, std::uint8_t flags = 0,
                                 std::uint64_t size = 0) {
  return static_cast<std::uint64_t>(kind) | std::uint64_t{storage} << 3 |
         std::uint64_t{flags} << 8 | size << 16;
}

// A block of an arena: this header, then the block's bytes.
struct Block {
  Block* next;
  std::size_t bytes;  // the whole allocation, header included
};
static_assert(sizeof(Block) == 16);

// The arena of a tree the reader built. It sits at the start of the tree's first block; the other
// blocks hang off `blocks`. Freed when the last Value holding the tree goes.
struct Doc {
  std::atomic<std::uint32_t> refs{1};
  Value root;  // the root node, whose contents are in the blocks
  Block* blocks = nullptr;
  std::size_t bytes = 0;  // every block, for giving memory back after very large trees
};

struct ValueAccess {
  static_assert(Value::kPlain == kPlain && Value::kInline == kInline &&
                Value::kBorrowed == kBorrowed && Value::kHeap == kHeap && Value::kDoc == kDoc);
  static std::uint64_t tag(const Value& v) noexcept { return v.tag_; }
  static std::uint64_t word(const Value& v) noexcept { return v.word_; }
  static std::uint8_t storage(const Value& v) noexcept { return v.storage(); }
  static std::uint8_t flags(const Value& v) noexcept {
    return static_cast<std::uint8_t>(v.tag_ >> 8);
  }
  static std::uint64_t size(const Value& v) noexcept { return v.tag_ >> 16; }
  static void set(Value& v, std::uint64_t tag, std::uint64_t word) noexcept {
    v.tag_ = tag;
    v.word_ = word;
  }
  static Value make(std::uint64_t tag, std::uint64_t word) noexcept { return Value(tag, word, 0); }
  static const Value& node(const Value& v) noexcept { return v.node(); }
  static const std::vector<Member>& members(const Object& o) noexcept { return o.members_; }
};

// A string Value of up to kInlineMax bytes.
Value inline_string(const char* s, std::size_t n) noexcept;

// The members of an object in ascending byte order of their keys, repeats included (a repeated
// key's members in the text's order). Small objects are ordered through a table of positions,
// larger ones in place, once.
class MembersInKeyOrder {
 public:
  explicit MembersInKeyOrder(const Value& object) noexcept;
  std::size_t size() const noexcept { return size_; }
  const Member& operator[](std::size_t i) const noexcept {
    return members_[identity_ ? i : static_cast<std::size_t>(order_[i])];
  }

 private:
  const Member* members_ = nullptr;
  std::size_t size_ = 0;
  bool identity_ = true;
  std::uint8_t order_[ObjectRef::kOrderTable] = {};
};

// The members of an object as they are held, repeats included: for a tree the reader built and
// nobody has read in key order yet (a text-path buffer), the text's order.
std::span<const Member> members_as_held(const Value& object) noexcept;

}  // namespace tallow::json::detail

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
