// The record engine: one walk per path (value tree, text) driven by the field tables. Which
// check comes first, and where in the text an error is pinned, are part of the error texts that
// the interface and the stored data rely on: a record's type is checked before its members, the
// members are judged in the order they stand in the text, and missing members are reported only
// after the last one, in declaration order. Both walks keep that order.
#include "json/codec.h"

#include <cstring>

#include "json/internal.h"
#include "json/tree_arena.h"
#include "json/writer.h"

namespace tallow::json {

using namespace internal;

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view message) {
  std::string s = "invalid args `";
  s.append(key);
  s.append("` for command `");
  s.append(command);
  s.append("`: ");
  s.append(message);
  return s;
}

namespace detail {

// ---------------------------------------------------------------------------------------------
// Errors.

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return found_bool(v.as_bool());
    case Kind::Int:
      return found_signed(v.as_int());
    case Kind::UInt:
      return found_unsigned(v.as_uint());
    case Kind::Float:
      return found_float(v.as_float());
    case Kind::String:
      return found_string(v.as_string());
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

void invalid_type_found(std::string_view found, std::string_view expecting) {
  throw DecodeError(invalid_type_text(found, expecting));
}

void invalid_type(const Value& v, std::string_view expecting) {
  invalid_type_found(describe(v), expecting);
}

void invalid_value(std::string_view found, std::string_view expecting) {
  throw DecodeError(invalid_value_text(found, expecting));
}

void invalid_length(std::size_t n, std::string_view expecting) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s.append(expecting);
  throw DecodeError(std::move(s));
}

void missing_field(std::string_view key) {
  std::string s = "missing field `";
  s.append(key);
  s.push_back('`');
  throw DecodeError(std::move(s));
}

void duplicate_field(std::string_view key) {
  std::string s = "duplicate field `";
  s.append(key);
  s.push_back('`');
  throw DecodeError(std::move(s));
}

[[noreturn]] void unknown_variant(std::string_view name, const std::string& choices) {
  std::string s = "unknown variant `";
  s.append(name);
  s.append("`, expected ");
  s.append(choices);
  throw DecodeError(std::move(s));
}

void unsupported(const char* what) { throw DecodeError(what); }

// ---------------------------------------------------------------------------------------------
// Buffered internally tagged variants: once the tag is known, the other members are decoded as a
// value tree, but the buffer's leftover-elements error is worded differently, and a buffer made
// from text is visited in the text's order.

namespace {
enum class Visit : std::uint8_t { KeyOrder, TextOrder };
thread_local int content_depth = 0;
thread_local Visit content_visit = Visit::KeyOrder;
class ContentScope {
 public:
  explicit ContentScope(Visit visit) : saved_(content_visit) {
    ++content_depth;
    content_visit = visit;
  }
  ~ContentScope() {
    --content_depth;
    content_visit = saved_;
  }
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;

 private:
  Visit saved_;
};

bool in_content() { return content_depth > 0; }
}  // namespace

// ---------------------------------------------------------------------------------------------
// Scalars, value path.

void for_each_member(const Value& object, FunctionRef<void(StringRef key, const Value& value)> f) {
  const MembersInKeyOrder members(object);
  for (std::size_t i = 0; i < members.size(); ++i) {
    f(members[i].key.as_string(), members[i].value);
  }
}

void decode_string(const Value& v, std::string& out) {
  if (!v.is_string()) invalid_type(v, "a string");
  out = v.as_string();
}

void decode_bool(const Value& v, bool& out) {
  if (!v.is_bool()) invalid_type(v, "a boolean");
  out = v.as_bool();
}

std::int64_t decode_signed(const Value& v, std::int64_t min, std::int64_t max,
                           const char* expecting) {
  switch (v.kind()) {
    case Kind::UInt:
      if (v.as_uint() <= static_cast<std::uint64_t>(max))
        return static_cast<std::int64_t>(v.as_uint());
      invalid_value(found_unsigned(v.as_uint()), expecting);
    case Kind::Int:
      if (v.as_int() >= min) return v.as_int();
      invalid_value(found_signed(v.as_int()), expecting);
    default:
      invalid_type(v, expecting);
  }
}

std::uint64_t decode_unsigned(const Value& v, std::uint64_t max, const char* expecting) {
  switch (v.kind()) {
    case Kind::UInt:
      if (v.as_uint() <= max) return v.as_uint();
      invalid_value(found_unsigned(v.as_uint()), expecting);
    case Kind::Int:
      invalid_value(found_signed(v.as_int()), expecting);
    default:
      invalid_type(v, expecting);
  }
}

double decode_double(const Value& v, const char* expecting) {
  switch (v.kind()) {
    case Kind::UInt:
      return static_cast<double>(v.as_uint());
    case Kind::Int:
      return static_cast<double>(v.as_int());
    case Kind::Float:
      return v.as_float();
    default:
      invalid_type(v, expecting);
  }
}

float decode_float(const Value& v, const char* expecting) {
  switch (v.kind()) {
    case Kind::UInt:
      return static_cast<float>(v.as_uint());
    case Kind::Int:
      return static_cast<float>(v.as_int());
    case Kind::Float:
      return static_cast<float>(v.as_float());
    default:
      invalid_type(v, expecting);
  }
}

void encode_string(std::string_view s, std::string& out) { write_string(s, out); }
void encode_signed(std::int64_t v, std::string& out) { write_int(v, out); }
void encode_unsigned(std::uint64_t v, std::string& out) { write_uint(v, out); }
void encode_double(double v, std::string& out) { write_double(v, out); }
void encode_float(float v, std::string& out) { write_float(v, out); }
void encode_value(const Value& v, std::string& out) { write(v, out); }

// ---------------------------------------------------------------------------------------------
// Records.

void finish_record(RecordDesc& d, std::string expecting) {
  std::size_t n = d.fields.size();
  d.expecting_array =
      expecting + (n == 1 ? " with 1 element" : " with " + std::to_string(n) + " elements");
  d.expecting = std::move(expecting);
  for (FieldDesc& f : d.fields) {
    f.prefix.clear();
    write_string(f.key, f.prefix);
    f.prefix.push_back(':');
  }
}

namespace {

// Which members of a record have been seen; records rarely pass 64 keys.
class Seen {
 public:
  explicit Seen(std::size_t n) : big_(n > 64 ? n : 0, false) {}
  bool test(std::size_t i) const { return big_.empty() ? (bits_ >> i) & 1 : big_[i]; }
  void set(std::size_t i) {
    if (big_.empty())
      bits_ |= std::uint64_t{1} << i;
    else
      big_[i] = true;
  }

 private:
  std::uint64_t bits_ = 0;
  std::vector<bool> big_;
};

inline void* member_at(void* rec, const FieldDesc& f) { return static_cast<char*>(rec) + f.offset; }
inline const void* member_at(const void* rec, const FieldDesc& f) {
  return static_cast<const char*>(rec) + f.offset;
}

inline int field_index(const RecordDesc& d, std::string_view key) {
  const std::size_t n = d.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    if (f.key == key || (!f.alias.empty() && f.alias == key)) return static_cast<int>(i);
  }
  return -1;
}

// After the walk of an object: missing required keys in declaration order; absent optional
// members become none, defaulted ones keep their initial value.
void finish_absent(const RecordDesc& d, const Seen& seen, void* out) {
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    if (seen.test(i)) continue;
    const FieldDesc& f = d.fields[i];
    if (f.presence == Presence::Defaulted) continue;
    if (f.ops->set_none)
      f.ops->set_none(member_at(out, f));
    else
      missing_field(f.key);
  }
}

// One member of an object being decoded; `skip` is a key that is not the record's (the tag of an
// internally tagged value).
void decode_member(const RecordDesc& d, const Member& m, std::string_view skip, Seen& seen,
                   void* out) {
  const std::string_view key = m.key.as_string();
  if (!skip.empty() && key == skip) return;
  int i = field_index(d, key);
  if (i < 0) return;
  const FieldDesc& f = d.fields[static_cast<std::size_t>(i)];
  if (seen.test(static_cast<std::size_t>(i))) duplicate_field(f.key);
  seen.set(static_cast<std::size_t>(i));
  f.ops->decode_value(m.value, member_at(out, f));
}

// Members are visited in ascending byte order of their keys (a buffer made from text: in the
// text's order), every member a key has: a key that came twice is refused as on the text path.
void decode_object(const RecordDesc& d, const Value& o, void* out, std::string_view skip = {}) {
  Seen seen(d.fields.size());
  if (in_content() && content_visit == Visit::TextOrder) {
    for (const Member& m : members_as_held(o)) decode_member(d, m, skip, seen, out);
  } else {
    const MembersInKeyOrder members(o);
    for (std::size_t i = 0; i < members.size(); ++i) decode_member(d, members[i], skip, seen, out);
  }
  finish_absent(d, seen, out);
}

void decode_array(const RecordDesc& d, const ArrayRef& a, void* out) {
  const std::size_t n = d.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = d.fields[i];
    if (i < a.size())
      f.ops->decode_value(a[i], member_at(out, f));
    else if (f.presence != Presence::Defaulted)
      invalid_length(i, d.expecting_array);
  }
  if (a.size() > n) {
    if (in_content())
      invalid_length(a.size(), n == 1 ? std::string("1 element in sequence")
                                      : std::to_string(n) + " elements in sequence");
    invalid_length(a.size(), "fewer elements in array");
  }
}

// The text form of one record, standing after its '[' or '{'.
void text_seq(const RecordDesc& d, TextDecoder& in, void* out) {
  bool first = true;
  for (std::size_t i = 0; i < d.fields.size(); ++i) {
    const FieldDesc& f = d.fields[i];
    if (in.seq_has_next(first))
      f.ops->decode_text(in, member_at(out, f));
    else if (f.presence != Presence::Defaulted)
      invalid_length(i, d.expecting_array);
  }
}

void text_map(const RecordDesc& d, TextDecoder& in, void* out) {
  Seen seen(d.fields.size());
  bool first = true;
  std::string key;
  while (in.map_next_key(first, key)) {
    int i = field_index(d, key);
    if (i < 0) {
      in.map_colon();
      in.skip_value();
      continue;
    }
    const FieldDesc& f = d.fields[static_cast<std::size_t>(i)];
    if (seen.test(static_cast<std::size_t>(i))) duplicate_field(f.key);
    seen.set(static_cast<std::size_t>(i));
    in.map_colon();
    f.ops->decode_text(in, member_at(out, f));
  }
  finish_absent(d, seen, out);
}

// Around the walk of one record's brackets: a decoding error (not a syntax error) without a
// position is given the place where reading stood once the closing bracket, if it came next, was
// read.
template <class Walk>
void nested(TextDecoder& in, bool seq, Walk&& walk) {
  in.enter_nested();
  try {
    walk();
  } catch (const SyntaxError&) {
    throw;
  } catch (const DecodeError& e) {
    if (e.line() != 0) throw;
    if (seq)
      in.end_seq_after_error();
    else
      in.end_map_after_error();
    throw in.fix_position(e);
  }
  in.leave_nested();
  if (seq)
    in.end_seq();
  else
    in.end_map();
}

}  // namespace

void decode_record(const RecordDesc& d, const Value& v, void* out) {
  if (v.is_object())
    decode_object(d, v, out);
  else if (v.is_array())
    decode_array(d, v.as_array(), out);
  else
    invalid_type(v, d.expecting);
}

void decode_record(const RecordDesc& d, TextDecoder& in, void* out) {
  int c = in.peek_ws();
  if (c < 0) in.fail_peek(kEofValue);
  if (c == '[')
    nested(in, true, [&] { text_seq(d, in, out); });
  else if (c == '{')
    nested(in, false, [&] { text_map(d, in, out); });
  else
    in.invalid_type_peek(d.expecting.c_str());
}

void encode_fields(const RecordDesc& d, const void* in, std::string& out, bool first) {
  for (const FieldDesc& f : d.fields) {
    const void* m = member_at(in, f);
    if (f.skip && f.skip(f, m)) continue;
    if (!first) out.push_back(',');
    first = false;
    out.append(f.prefix);
    f.ops->encode(m, out);
  }
}

void encode_record(const RecordDesc& d, const void* in, std::string& out) {
  out.push_back('{');
  encode_fields(d, in, out, true);
  out.push_back('}');
}

// ---------------------------------------------------------------------------------------------
// Enumerations.

std::string choices_text(const std::vector<std::string_view>& names) {
  std::string s;
  if (names.empty()) return s;
  auto tick = [&s](std::string_view n) {
    s.push_back('`');
    s.append(n);
    s.push_back('`');
  };
  if (names.size() == 1) {
    tick(names[0]);
  } else if (names.size() == 2) {
    tick(names[0]);
    s.append(" or ");
    tick(names[1]);
  } else {
    s.append("one of ");
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) s.append(", ");
      tick(names[i]);
    }
  }
  return s;
}

namespace {

std::size_t variant_index(const std::vector<std::string_view>& names, const std::string& choices,
                          std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  unknown_variant(name, choices);
}

// A variant name on the text path: a string, whose unknown-variant error carries the position
// after it.
std::size_t text_variant(TextDecoder& in, const std::vector<std::string_view>& names,
                         const std::string& choices) {
  std::string name;
  in.read_string(name, "variant identifier");
  try {
    return variant_index(names, choices, name);
  } catch (const DecodeError& e) {
    throw in.fix_position(e);
  }
}

// The value-path shape shared by both externally tagged forms: a string, or an object with one
// member whose key names the variant. Returns the index and the member's value (or nullptr).
std::size_t value_variant(const std::vector<std::string_view>& names, const std::string& choices,
                          const Value& v, const Value*& payload) {
  if (v.is_string()) {
    payload = nullptr;
    return variant_index(names, choices, v.as_string());
  }
  if (v.is_object()) {
    const ObjectRef o = v.as_object();
    if (o.size() != 1) invalid_value("map", "map with a single key");
    payload = &o.begin()->value;
    return variant_index(names, choices, o.begin()->key.as_string());
  }
  invalid_type(v, "string or map");
}

// An externally tagged value on the text path: a name string, or an object whose one member's
// key is the name; anything after that member but the closing brace is "expected value".
template <class Body>
std::size_t text_enum(TextDecoder& in, const std::vector<std::string_view>& names,
                      const std::string& choices, Body&& body /* (index, bool in_object) */) {
  int c = in.peek_ws();
  if (c == '{') {
    in.enter_nested();
    std::size_t i = text_variant(in, names, choices);
    in.map_colon();
    body(i, true);
    in.leave_nested();
    int e = in.peek_ws();
    if (e == '}') {
      in.eat();
      return i;
    }
    in.fail_here(e < 0 ? kEofObject : kExpectedValue);
  }
  if (c == '"') {
    std::size_t i = text_variant(in, names, choices);
    body(i, false);
    return i;
  }
  in.fail_peek(c < 0 ? kEofValue : kExpectedValue);
}

}  // namespace

std::size_t decode_enum(const EnumDesc& d, const Value& v) {
  const Value* payload = nullptr;
  std::size_t i = value_variant(d.names, d.choices, v, payload);
  if (payload && !payload->is_null()) invalid_type(*payload, "unit");
  return i;
}

std::size_t decode_enum(const EnumDesc& d, TextDecoder& in) {
  return text_enum(in, d.names, d.choices, [&in](std::size_t, bool in_object) {
    if (in_object) in.read_unit("unit");
  });
}

void encode_enum(const EnumDesc& d, std::int64_t value, std::string& out) {
  for (std::size_t i = 0; i < d.values.size(); ++i) {
    if (d.values[i] == value) {
      write_string(d.names[i], out);
      return;
    }
  }
  out.append("null");  // an enumerator without a name in the table
}

// ---------------------------------------------------------------------------------------------
// Enumerations of struct variants.

void finish_variants(VariantsDesc& d) {
  d.names.clear();
  for (const VariantAlt& a : d.alts) d.names.push_back(a.name);
  d.choices = choices_text(d.names);
  d.tagged_expecting = "internally tagged enum " + d.enum_name;
}

namespace {

// A struct variant's content on the value path: an object (an array too inside a buffered
// internally tagged value); a missing payload is the string form.
void value_struct_variant(const VariantAlt& a, const Value* payload, void* alt) {
  if (!payload) invalid_type_found("unit variant", "struct variant");
  if (payload->is_object())
    decode_object(a.record, *payload, alt);
  else if (payload->is_array() && in_content())
    decode_array(a.record, payload->as_array(), alt);
  else
    invalid_type(*payload, "struct variant");
}

// The variant's members once the tag is known: the buffered object without its tag, or the
// buffered array after it.
void decode_tagged_content(const VariantsDesc& d, std::size_t i, const Value& content,
                           std::size_t skip_elements, Visit visit, void* out) {
  const VariantAlt& a = d.alts[i];
  void* alt = a.emplace(out);
  if (a.unit) return;  // any other members are ignored
  ContentScope scope(visit);
  if (content.is_object())
    decode_object(a.record, content, alt, d.tag);
  else
    decode_array(a.record, content.as_array().drop_front(skip_elements), alt);
}

// The tag of an object, or the first element of an array, on the value path.
void decode_tagged_value(const VariantsDesc& d, const Value& v, void* out) {
  if (v.is_object()) {
    std::size_t index = 0;
    bool have_tag = false;
    const MembersInKeyOrder members(v);
    for (std::size_t i = 0; i < members.size(); ++i) {
      const Member& m = members[i];
      if (m.key.as_string() != d.tag) continue;
      if (have_tag) duplicate_field(d.tag);
      if (!m.value.is_string()) invalid_type(m.value, "variant identifier");
      index = variant_index(d.names, d.choices, m.value.as_string());
      have_tag = true;
    }
    if (!have_tag) missing_field(d.tag);
    decode_tagged_content(d, index, v, 0, Visit::KeyOrder, out);
    return;
  }
  if (v.is_array()) {
    const ArrayRef a = v.as_array();
    if (a.empty()) missing_field(d.tag);
    if (!a[0].is_string()) invalid_type(a[0], "variant identifier");
    std::size_t index = variant_index(d.names, d.choices, a[0].as_string());
    decode_tagged_content(d, index, v, 1, Visit::KeyOrder, out);
    return;
  }
  invalid_type(v, d.tagged_expecting);
}

}  // namespace

void decode_variants(const VariantsDesc& d, const Value& v, void* out) {
  if (!d.tag.empty()) {
    decode_tagged_value(d, v, out);
    return;
  }
  const Value* payload = nullptr;
  std::size_t i = value_variant(d.names, d.choices, v, payload);
  const VariantAlt& a = d.alts[i];
  void* alt = a.emplace(out);
  if (a.unit) {
    if (payload && !payload->is_null()) invalid_type(*payload, "unit");
    return;
  }
  value_struct_variant(a, payload, alt);
}

void decode_variants(const VariantsDesc& d, TextDecoder& in, void* out) {
  if (d.tag.empty()) {
    text_enum(in, d.names, d.choices, [&](std::size_t i, bool in_object) {
      const VariantAlt& a = d.alts[i];
      void* alt = a.emplace(out);
      if (a.unit) {
        if (in_object) in.read_unit("unit");
      } else if (in_object) {
        decode_record(a.record, in, alt);
      } else {
        invalid_type_found("unit variant", "struct variant");
      }
    });
    return;
  }

  // Internally tagged: the members are buffered in text order while the tag is looked for.
  int c = in.peek_ws();
  if (c < 0) in.fail_peek(kEofValue);
  std::size_t index = 0;
  Value content;
  if (c == '{') {
    BufferedTree members;
    nested(in, false, [&] {
      bool first = true;
      bool have_tag = false;
      std::string key;
      while (in.map_next_key(first, key)) {
        if (key == d.tag) {
          if (have_tag) duplicate_field(d.tag);
          in.map_colon();
          index = text_variant(in, d.names, d.choices);
          have_tag = true;
        } else {
          in.map_colon();
          members.add_member(key, in);
        }
      }
      if (!have_tag) missing_field(d.tag);
    });
    content = members.finish(Kind::Object);
  } else if (c == '[') {
    BufferedTree elements;
    nested(in, true, [&] {
      bool first = true;
      if (!in.seq_has_next(first)) missing_field(d.tag);
      index = text_variant(in, d.names, d.choices);
      while (in.seq_has_next(first)) elements.add_element(in);
    });
    content = elements.finish(Kind::Array);
  } else {
    in.invalid_type_peek(d.tagged_expecting.c_str());
  }
  // Errors in the buffered members carry no position, as the buffer has none.
  decode_tagged_content(d, index, content, 0, Visit::TextOrder, out);
}

void encode_variants(const VariantsDesc& d, const void* in, std::string& out) {
  for (const VariantAlt& a : d.alts) {
    const void* alt = a.get(in);
    if (!alt) continue;
    if (!d.tag.empty()) {
      out.push_back('{');
      write_string(d.tag, out);
      out.push_back(':');
      write_string(a.name, out);
      encode_fields(a.record, alt, out, false);
      out.push_back('}');
    } else if (a.unit) {
      write_string(a.name, out);
    } else {
      out.push_back('{');
      write_string(a.name, out);
      out.push_back(':');
      encode_record(a.record, alt, out);
      out.push_back('}');
    }
    return;
  }
  out.append("null");  // an alternative without a table entry
}

}  // namespace detail
}  // namespace tallow::json
