#pragma once
// Record codecs: how a C++ record is read from JSON (from a value tree, or straight from text)
// and written as compact JSON. A record declares its keys once, in a field table next to it; one
// generic engine (codec.cpp) runs every record from that table.
//
// Worked example
// --------------
//   struct FilterRequest {
//     std::string workspace_id;                 // required
//     std::optional<double> amount_min;         // optional: absent or null -> none
//     std::string type = "personal";            // defaulted: absent -> the initial value
//     bool visible = true;
//     std::vector<std::uint8_t> bytes;          // JSON array of 0..255
//   };
//   TALLOW_JSON_RECORD(FilterRequest, "FilterRequest",
//       field("workspaceId", &FilterRequest::workspace_id),
//       optional("amountMin", &FilterRequest::amount_min).skip_if_none(),
//       defaulted("type", &FilterRequest::type).alias("kind"),
//       defaulted("visible", &FilterRequest::visible).skip_if_false(),
//       field("bytes", &FilterRequest::bytes).skip_if_empty())
//
//   auto req = json::from_value<FilterRequest>(args_value);   // throws json::DecodeError
//   auto cfg = json::from_text<FilterRequest>(stored_text);   // "... at line 1 column 7"
//   std::string reply = json::to_text(req);                   // {"workspaceId":"w","type":...}
//
// Field table entries (inside the macros the names below need no qualification):
//   field(key, &R::m)      decoding: required, except that an std::optional member is none when
//                          its key is absent; array form: the element must be there.
//   optional(key, &R::m)   the same, for an std::optional member (reads as the table's "optional").
//   defaulted(key, &R::m)  an absent key, or a missing element at the end of the array form, keeps
//                          the member's initial value (so "defaulted D" is the initializer D, and
//                          "optional, may be left off" is defaulted() on an std::optional). null is
//                          refused unless the member is an std::optional.
//   ... , with<Codec>      third argument: a hand-written codec for the member (see Codec below);
//                          a codec for X also serves std::optional<X> and std::vector<X> members.
//   .alias(key2)           a second key text for the same member (both given: duplicate field).
//   write rules: always by default (none written as null); .skip_if_none(), .skip_if_false(),
//   .skip_if_empty() (strings, vectors, maps), .skip_if(+[](const M&) -> bool {...}).
// Member types: std::string, bool, the integer types ("i64", "u32", ...), double ("f64"), float
// ("f32"), std::vector<T> ("a sequence"), std::optional<T>, std::map<std::string, T> ("a map"),
// json::Value (any JSON value), records, enumerations. std::size_t is std::uint64_t here, so a
// member that the texts call "usize" says so: field("limit", &R::limit, with<Usize>).
//
// Errors: json::DecodeError; its what() is the message ("missing field `workspaceId`") on the
// value path and the message with " at line L column C" on the text path. Errors inside nested
// records, lists and maps carry no path. The command wrapper's text for a failed argument is
// invalid_args_message(key, command, message).
//
// Enumerations:
//   enum class FilterTemplate { ByType, ByDate };
//   TALLOW_JSON_ENUM(FilterTemplate, {FilterTemplate::ByType, "by_type"},
//                    {FilterTemplate::ByDate, "by_date"})
//     unit variants, externally tagged: "by_type" or {"by_type":null}; written as "by_type".
//   struct Node : std::variant<Folder, FileRef> { using variant::variant; };
//   TALLOW_JSON_VARIANTS(Node, "Node",
//                        struct_variant<Folder>("folder", "Folder", field(...), ...), ...)
//     struct variants, externally tagged: {"folder":{...}};
//     expectation "struct variant Node::Folder".
//   TALLOW_JSON_TAGGED(Node, "Node", "type", struct_variant<Folder>(...),
//                      unit_variant<Empty>("empty", "Empty"))
//     internally tagged by the key "type": {"type":"folder",...}; "internally tagged enum Node".
//   The first name of a variant is its JSON name, the second the name shown in expectation texts.
//
// Macros may stand in a header (inline) or in one .cpp. To keep a header light, declare there
// with TALLOW_JSON_DECLARE_RECORD(Type) / _ENUM / _VARIANTS and put the matching
// TALLOW_JSON_DEFINE_RECORD(Type, "Name", ...) / _ENUM / _VARIANTS / _TAGGED in the .cpp.
//
// Hand-written codec: a struct with `using type = M;` and
//   static void decode(const Value& v, M& out);     // value path; throw json::DecodeError(msg)
//   static void decode(TextDecoder& in, M& out);    // text path (optional: when absent, the
//                                                   // value is read as a json::Value and
//                                                   // decoded as above)
//   static void encode(const M& v, std::string& out);
// The same three functions in a specialization `template<> struct json::Codec<M>` make M a
// built-in type everywhere.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "json/error.h"
#include "json/shape.h"
#include "json/text_decoder.h"
#include "json/value.h"

namespace tallow::json {

template <class T, class Enable = void>
struct Codec;

namespace detail {
// The shape of member type M read through codec C (defined with the record hooks below).
template <class M, class C>
void codec_shape(ShapeVisitor& v);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Entry points.

// Value path: no positions. Throws DecodeError.
template <class T>
T from_value(const Value& v);
// Text path: the whole text holds one value; errors carry " at line L column C". Throws
// DecodeError (SyntaxError for malformed text).
template <class T>
T from_text(std::string_view text);
// Appends the compact JSON of v.
template <class T>
void encode(const T& v, std::string& out);
template <class T>
std::string to_text(const T& v);

// The command wrapper's argument error: "invalid args `{key}` for command `{command}`: {message}".
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view message);

// ---------------------------------------------------------------------------------------------
// Error texts shared by codecs (throw DecodeError without a position).

namespace detail {
// {found} of a value met, e.g. `integer `5``, `string "abc"`, `map`.
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& v, std::string_view expecting);
[[noreturn]] void invalid_type_found(std::string_view found, std::string_view expecting);
[[noreturn]] void invalid_value(std::string_view found, std::string_view expecting);
[[noreturn]] void invalid_length(std::size_t n, std::string_view expecting);
[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Built-in codecs.

namespace detail {
void decode_string(const Value& v, std::string& out);
void decode_bool(const Value& v, bool& out);
std::int64_t decode_signed(const Value& v, std::int64_t min, std::int64_t max,
                           const char* expecting);
std::uint64_t decode_unsigned(const Value& v, std::uint64_t max, const char* expecting);
double decode_double(const Value& v, const char* expecting);
// Calls f for every member of an object, repeats included, in ascending byte order of the keys
// (a repeated key's members in the text's order).
void for_each_member(const Value& object, FunctionRef<void(StringRef key, const Value& value)> f);
float decode_float(const Value& v, const char* expecting);
void encode_string(std::string_view s, std::string& out);
void encode_signed(std::int64_t v, std::string& out);
void encode_unsigned(std::uint64_t v, std::string& out);
void encode_double(double v, std::string& out);
void encode_float(float v, std::string& out);
void encode_value(const Value& v, std::string& out);
[[noreturn]] void unsupported(const char* what);

template <class T>
constexpr const char* int_name() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1)
      return "i8";
    else if constexpr (sizeof(T) == 2)
      return "i16";
    else if constexpr (sizeof(T) == 4)
      return "i32";
    else
      return "i64";
  } else {
    if constexpr (sizeof(T) == 1)
      return "u8";
    else if constexpr (sizeof(T) == 2)
      return "u16";
    else if constexpr (sizeof(T) == 4)
      return "u32";
    else
      return "u64";
  }
}
}  // namespace detail

template <>
struct Codec<std::string> {
  static void decode(const Value& v, std::string& out) { detail::decode_string(v, out); }
  static void decode(TextDecoder& in, std::string& out) { in.read_string(out); }
  static void encode(const std::string& v, std::string& out) { detail::encode_string(v, out); }
};

template <>
struct Codec<bool> {
  static void decode(const Value& v, bool& out) { detail::decode_bool(v, out); }
  static void decode(TextDecoder& in, bool& out) { out = in.read_bool(); }
  static void encode(bool v, std::string& out) { out.append(v ? "true" : "false"); }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                 !std::is_same_v<T, char>>> {
  static constexpr const char* name = detail::int_name<T>();
  static void decode(const Value& v, T& out) {
    if constexpr (std::is_signed_v<T>)
      out = static_cast<T>(detail::decode_signed(v, std::numeric_limits<T>::min(),
                                                 std::numeric_limits<T>::max(), name));
    else
      out = static_cast<T>(detail::decode_unsigned(v, std::numeric_limits<T>::max(), name));
  }
  static void decode(TextDecoder& in, T& out) {
    if constexpr (std::is_signed_v<T>)
      out = static_cast<T>(
          in.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name));
    else
      out = static_cast<T>(in.read_unsigned(std::numeric_limits<T>::max(), name));
  }
  static void encode(T v, std::string& out) {
    if constexpr (std::is_signed_v<T>)
      detail::encode_signed(v, out);
    else
      detail::encode_unsigned(v, out);
  }
};

// The unsigned machine word ("usize"): std::size_t is the same C++ type as std::uint64_t here, so
// a member that is a usize names this codec: field("limit", &R::limit, with<Usize>).
struct Usize {
  using type = std::size_t;
  static void decode(const Value& v, std::size_t& out) {
    out = detail::decode_unsigned(v, SIZE_MAX, "usize");
  }
  static void decode(TextDecoder& in, std::size_t& out) {
    out = in.read_unsigned(SIZE_MAX, "usize");
  }
  static void encode(std::size_t v, std::string& out) { detail::encode_unsigned(v, out); }
  static void shape(ShapeVisitor& v) { v.number(); }
};

template <>
struct Codec<double> {
  static void decode(const Value& v, double& out) { out = detail::decode_double(v, "f64"); }
  static void decode(TextDecoder& in, double& out) { out = in.read_double("f64"); }
  static void encode(double v, std::string& out) { detail::encode_double(v, out); }
};

template <>
struct Codec<float> {
  static void decode(const Value& v, float& out) { out = detail::decode_float(v, "f32"); }
  static void decode(TextDecoder& in, float& out) { out = in.read_float("f32"); }
  static void encode(float v, std::string& out) { detail::encode_float(v, out); }
};

// Any JSON value, null included; never fails.
template <>
struct Codec<Value> {
  static void decode(const Value& v, Value& out) { out = v; }
  static void decode(TextDecoder& in, Value& out) { out = in.read_value(); }
  static void encode(const Value& v, std::string& out) { detail::encode_value(v, out); }
};

// std::optional<T>: null is none.
template <class T, class C = Codec<T>>
struct OptionalCodec {
  using type = std::optional<typename std::remove_cv_t<T>>;
  static void decode(const Value& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    out.emplace();
    C::decode(v, *out);
  }
  static void decode(TextDecoder& in, std::optional<T>& out) {
    if (in.take_null()) {
      out.reset();
      return;
    }
    out.emplace();
    C::decode(in, *out);
  }
  static void encode(const std::optional<T>& v, std::string& out) {
    if (v)
      C::encode(*v, out);
    else
      out.append("null");
  }
  static void shape(ShapeVisitor& v) { v.nullable(&detail::codec_shape<T, C>); }
};
template <class T>
struct Codec<std::optional<T>> : OptionalCodec<T> {};

// std::vector<T>: "a sequence".
template <class T, class C = Codec<T>>
struct SeqCodec {
  // Elements are decoded in place at the end; std::vector<bool> has no element references.
  static void decode(const Value& v, std::vector<T>& out) requires std::is_same_v<T, bool> {
    if (!v.is_array()) detail::invalid_type(v, "a sequence");
    out.clear();
    for (const Value& e : v.as_array()) {
      bool b = false;
      C::decode(e, b);
      out.push_back(b);
    }
  }
  static void decode(const Value& v, std::vector<T>& out) requires(!std::is_same_v<T, bool>) {
    if (!v.is_array()) detail::invalid_type(v, "a sequence");
    const ArrayRef a = v.as_array();
    if constexpr (std::is_same_v<T, std::uint8_t> && std::is_same_v<C, Codec<std::uint8_t>>) {
      // File bytes: the reader kept an array of integers 0..255 as bytes already.
      if (a.is_bytes()) {
        out.assign(a.bytes().begin(), a.bytes().end());
        return;
      }
    }
    out.clear();
    out.reserve(a.size());
    for (const Value& e : a) C::decode(e, out.emplace_back());
  }
  static void decode(TextDecoder& in, std::vector<T>& out) {
    out.clear();
    in.read_seq("a sequence", [&out](TextDecoder& d) {
      if constexpr (std::is_same_v<T, bool>) {
        bool b = false;
        C::decode(d, b);
        out.push_back(b);
      } else {
        C::decode(d, out.emplace_back());
      }
    });
  }
  static void encode(const std::vector<T>& v, std::string& out) {
    out.push_back('[');
    bool first = true;
    for (const T& e : v) {
      if (!first) out.push_back(',');
      first = false;
      C::encode(e, out);
    }
    out.push_back(']');
  }
  static void shape(ShapeVisitor& v) { v.array(&detail::codec_shape<T, C>); }
};
template <class T>
struct Codec<std::vector<T>> : SeqCodec<T> {};

// std::map<std::string, T>: "a map"; a repeated key keeps its last value, and every value given
// is decoded, on both paths.
template <class T>
struct Codec<std::map<std::string, T>> {
  static void decode(const Value& v, std::map<std::string, T>& out) {
    if (!v.is_object()) detail::invalid_type(v, "a map");
    out.clear();
    detail::for_each_member(v, [&out](StringRef key, const Value& e) {
      T x{};
      Codec<T>::decode(e, x);
      out.insert_or_assign(std::string(key), std::move(x));
    });
  }
  static void decode(TextDecoder& in, std::map<std::string, T>& out) {
    out.clear();
    in.read_map("a map", [&out](TextDecoder& d, std::string& key) {
      T x{};
      Codec<T>::decode(d, x);
      out.insert_or_assign(std::move(key), std::move(x));
    });
  }
  static void encode(const std::map<std::string, T>& v, std::string& out) {
    out.push_back('{');
    bool first = true;
    for (const auto& [k, e] : v) {
      if (!first) out.push_back(',');
      first = false;
      detail::encode_string(k, out);
      out.push_back(':');
      Codec<T>::encode(e, out);
    }
    out.push_back('}');
  }
};

// ---------------------------------------------------------------------------------------------
// Records: type-erased field tables run by the engine in codec.cpp.

struct FieldDesc;

// What the engine does with one member type, behind plain function pointers.
struct FieldOps {
  void (*decode_value)(const Value&, void* member);
  void (*decode_text)(TextDecoder&, void* member);
  void (*encode)(const void* member, std::string& out);
  // std::optional members: an absent key makes the member none instead of a missing field.
  void (*set_none)(void* member);
  ShapeFn shape;
};

enum class Presence : std::uint8_t { Required, Defaulted };

struct FieldDesc {
  std::string_view key;
  std::string_view alias;  // empty: none
  std::size_t offset = 0;
  const FieldOps* ops = nullptr;
  Presence presence = Presence::Required;
  bool (*skip)(const FieldDesc&, const void* member) = nullptr;  // write rule; nullptr: always
  bool skips_none = false;  // the write rule is skip_if_none: a value written is never null
  void (*pred)() = nullptr;  // custom predicate of skip_if
  std::string prefix;                                            // "\"key\":" as written
};

struct RecordDesc {
  std::string expecting;        // "struct Name" / "struct variant E::V"
  std::string expecting_array;  // "... with N elements"
  std::vector<FieldDesc> fields;
};

namespace detail {
void decode_record(const RecordDesc& d, const Value& v, void* out);
void decode_record(const RecordDesc& d, TextDecoder& in, void* out);
void encode_record(const RecordDesc& d, const void* in, std::string& out);
// Writes the members only (no braces); `first` tells whether a comma is due before the first.
void encode_fields(const RecordDesc& d, const void* in, std::string& out, bool first);
void finish_record(RecordDesc& d, std::string expecting);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class C, class = void>
struct has_text_decode : std::false_type {};
template <class C>
struct has_text_decode<C, std::void_t<decltype(C::decode(std::declval<TextDecoder&>(),
                                                         std::declval<typename C::type&>()))>>
    : std::true_type {};

template <class M, class C>
void text_decode_via(TextDecoder& in, M& out) {
  if constexpr (has_text_decode<C>::value) {
    C::decode(in, out);
  } else {
    Value v = in.read_value();
    C::decode(v, out);
  }
}

// The codec type for a member M when `with<C>` names a codec of M, std::optional<X> or vector<X>.
template <class M, class C>
struct adapt_codec;
template <class M, class C>
requires std::is_same_v<M, typename C::type>
struct adapt_codec<M, C> {
  struct type {
    static void decode(const Value& v, M& o) { C::decode(v, o); }
    static void decode(TextDecoder& in, M& o) { text_decode_via<M, C>(in, o); }
    static void encode(const M& v, std::string& out) { C::encode(v, out); }
    static void shape(ShapeVisitor& v) { codec_shape<M, C>(v); }
  };
};
template <class X, class C>
requires(
    !std::is_same_v<std::optional<X>, typename C::type>) struct adapt_codec<std::optional<X>, C> {
  using type = OptionalCodec<X, typename adapt_codec<X, C>::type>;
};
template <class X, class C>
requires(!std::is_same_v<std::vector<X>, typename C::type>) struct adapt_codec<std::vector<X>, C> {
  using type = SeqCodec<X, typename adapt_codec<X, C>::type>;
};

template <class M, class C>
struct OpsFor {
  static void dv(const Value& v, void* m) { C::decode(v, *static_cast<M*>(m)); }
  static void dt(TextDecoder& in, void* m) { C::decode(in, *static_cast<M*>(m)); }
  static void en(const void* m, std::string& out) { C::encode(*static_cast<const M*>(m), out); }
  static void none(void* m) {
    if constexpr (is_optional<M>::value) static_cast<M*>(m)->reset();
  }
  static constexpr FieldOps ops{&dv, &dt, &en, is_optional<M>::value ? &none : nullptr,
                                &codec_shape<M, C>};
};

template <class M>
bool skip_none(const FieldDesc&, const void* m) {
  return !static_cast<const M*>(m)->has_value();
}
inline bool skip_false(const FieldDesc&, const void* m) { return !*static_cast<const bool*>(m); }
template <class M>
bool skip_empty(const FieldDesc&, const void* m) {
  return static_cast<const M*>(m)->empty();
}
template <class M>
bool skip_custom(const FieldDesc& f, const void* m) {
  return reinterpret_cast<bool (*)(const M&)>(f.pred)(*static_cast<const M*>(m));
}

template <class R, class M>
std::size_t offset_of(M R::*member) {
  // The address of a member inside storage that is never constructed: no constructor runs.
  union Probe {
    char c;
    R r;
    Probe() : c(0) {}
    ~Probe() {}
  };
  static Probe probe;
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(probe.r.*member)) -
                                  reinterpret_cast<const char*>(&probe.r));
}
}  // namespace detail

template <class C>
struct WithCodec {};
// Names a hand-written codec for a field: field("data", &R::data, with<MyCodec>).
template <class C>
inline constexpr WithCodec<C> with{};

// One entry of a field table; converts into a FieldDesc.
template <class R, class M>
struct Field {
  FieldDesc d;

  Field alias(std::string_view key2) && {
    d.alias = key2;
    return std::move(*this);
  }
  Field skip_if_none() && {
    static_assert(detail::is_optional<M>::value, "skip_if_none needs an std::optional member");
    d.skip = &detail::skip_none<M>;
    d.skips_none = true;
    return std::move(*this);
  }
  Field skip_if_false() && {
    static_assert(std::is_same_v<M, bool>, "skip_if_false needs a bool member");
    d.skip = &detail::skip_false;
    return std::move(*this);
  }
  Field skip_if_empty() && {
    d.skip = &detail::skip_empty<M>;
    return std::move(*this);
  }
  Field skip_if(bool (*pred)(const M&)) && {
    d.pred = reinterpret_cast<void (*)()>(pred);
    d.skip = &detail::skip_custom<M>;
    return std::move(*this);
  }
};

namespace dsl {
template <class R, class M, class C = Codec<M>>
Field<R, M> make_field(std::string_view key, M R::*member, Presence presence) {
  Field<R, M> f;
  f.d.key = key;
  f.d.offset = detail::offset_of(member);
  f.d.ops = &detail::OpsFor<M, C>::ops;
  f.d.presence = presence;
  return f;
}

template <class R, class M>
Field<R, M> field(std::string_view key, M R::*member) {
  return make_field(key, member, Presence::Required);
}
template <class R, class M, class C>
Field<R, M> field(std::string_view key, M R::*member, WithCodec<C>) {
  return make_field<R, M, typename detail::adapt_codec<M, C>::type>(key, member,
                                                                    Presence::Required);
}
template <class R, class M>
Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return make_field(key, member, Presence::Required);
}
template <class R, class M, class C>
Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member,
                                    WithCodec<C>) {
  using O = std::optional<M>;
  return make_field<R, O, typename detail::adapt_codec<O, C>::type>(key, member,
                                                                    Presence::Required);
}
template <class R, class M>
Field<R, M> defaulted(std::string_view key, M R::*member) {
  return make_field(key, member, Presence::Defaulted);
}
template <class R, class M, class C>
Field<R, M> defaulted(std::string_view key, M R::*member, WithCodec<C>) {
  return make_field<R, M, typename detail::adapt_codec<M, C>::type>(key, member,
                                                                    Presence::Defaulted);
}
using ::tallow::json::with;
}  // namespace dsl

template <class R, class... Ms>
RecordDesc make_record(std::string_view expecting, Field<R, Ms>&&... fields) {
  RecordDesc d;
  d.fields.reserve(sizeof...(Ms));
  (d.fields.push_back(std::move(fields.d)), ...);
  detail::finish_record(d, std::string(expecting));
  return d;
}

// ---------------------------------------------------------------------------------------------
// Unit-variant enumerations (externally tagged).

struct EnumDesc {
  std::vector<std::string_view> names;  // declaration order
  std::vector<std::int64_t> values;     // the C++ enumerators, same order
  std::string choices;                  // for the unknown-variant error
};

namespace detail {
std::size_t decode_enum(const EnumDesc& d, const Value& v);
std::size_t decode_enum(const EnumDesc& d, TextDecoder& in);
void encode_enum(const EnumDesc& d, std::int64_t value, std::string& out);
std::string choices_text(const std::vector<std::string_view>& names);
}  // namespace detail

template <class E>
EnumDesc make_enum(std::initializer_list<std::pair<E, std::string_view>> entries) {
  EnumDesc d;
  for (const auto& [e, name] : entries) {
    d.values.push_back(static_cast<std::int64_t>(e));
    d.names.push_back(name);
  }
  d.choices = detail::choices_text(d.names);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Enumerations of struct variants, over an std::variant (or a class derived from one).

struct VariantAlt {
  std::string_view name;  // JSON name
  bool unit = false;
  RecordDesc record;                               // "struct variant Enum::Variant"
  void* (*emplace)(void* self) = nullptr;          // makes this the held alternative; returns it
  const void* (*get)(const void* self) = nullptr;  // the alternative when held, else nullptr
};

struct VariantsDesc {
  std::string enum_name;
  std::string tag;               // empty: externally tagged
  std::string tagged_expecting;  // "internally tagged enum Enum"
  std::vector<VariantAlt> alts;
  std::vector<std::string_view> names;
  std::string choices;
};

template <class Alt>
struct VariantEntry {
  std::string_view name;
  std::string_view shown;
  bool unit;
  std::vector<FieldDesc> fields;
};

namespace dsl {
template <class Alt, class... Ms>
VariantEntry<Alt> struct_variant(std::string_view name, std::string_view shown,
                                 Field<Alt, Ms>&&... fields) {
  VariantEntry<Alt> s{name, shown, false, {}};
  (s.fields.push_back(std::move(fields.d)), ...);
  return s;
}
template <class Alt>
VariantEntry<Alt> unit_variant(std::string_view name, std::string_view shown) {
  return VariantEntry<Alt>{name, shown, true, {}};
}
}  // namespace dsl

namespace detail {
void decode_variants(const VariantsDesc& d, const Value& v, void* out);
void decode_variants(const VariantsDesc& d, TextDecoder& in, void* out);
void encode_variants(const VariantsDesc& d, const void* in, std::string& out);
void finish_variants(VariantsDesc& d);

template <class... A>
const std::variant<A...>& as_std_variant(const std::variant<A...>& v) {
  return v;
}
template <class... A>
std::variant<A...>& as_std_variant(std::variant<A...>& v) {
  return v;
}
}  // namespace detail

template <class V, class... Alts>
VariantsDesc make_variants(std::string_view enum_name, std::string_view tag,
                           VariantEntry<Alts>&&... entries) {
  VariantsDesc d;
  d.enum_name = std::string(enum_name);
  d.tag = std::string(tag);
  auto add = [&d]<class Alt>(VariantEntry<Alt>&& s) {
    VariantAlt a;
    a.name = s.name;
    a.unit = s.unit;
    a.record.fields = std::move(s.fields);
    detail::finish_record(a.record, "struct variant " + d.enum_name + "::" + std::string(s.shown));
    a.emplace = [](void* self) -> void* {
      return &detail::as_std_variant(*static_cast<V*>(self)).template emplace<Alt>();
    };
    a.get = [](const void* self) -> const void* {
      return std::get_if<Alt>(&detail::as_std_variant(*static_cast<const V*>(self)));
    };
    d.alts.push_back(std::move(a));
  };
  (add(std::move(entries)), ...);
  detail::finish_variants(d);
  return d;
}

// ---------------------------------------------------------------------------------------------
// Hooks found by argument-dependent lookup, and the codecs that use them.

void tallow_json_record() = delete;
void tallow_json_enum() = delete;
void tallow_json_variants() = delete;

template <class T>
concept JsonRecord = requires {
  tallow_json_record(static_cast<const T*>(nullptr));
};
template <class T>
concept JsonEnum = requires {
  tallow_json_enum(static_cast<const T*>(nullptr));
};
template <class T>
concept JsonVariants = requires {
  tallow_json_variants(static_cast<const T*>(nullptr));
};

template <JsonRecord T>
struct Codec<T> {
  static const RecordDesc& desc() { return tallow_json_record(static_cast<const T*>(nullptr)); }
  static void decode(const Value& v, T& out) { detail::decode_record(desc(), v, &out); }
  static void decode(TextDecoder& in, T& out) { detail::decode_record(desc(), in, &out); }
  static void encode(const T& v, std::string& out) { detail::encode_record(desc(), &v, out); }
};

template <JsonEnum T>
struct Codec<T> {
  static const EnumDesc& desc() { return tallow_json_enum(static_cast<const T*>(nullptr)); }
  static void decode(const Value& v, T& out) {
    out = static_cast<T>(desc().values[detail::decode_enum(desc(), v)]);
  }
  static void decode(TextDecoder& in, T& out) {
    out = static_cast<T>(desc().values[detail::decode_enum(desc(), in)]);
  }
  static void encode(const T& v, std::string& out) {
    detail::encode_enum(desc(), static_cast<std::int64_t>(v), out);
  }
};

template <JsonVariants T>
struct Codec<T> {
  static const VariantsDesc& desc() { return tallow_json_variants(static_cast<const T*>(nullptr)); }
  static void decode(const Value& v, T& out) { detail::decode_variants(desc(), v, &out); }
  static void decode(TextDecoder& in, T& out) { detail::decode_variants(desc(), in, &out); }
  static void encode(const T& v, std::string& out) { detail::encode_variants(desc(), &v, out); }
};

// ---------------------------------------------------------------------------------------------
// Shapes (json/shape.h).

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

// The shape of T as its own codec reads it. A type with a hand-written codec describes itself
// with a `static void shape(ShapeVisitor&)` in that codec; without one it is any value.
template <class T>
void shape_of(ShapeVisitor& v) {
  if constexpr (std::is_same_v<T, std::string>)
    v.string();
  else if constexpr (std::is_same_v<T, bool>)
    v.boolean();
  else if constexpr (std::is_arithmetic_v<T>)
    v.number();
  else if constexpr (detail::is_optional<T>::value)
    v.nullable(&shape_of<typename T::value_type>);
  else if constexpr (detail::is_vector<T>::value)
    v.array(&shape_of<typename T::value_type>);
  else if constexpr (detail::is_string_map<T>::value)
    v.map(&shape_of<typename T::mapped_type>);
  else if constexpr (JsonRecord<T>)
    v.record(Codec<T>::desc());
  else if constexpr (JsonEnum<T>)
    v.enumeration(Codec<T>::desc());
  else if constexpr (JsonVariants<T>)
    v.variants(Codec<T>::desc());
  else if constexpr (requires { Codec<T>::shape(v); })
    Codec<T>::shape(v);
  else
    v.any();
}

namespace detail {
template <class M, class C>
void codec_shape(ShapeVisitor& v) {
  if constexpr (std::is_same_v<C, Codec<M>>)
    shape_of<M>(v);
  else if constexpr (requires { C::shape(v); })
    C::shape(v);
  else
    v.any();
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Entry points.

template <class T>
T from_value(const Value& v) {
  T out{};
  Codec<T>::decode(v, out);
  return out;
}

template <class T>
T from_text(std::string_view text) {
  TextDecoder in(text);
  T out{};
  Codec<T>::decode(in, out);
  in.finish();
  return out;
}

template <class T>
void encode(const T& v, std::string& out) {
  Codec<T>::encode(v, out);
}

template <class T>
std::string to_text(const T& v) {
  std::string out;
  out.reserve(128);
  Codec<T>::encode(v, out);
  return out;
}

}  // namespace tallow::json

// ---------------------------------------------------------------------------------------------
// Declaration macros. Use them at namespace scope, in the namespace of the type.

#define TALLOW_JSON_DECLARE_RECORD(Type) \
  const ::tallow::json::RecordDesc& tallow_json_record(const Type*)
#define TALLOW_JSON_DECLARE_ENUM(Type) const ::tallow::json::EnumDesc& tallow_json_enum(const Type*)
#define TALLOW_JSON_DECLARE_VARIANTS(Type) \
  const ::tallow::json::VariantsDesc& tallow_json_variants(const Type*)

#define TALLOW_JSON_DEFINE_RECORD(Type, Name, ...)                                    \
  const ::tallow::json::RecordDesc& tallow_json_record(const Type*) {                 \
    using namespace ::tallow::json::dsl;                                              \
    static const ::tallow::json::RecordDesc desc =                                    \
        ::tallow::json::make_record<Type>("struct " Name __VA_OPT__(, ) __VA_ARGS__); \
    return desc;                                                                      \
  }
#define TALLOW_JSON_DEFINE_ENUM(Type, ...)                                                       \
  const ::tallow::json::EnumDesc& tallow_json_enum(const Type*) {                                \
    static const ::tallow::json::EnumDesc desc = ::tallow::json::make_enum<Type>({__VA_ARGS__}); \
    return desc;                                                                                 \
  }
#define TALLOW_JSON_DEFINE_VARIANTS(Type, Name, ...)                      \
  const ::tallow::json::VariantsDesc& tallow_json_variants(const Type*) { \
    using namespace ::tallow::json::dsl;                                  \
    static const ::tallow::json::VariantsDesc desc =                      \
        ::tallow::json::make_variants<Type>(Name, "", __VA_ARGS__);       \
    return desc;                                                          \
  }
#define TALLOW_JSON_DEFINE_TAGGED(Type, Name, Tag, ...)                   \
  const ::tallow::json::VariantsDesc& tallow_json_variants(const Type*) { \
    using namespace ::tallow::json::dsl;                                  \
    static const ::tallow::json::VariantsDesc desc =                      \
        ::tallow::json::make_variants<Type>(Name, Tag, __VA_ARGS__);      \
    return desc;                                                          \
  }

// Inline forms, for a header or a single .cpp.
#define TALLOW_JSON_RECORD(Type, Name, ...) \
  [[maybe_unused]] inline TALLOW_JSON_DEFINE_RECORD(Type, Name __VA_OPT__(, ) __VA_ARGS__)
#define TALLOW_JSON_ENUM(Type, ...) \
  [[maybe_unused]] inline TALLOW_JSON_DEFINE_ENUM(Type, __VA_ARGS__)
#define TALLOW_JSON_VARIANTS(Type, Name, ...) \
  [[maybe_unused]] inline TALLOW_JSON_DEFINE_VARIANTS(Type, Name, __VA_ARGS__)
#define TALLOW_JSON_TAGGED(Type, Name, Tag, ...) \
  [[maybe_unused]] inline TALLOW_JSON_DEFINE_TAGGED(Type, Name, Tag, __VA_ARGS__)
