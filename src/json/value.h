#pragma once
// The JSON value tree of the IPC value path.
//
// A Value is 16 bytes. Scalars and strings of up to 14 bytes sit inside it; a tree that the
// reader builds lives in one arena (a few large blocks, freed together when the last Value that
// holds the tree goes), and a tree built in code keeps each container in one reference-counted
// block. Copying a tree the reader built, or part of one, copies it into an arena of its own.
//
// Objects keep their members as the text had them, repeated keys included; they are put in
// ascending byte order of their keys only when they are read in that order. Looking a key up,
// or walking an object with begin()/end(), sees one member per key: the last one the text gave.
// The record decoders see every member, so a record can refuse a key that came twice.
//
// An array whose elements are all integers from 0 to 255 is kept as one byte per element (file
// bytes sent as JSON arrays); it reads like any other array.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::json {

class Value;
struct Member;
class Object;
class ArrayRef;
class ObjectRef;
// An array being built.
using Array = std::vector<Value>;

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

namespace detail {
struct Doc;
struct HeapString;
struct HeapArray;
struct HeapObject;
struct ValueAccess;
}  // namespace detail

// A string value's bytes, valid while the Value lives. It converts to std::string (a copy) where
// one is wanted.
class StringRef : public std::string_view {
 public:
  using std::string_view::string_view;
  constexpr StringRef(std::string_view s) noexcept : std::string_view(s) {}
  operator std::string() const { return std::string(data(), size()); }
  friend std::string operator+(const char* a, StringRef b) { return std::string(a).append(b); }
  friend std::string operator+(const std::string& a, StringRef b) {
    return std::string(a).append(b);
  }
  friend std::string operator+(StringRef a, const char* b) { return std::string(a).append(b); }
  friend std::string operator+(StringRef a, const std::string& b) {
    return std::string(a).append(b);
  }
};

// Numbers are classified as the reader met them: a literal without fraction or exponent that fits
// 64 bits is an integer (Int when negative, UInt otherwise), everything else is Float.
class Value {
 public:
  constexpr Value() noexcept : tag_(0), word_(0) {}
  constexpr Value(std::nullptr_t) noexcept : Value() {}
  constexpr Value(bool b) noexcept : tag_(static_cast<std::uint64_t>(Kind::Bool)), word_(b) {}
  constexpr Value(int v) noexcept : Value(static_cast<std::int64_t>(v)) {}
  constexpr Value(std::int64_t v) noexcept
      : tag_(static_cast<std::uint64_t>(v < 0 ? Kind::Int : Kind::UInt)),
        word_(static_cast<std::uint64_t>(v)) {}
  constexpr Value(std::uint64_t v) noexcept
      : tag_(static_cast<std::uint64_t>(Kind::UInt)), word_(v) {}
  Value(double v) noexcept : tag_(static_cast<std::uint64_t>(Kind::Float)) {
    std::memcpy(&word_, &v, sizeof v);
  }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  Value(const Value& other);
  Value(Value&& other) noexcept : tag_(other.tag_), word_(other.word_) {
    other.tag_ = 0;
    other.word_ = 0;
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() {
    if (storage() >= kHeap) release();
  }

  Kind kind() const noexcept { return static_cast<Kind>(tag_ & 7); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_integer() const noexcept { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const noexcept { return is_integer() || kind() == Kind::Float; }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Each accessor needs the matching kind; another kind is a programming error (unchecked).
  bool as_bool() const noexcept { return word_ != 0; }
  std::int64_t as_int() const noexcept { return static_cast<std::int64_t>(word_); }  // Kind::Int
  std::uint64_t as_uint() const noexcept { return word_; }  // Kind::UInt (non-negative)
  double as_float() const noexcept {                        // Kind::Float
    double d;
    std::memcpy(&d, &word_, sizeof d);
    return d;
  }
  double as_double() const noexcept;  // any number, converted to the nearest double
  StringRef as_string() const noexcept;
  ArrayRef as_array() const noexcept;
  ObjectRef as_object() const noexcept;

  // Member lookup on an object (the last of a repeated key); nullptr when this is not an object or
  // the key is absent.
  const Value* find(std::string_view key) const noexcept;

  // Editing: makes this value's container one that it alone holds, as a built container (copying
  // a tree the reader built, or one shared with another Value, first), and returns it.
  Array& edit_array();
  Object& edit_object();

  friend bool operator==(const Value& a, const Value& b) noexcept;

 private:
  friend struct detail::ValueAccess;

  // Where the contents are: inside (scalars, short strings), in an arena the Value does not own
  // (the nodes of a tree the reader built), in a reference-counted block, or (the root of a tree
  // the reader built) in the arena of the Doc that word_ points at.
  static constexpr std::uint8_t kPlain = 0, kInline = 1, kBorrowed = 2, kHeap = 3, kDoc = 4;
  std::uint8_t storage() const noexcept { return static_cast<std::uint8_t>((tag_ >> 3) & 7); }
  constexpr Value(std::uint64_t tag, std::uint64_t word, int) noexcept : tag_(tag), word_(word) {}
  void release() noexcept;
  void copy_from(const Value& other);
  const Value& node() const noexcept;

  // Byte 0: kind (bits 0-2) and storage (bits 3-5); byte 1: flags (or an inline string's
  // length); bytes 2-7: the size (string bytes, elements, members). An inline string's bytes
  // follow the length byte.
  std::uint64_t tag_;
  std::uint64_t word_;
};

// One member of an object; `key` is always a string.
struct Member {
  Value key;
  Value value;
};

// An object being built: members sorted by key (byte order), keys unique.
class Object {
 public:
  using const_iterator = std::vector<Member>::const_iterator;

  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // Inserts or replaces the member under key.
  Value& set(std::string_view key, Value value);
  bool erase(std::string_view key);
  std::size_t size() const noexcept { return members_.size(); }
  bool empty() const noexcept { return members_.empty(); }
  const_iterator begin() const noexcept { return members_.begin(); }
  const_iterator end() const noexcept { return members_.end(); }

  // Builds an object from members in any order; of repeated keys the last one is kept.
  static Object from_members(std::vector<Member> members);

 private:
  friend class Value;
  friend struct detail::ValueAccess;
  std::vector<Member> members_;
};

// A read-only view of an array's elements; valid while the Value it came from lives.
class ArrayRef {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = const Value*;
    using reference = const Value&;

    iterator() = default;
    const Value& operator*() const noexcept { return ArrayRef::at(p_, stride_); }
    const Value* operator->() const noexcept { return &**this; }
    iterator& operator++() noexcept {
      p_ += stride_;
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.p_ == b.p_; }

   private:
    friend class ArrayRef;
    iterator(const unsigned char* p, std::uint8_t stride) : p_(p), stride_(stride) {}
    const unsigned char* p_ = nullptr;
    std::uint8_t stride_ = sizeof(Value);
  };

  ArrayRef() = default;
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Value& operator[](std::size_t i) const noexcept {
    return at(first_ + i * stride_, stride_);
  }
  iterator begin() const noexcept { return {first_, stride_}; }
  iterator end() const noexcept { return {first_ + size_ * stride_, stride_}; }
  // The elements from `n` on.
  ArrayRef drop_front(std::size_t n) const noexcept;
  // The elements as bytes when the reader kept them as bytes (every element an integer 0..255);
  // otherwise empty, and is_bytes() is false.
  bool is_bytes() const noexcept { return stride_ == 1; }
  std::span<const std::uint8_t> bytes() const noexcept;

 private:
  friend class Value;
  ArrayRef(const unsigned char* first, std::size_t size, std::uint8_t stride)
      : first_(first), size_(size), stride_(stride) {}
  static const Value& at(const unsigned char* p, std::uint8_t stride) noexcept;
  const unsigned char* first_ = nullptr;
  std::size_t size_ = 0;
  std::uint8_t stride_ = sizeof(Value);
};

// A read-only view of an object: one member per key (the last of a repeated key), in ascending
// byte order of the keys. Valid while the Value it came from lives, and iterators while the
// view does.
class ObjectRef {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Member;
    using difference_type = std::ptrdiff_t;
    using pointer = const Member*;
    using reference = const Member&;

    iterator() = default;
    const Member& operator*() const noexcept { return ref_->at(i_); }
    const Member* operator->() const noexcept { return &ref_->at(i_); }
    iterator& operator++() noexcept {
      i_ = ref_->next(i_);
      return *this;
    }
    iterator operator++(int) noexcept {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    friend class ObjectRef;
    iterator(const ObjectRef* ref, std::size_t i) : ref_(ref), i_(i) {}
    const ObjectRef* ref_ = nullptr;
    std::size_t i_ = 0;
  };

  ObjectRef() = default;
  std::size_t size() const noexcept { return unique_; }
  bool empty() const noexcept { return unique_ == 0; }
  iterator begin() const noexcept { return {this, first()}; }
  iterator end() const noexcept { return {this, end_index()}; }
  const Value* find(std::string_view key) const noexcept;

  // Small objects are put in order through a table of member positions, larger ones in place.
  static constexpr std::size_t kOrderTable = 32;

 private:
  friend class Value;
  friend struct detail::ValueAccess;
  const Member& at(std::size_t i) const noexcept {
    return members_[ordered_ ? i : static_cast<std::size_t>(order_[i])];
  }
  std::size_t first() const noexcept;
  std::size_t next(std::size_t i) const noexcept;
  std::size_t end_index() const noexcept { return ordered_ ? total_ : unique_; }

  const Member* members_ = nullptr;
  std::size_t total_ = 0;   // members held, repeats included
  std::size_t unique_ = 0;  // distinct keys
  // ordered_: members_ is in key order already (i walks it, skipping earlier repeats when
  // repeats_); otherwise order_ lists the members to visit.
  bool ordered_ = true;
  bool repeats_ = false;
  std::uint8_t order_[kOrderTable] = {};
};

namespace detail {
// The integers 0 to 255, for arrays kept as bytes.
extern const Value kByteValues[256];
}  // namespace detail

inline const Value& ArrayRef::at(const unsigned char* p, std::uint8_t stride) noexcept {
  return stride == 1 ? detail::kByteValues[*p] : *reinterpret_cast<const Value*>(p);
}

}  // namespace tallow::json
