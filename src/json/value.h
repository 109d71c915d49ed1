#pragma once
// The JSON value tree of the IPC value path. Objects keep their members in ascending byte
// order of their keys, one member per key (a repeated key keeps its last value).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tallow::json {

class Value;
using Array = std::vector<Value>;

// Members sorted by key (byte order), keys unique.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using const_iterator = std::vector<Member>::const_iterator;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts or replaces the member under key.
  Value& set(std::string key, Value value);
  bool erase(std::string_view key);
  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  const_iterator begin() const { return members_.begin(); }
  const_iterator end() const { return members_.end(); }
  const std::vector<Member>& members() const { return members_; }

  // Builds an object from members in any order; of repeated keys the last one is kept.
  static Object from_members(std::vector<Member> members);
  // The reader's buffer of an object as written (text order, repeats kept), for decoders that
  // must see the text's order. find() does not work on it; iterate instead.
  static Object in_text_order(std::vector<Member> members);
  bool is_text_order() const { return ordered_; }

 private:
  friend struct ObjectAccess;  // the reader fills objects in place
  std::vector<Member> members_;
  bool ordered_ = false;
};

enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

// Numbers are classified as the reader met them: a literal without fraction or exponent that fits
// 64 bits is an integer (Int when negative, UInt otherwise), everything else is Float.
class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int v) : Value(static_cast<std::int64_t>(v)) {}
  Value(std::int64_t v);
  Value(std::uint64_t v) : v_(v) {}
  Value(double v) : v_(v) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }  // Kind::Int (negative)
  std::uint64_t as_uint() const {
    return std::get<std::uint64_t>(v_);
  }                                                         // Kind::UInt (non-negative)
  double as_float() const { return std::get<double>(v_); }  // Kind::Float
  double as_double() const;  // any number, converted to the nearest double
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return *std::get<std::shared_ptr<Array>>(v_); }
  Array& as_array() { return mut<Array>(); }
  const Object& as_object() const { return *std::get<std::shared_ptr<Object>>(v_); }
  Object& as_object() { return mut<Object>(); }

  // Member lookup on an object; nullptr when this is not an object or the key is absent.
  const Value* find(std::string_view key) const {
    return is_object() ? as_object().find(key) : nullptr;
  }

  friend bool operator==(const Value& a, const Value& b);

  // Where this value keeps its contents on the heap (a container or a long string), or nullptr;
  // for readers that walk large trees and want to prefetch ahead.
  const void* heap_hint() const noexcept {
    switch (v_.index()) {
      case 5: {
        const std::string& s = *std::get_if<std::string>(&v_);
        return s.capacity() > 15 ? s.data() : nullptr;
      }
      case 6:
        return std::get_if<std::shared_ptr<Array>>(&v_)->get();
      case 7:
        return std::get_if<std::shared_ptr<Object>>(&v_)->get();
      default:
        return nullptr;
    }
  }

 private:
  // Containers are shared until written (copy on write), so copying a tree is cheap.
  template <class T>
  T& mut() {
    auto& p = std::get<std::shared_ptr<T>>(v_);
    if (p.use_count() > 1) p = std::make_shared<T>(*p);
    return *p;
  }
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
               std::shared_ptr<Array>, std::shared_ptr<Object>>
      v_;
};

}  // namespace tallow::json
