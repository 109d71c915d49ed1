#pragma once
// The streaming decoder of the text path: codecs pull values straight out of the JSON text, so
// every failure carries the line and column where reading stood, and a key repeated in an object
// is seen (and refused by records) instead of being collapsed as the value tree does.
//
// Codecs normally never touch this class directly; the built-in codecs and the record engine in
// codec.h do. A hand-written codec (see codec.h) uses the calls below.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json/error.h"
#include "json/value.h"

namespace tallow::json {

// A non-owning reference to a callable, so the sequence and map walks need no templates in the
// decoder itself.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
  FunctionRef(F&& f)  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
          return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
        }) {}
  R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

 private:
  void* obj_;
  R (*call_)(void*, A...);
};

class TextDecoder {
 public:
  explicit TextDecoder(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        begin_(p_),
        end_(p_ + text.size()) {}

  // --- What codecs call. Each scalar read takes the expectation text named in type errors.
  bool take_null();  // true (and the null consumed) when the next value is null
  bool read_bool();
  void read_string(std::string& out, const char* expecting = "a string");
  std::int64_t read_signed(std::int64_t min, std::int64_t max, const char* expecting);
  std::uint64_t read_unsigned(std::uint64_t max, const char* expecting);
  double read_double(const char* expecting);  // any number
  float read_float(const char* expecting);
  void read_unit(const char* expecting = "unit");  // null only
  // Any JSON value, into a value tree whose objects keep the text's order and repeated keys.
  Value read_value();
  // A value that is not kept, checked as a read one is (nesting limit and UTF-8 included).
  void skip_value();

  // Containers: `element` is called once per element standing before it; `member` once per
  // member with its key, after the ':' so that it reads the value.
  void read_seq(const char* expecting, FunctionRef<void(TextDecoder&)> element);
  void read_map(const char* expecting, FunctionRef<void(TextDecoder&, std::string& key)> member);

  // The end of the whole text: only whitespace may follow the value.
  void finish();

  // --- The grammar steps the record engine is built from. Each checks exactly what the reader
  // checks at that point of the text, so both report the same message at the same place.
  int peek_ws();  // skips whitespace; the next byte, or -1 at the end
  void eat() { ++p_; }
  void enter_nested();  // recursion check at '[' or '{', then consumes it
  void leave_nested() { ++remaining_depth_; }
  bool seq_has_next(bool& first);                    // after '[': true when an element follows
  bool map_next_key(bool& first, std::string& key);  // after '{': the next key, false at '}'
  void map_colon();
  void end_seq();              // ']' (or the trailing comma / characters errors)
  void end_map();              // '}'
  void end_seq_after_error();  // end_seq's reading, without its errors
  void end_map_after_error();
  // The type error for the value that stands next: the value is read first (so a malformed one
  // fails with its syntax message), and the error names it and carries the position after it.
  [[noreturn]] void invalid_type_peek(const char* expecting);
  [[noreturn]] void fail_peek(const char* message);  // syntax error at the peek position
  [[noreturn]] void fail_here(const char* message);  // syntax error at the read position
  // A positionless error gets the read position; an error with a position passes unchanged.
  DecodeError fix_position(const DecodeError& e) const;
  void position(std::size_t index, std::size_t& line, std::size_t& column) const;
  std::size_t index() const { return static_cast<std::size_t>(p_ - begin_); }

  // Raw scanning, shared with the value reader.
  void parse_str(std::string& out);  // after the opening quote
  void ignore_str();

  const unsigned char* p_;
  const unsigned char* begin_;
  const unsigned char* end_;
  int remaining_depth_ = 128;
};

}  // namespace tallow::json
