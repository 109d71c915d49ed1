#include "json/value.h"

#include <algorithm>

namespace tallow::json {

namespace {
struct KeyLess {
  bool operator()(const Object::Member& m, std::string_view k) const {
    return std::string_view(m.first) < k;
  }
};
}  // namespace

const Value* Object::find(std::string_view key) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value* Object::find(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && it->first == key ? &it->second : nullptr;
}

Value& Object::set(std::string key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), std::string_view(key), KeyLess{});
  if (it != members_.end() && it->first == key) {
    it->second = std::move(value);
    return it->second;
  }
  return members_.emplace(it, std::move(key), std::move(value))->second;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || it->first != key) return false;
  members_.erase(it);
  return true;
}

void sort_members(std::vector<Object::Member>& members) {
  // Text order in, byte order out; of repeated keys the last one stays (as a map insert would).
  using Member = Object::Member;
  auto less = [](const Member& a, const Member& b) { return a.first < b.first; };
  if (!std::is_sorted(members.begin(), members.end(), less))
    std::stable_sort(members.begin(), members.end(), less);
  std::size_t n = members.size();
  if (n > 1) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (i + 1 < n && members[i].first == members[i + 1].first) continue;  // a later one follows
      if (out != i) members[out] = std::move(members[i]);
      ++out;
    }
    members.resize(out);
  }
}

Object Object::from_members(std::vector<Member> members) {
  sort_members(members);
  Object o;
  o.members_ = std::move(members);
  return o;
}

Object Object::in_text_order(std::vector<Member> members) {
  Object o;
  o.members_ = std::move(members);
  o.ordered_ = true;
  return o;
}

Value::Value(std::int64_t v) {
  if (v >= 0)
    v_ = static_cast<std::uint64_t>(v);
  else
    v_ = v;
}

double Value::as_double() const {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(as_int());
    case Kind::UInt:
      return static_cast<double>(as_uint());
    case Kind::Float:
      return as_float();
    default:
      return std::get<double>(v_);  // throws std::bad_variant_access
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Int:
      return a.as_int() == b.as_int();
    case Kind::UInt:
      return a.as_uint() == b.as_uint();
    case Kind::Float:
      return a.as_float() == b.as_float();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array:
      return a.as_array() == b.as_array();
    case Kind::Object: {
      const Object& x = a.as_object();
      const Object& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->first != j->first || !(i->second == j->second)) return false;
      return true;
    }
  }
  return false;
}

}  // namespace tallow::json
