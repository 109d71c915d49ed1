/*
 * Exercises a JSON codec driven by declarations: each demo type lists its keys once, and that list
 * serves decoding from a parsed value tree, decoding straight from text, and encoding. The demo
 * types isolate the rules for presence, numbers, enums and tagged variants. `value_error` and
 * `text_error` send one input down each path and return the error text, so the tests can pin where
 * the two paths agree and where they differ. The clearest difference is position: text errors
 * usually end in a line and column, value errors do not.
 */
#include "json/codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/hash.h"
#include "json/reader.h"

namespace demo {

using tallow::json::Value;

// Mixes the ways a member may be absent: `workspace_id` and `page` are required, `amount_min` and
// `query` become none, and `type` and `visible` fall back to the initialisers given here.
struct FilterRequest {
  std::string workspace_id;
  std::optional<double> amount_min;
  std::optional<std::string> query;
  std::string type = "personal";
  std::optional<bool> visible = true;
  std::uint32_t page = 0;
};
// The order of this list matters: it decides which missing key is named first. `kind` is a second
// spelling read into `type`; errors still use the main name.
TALLOW_JSON_RECORD(FilterRequest, "FilterRequest",
                   field("workspaceId", &FilterRequest::workspace_id),
                   optional("amountMin", &FilterRequest::amount_min),
                   optional("query", &FilterRequest::query),
                   defaulted("type", &FilterRequest::type).alias("kind"),
                   defaulted("visible", &FilterRequest::visible),
                   field("page", &FilterRequest::page))

struct Pair {
  std::string a;
  std::int64_t b = 0;
};
// Both keys are required, and `b` stays required although the member has an initialiser: only
// `defaulted` makes use of that.
TALLOW_JSON_RECORD(Pair, "Pair", field("a", &Pair::a), field("b", &Pair::b))

struct Cased {
  std::int64_t lower = 0;
  std::int64_t upper = 0;
};
// Upper starts with a capital, so in byte order it sorts before lower although it is declared
// after it. That lets a test tell sorted visiting from declared order.
TALLOW_JSON_RECORD(Cased, "Cased", field("lower", &Cased::lower), field("Upper", &Cased::upper))

struct Nums {
  std::int64_t i = 0;
  std::uint32_t u = 0;
  double f = 0;
  float g = 0;
  std::int32_t i32 = 0;
  std::uint8_t u8 = 0;
  std::size_t us = 0;
  std::uint64_t u64 = 0;
};
// One member for each number type, all defaulted so a case can give just the one it tests. `us`
// names its codec because `std::size_t` can be the same C++ type as a fixed-width integer, and the
// error text could not say usize from the type alone.
TALLOW_JSON_RECORD(Nums, "Nums", defaulted("i", &Nums::i), defaulted("u", &Nums::u),
                   defaulted("f", &Nums::f), defaulted("g", &Nums::g), defaulted("i32", &Nums::i32),
                   defaulted("u8", &Nums::u8),
                   defaulted("us", &Nums::us, with<tallow::json::Usize>),
                   defaulted("u64", &Nums::u64))

// Elements 0, 2 and 5 may be left off at the end of the array form.
struct SaveParams {
  std::optional<std::string> library_id;
  std::string name;
  std::optional<std::string> description;
  std::string source_workspace_id;
  std::string source_folder_resource_id;
  std::optional<std::string> metadata_json;
};
// The quoted name is the one that appears in errors, so they say SaveDirectoryTemplateParams and
// not the C++ name. The order of the fields is also the order of the array form.
TALLOW_JSON_RECORD(SaveParams, "SaveDirectoryTemplateParams",
                   defaulted("libraryId", &SaveParams::library_id),
                   field("name", &SaveParams::name),
                   defaulted("description", &SaveParams::description),
                   field("sourceWorkspaceId", &SaveParams::source_workspace_id),
                   field("sourceFolderResourceId", &SaveParams::source_folder_resource_id),
                   defaulted("metadataJson", &SaveParams::metadata_json))

enum class FilterTemplate {
  ByType,
  ByDate,
  ByParty,
  BySubject,
  Composite,
  FullText,
  Similar,
  ByRecent
};
TALLOW_JSON_ENUM(FilterTemplate, {FilterTemplate::ByType, "by_type"},
                 {FilterTemplate::ByDate, "by_date"}, {FilterTemplate::ByParty, "by_party"},
                 {FilterTemplate::BySubject, "by_subject"},
                 {FilterTemplate::Composite, "composite"}, {FilterTemplate::FullText, "full_text"},
                 {FilterTemplate::Similar, "similar"}, {FilterTemplate::ByRecent, "by_recent"})

enum class Two { A, B };
// Enums with two names and with one name exist because the "expected" part of the error is worded
// differently from that of a longer list.
TALLOW_JSON_ENUM(Two, {Two::A, "a"}, {Two::B, "b"})
enum class One { X };
TALLOW_JSON_ENUM(One, {One::X, "x"})

struct Inner {
  std::string k;
};
TALLOW_JSON_RECORD(Inner, "Inner", field("k", &Inner::k))

struct Outer {
  Inner inner;
  std::vector<Inner> list;
  std::map<std::string, std::int32_t> counts;
  FilterTemplate tmpl = FilterTemplate::ByType;
  Value extra;
};
// Everything but `extra` is defaulted, so a test gives `extra` and the one member it is about.
// `extra` takes any JSON value.
TALLOW_JSON_RECORD(Outer, "Outer", defaulted("inner", &Outer::inner),
                   defaulted("list", &Outer::list), defaulted("counts", &Outer::counts),
                   defaulted("tmpl", &Outer::tmpl), field("extra", &Outer::extra))

struct Reply {
  std::string id;
  std::optional<std::string> note;
  std::optional<std::string> tag;
  bool flag = false;
  std::vector<std::int64_t> items;
  double score = 0;
  Value extra;
  std::map<std::string, std::int64_t> counts;
  std::vector<std::uint8_t> bytes;
  std::int32_t level = 0;
};
// Covers the rules for leaving a member out when writing. `note` has no such rule and is written
// as null when unset, while `tag`, `flag`, the lists and the map vanish when none, false or empty.
// The unary plus turns the lambda into a plain function pointer; `level` is left out only when
// negative, so 0 is written.
TALLOW_JSON_RECORD(Reply, "Reply", field("id", &Reply::id), optional("note", &Reply::note),
                   optional("tag", &Reply::tag).skip_if_none(),
                   field("flag", &Reply::flag).skip_if_false(),
                   field("items", &Reply::items).skip_if_empty(), field("score", &Reply::score),
                   field("extra", &Reply::extra), field("counts", &Reply::counts).skip_if_empty(),
                   field("bytes", &Reply::bytes).skip_if_empty(),
                   field("level", &Reply::level).skip_if(+[](const std::int32_t& v) {
                     return v < 0;
                   }))

struct Raw {
  std::string id;
  std::vector<std::uint8_t> bytes;
};
// With no codec named, a byte vector is read and written as a list of integers; `Blob` below does
// the same job with a hex string.
TALLOW_JSON_RECORD(Raw, "Raw", field("id", &Raw::id), field("bytes", &Raw::bytes))

// Internally tagged by "state".
struct NotInstalled {};
struct Installed {
  std::string bin_path;
  std::uint64_t bytes = 0;
  std::optional<std::string> version_label;
  std::string installed_at;
};
struct Failed {
  std::string error;
  std::string failed_at;
};
// Deriving from the variant gives the state a type of its own for the declaration to attach to,
// and the inherited constructors let any alternative convert to it. `Node` and `Shape` are built
// the same way.
struct FfmpegInstallState : std::variant<NotInstalled, Installed, Failed> {
  using variant::variant;
};
// The tag key is named once for the whole type, and each alternative gives the tag's value and the
// name used in errors. The members of an alternative sit beside the tag in the same object.
TALLOW_JSON_TAGGED(
    FfmpegInstallState, "FfmpegInstallState", "state",
    unit_variant<NotInstalled>("not_installed", "NotInstalled"),
    struct_variant<Installed>("installed", "Installed", field("bin_path", &Installed::bin_path),
                              field("bytes", &Installed::bytes),
                              optional("version_label", &Installed::version_label).skip_if_none(),
                              field("installed_at", &Installed::installed_at)),
    struct_variant<Failed>("failed", "Failed", field("error", &Failed::error),
                           field("failed_at", &Failed::failed_at)))

// Internally tagged by "type", recursive, inside a record.
struct Node;
// `Node` is only declared at this point. A `std::vector` may be a member with an incomplete
// element type as long as the type is completed before the vector is used, which is what allows
// the recursion.
struct Folder {
  std::string name;
  std::vector<Node> children;
};
struct FileRef {
  std::string name;
  std::string template_id;
};
struct Node : std::variant<Folder, FileRef> {
  using variant::variant;
};
TALLOW_JSON_TAGGED(Node, "DirectoryTemplateNode", "type",
                   struct_variant<Folder>("folder", "Folder", field("name", &Folder::name),
                                          field("children", &Folder::children)),
                   struct_variant<FileRef>("file_template_ref", "FileTemplateRef",
                                           field("name", &FileRef::name),
                                           field("templateId", &FileRef::template_id)))
struct Structure {
  std::string root_name;
  std::vector<Node> nodes;
};
TALLOW_JSON_RECORD(Structure, "DirectoryTemplateStructure",
                   field("rootName", &Structure::root_name), field("nodes", &Structure::nodes))

// Externally tagged struct variants.
struct Circle {
  double r = 0;
};
struct Empty {};
struct Shape : std::variant<Circle, Empty> {
  using variant::variant;
};
// Here the variant's name is the single key around its members, as in {"circle":{"r":1.5}}, and a
// variant without members is written as a bare string.
TALLOW_JSON_VARIANTS(Shape, "Shape",
                     struct_variant<Circle>("circle", "Circle", field("r", &Circle::r)),
                     unit_variant<Empty>("empty", "Empty"))

// A hand-written codec: bytes as a hex string.
struct Hex {
  using type = std::vector<std::uint8_t>;
  // Reads two digits at a time: 00ff10 gives 0, 255, 16. The output is cleared first, so earlier
  // contents do not leak into the result. The type error carries no position, since a codec sees
  // only the value.
  static void decode(const Value& v, type& out) {
    if (!v.is_string()) tallow::json::detail::invalid_type(v, "a hex string");
    out.clear();
    const std::string& s = v.as_string();
    for (std::size_t i = 0; i + 1 < s.size(); i += 2)
      out.push_back(static_cast<std::uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  // Adds the quotes itself and appends to `out`. Hex digits never need escaping, so the text goes
  // in as it is.
  static void encode(const type& v, std::string& out) {
    out.push_back('"');
    out += tallow::base::to_hex(v);
    out.push_back('"');
  }
};
struct Blob {
  std::vector<std::uint8_t> data;
  std::optional<std::vector<std::uint8_t>> more;
};
// The codec handles the byte vector; the optional around `more` is dealt with outside it, so null
// never reaches `Hex`.
TALLOW_JSON_RECORD(Blob, "Blob", field("data", &Blob::data, with<Hex>),
                   optional("more", &Blob::more, with<Hex>))

}  // namespace demo

namespace tallow::json {
namespace {

using namespace demo;

// `parse` runs outside the try block, so input that is not valid JSON fails the test instead of
// being returned as a decoding error.
template <class T>
std::string value_error(std::string_view text) {
  Value v = parse(text);
  try {
    from_value<T>(v);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "(decoded)";
}

// Decodes in one step from the text, so syntax errors such as a trailing comma come back through
// here as well, in the same error type.
template <class T>
std::string text_error(std::string_view text) {
  try {
    from_text<T>(text);
  } catch (const DecodeError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(Codec, ObjectFormOnBothPaths) {
  const char* text =
      R"({"workspaceId":"w","amountMin":3,"page":2,"extraKey":{"x":[1,{"y":null}]}})";
  // Runs the same checks on both results. The input also shows that the integer 3 is accepted for
  // a double, and that an unknown key is ignored however deeply its value nests.
  for (const FilterRequest& r :
       {from_value<FilterRequest>(parse(text)), from_text<FilterRequest>(text)}) {
    EXPECT_EQ(r.workspace_id, "w");
    EXPECT_EQ(r.amount_min, 3.0);
    EXPECT_EQ(r.query, std::nullopt);
    EXPECT_EQ(r.type, "personal");
    EXPECT_EQ(r.visible, true);
    EXPECT_EQ(r.page, 2u);
  }
}

// The value tree keeps a repeated key, so a record refuses it on both paths; a lookup or a walk
// of the tree itself sees the last one.
TEST(Codec, RepeatedKeyRefusedOnBothPaths) {
  const char* text = R"({"a":"x","b":1,"a":"y"})";
  EXPECT_EQ(value_error<Pair>(text), "duplicate field `a`");
  // Column 18 is the closing quote of the second "a": the repeat is refused as soon as its key has
  // been read, before the value.
  EXPECT_EQ(text_error<Pair>(text), "duplicate field `a` at line 1 column 18");
  EXPECT_EQ(parse(text).find("a")->as_string(), "y");
  // In a record nested in a list, and in a large object (ordered in place rather than through a
  // table of positions).
  EXPECT_EQ(value_error<std::vector<Pair>>(R"([{"a":"x","b":1},{"b":1,"b":2,"a":"x"}])"),
            "duplicate field `b`");
  std::string large = "{";
  // Adds 40 unknown keys, which a record ignores; they serve only to make the object large.
  for (int i = 0; i < 40; ++i) large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  large += R"("a":"x","b":1,"a":"z"})";
  EXPECT_EQ(value_error<Pair>(large), "duplicate field `a`");
  EXPECT_EQ(parse(large).find("a")->as_string(), "z");
  // Two key texts of one member count as a repeat on both paths.
  EXPECT_EQ(value_error<FilterRequest>(R"({"workspaceId":"w","page":1,"kind":"a","type":"b"})"),
            "duplicate field `type`");
  // Column 45 is the end of the key kind, but the error names type, the main spelling of the
  // member hit twice.
  EXPECT_EQ(text_error<FilterRequest>(R"({"workspaceId":"w","page":1,"type":"a","kind":"b"})"),
            "duplicate field `type` at line 1 column 45");
  EXPECT_EQ(from_value<FilterRequest>(parse(R"({"workspaceId":"w","page":1,"kind":"a"})")).type,
            "a");
}

TEST(Codec, FirstBadMemberInVisitingOrder) {
  // Value path: byte order of keys; text path: the text's order.
  const char* text = R"({"workspaceId":5,"amountMin":"x","page":1})";
  // Both members are wrong. The value path visits amountMin first because it sorts before
  // workspaceId, while the text path stops at the 5 in column 16.
  EXPECT_EQ(value_error<FilterRequest>(text), "invalid type: string \"x\", expected f64");
  EXPECT_EQ(text_error<FilterRequest>(text),
            "invalid type: integer `5`, expected a string at line 1 column 16");
  // The byte for U (0x55) is below that of l (0x6C), so Upper is visited first and "y" is the
  // value reported.
  EXPECT_EQ(value_error<Cased>(R"({"lower":"x","Upper":"y"})"),
            "invalid type: string \"y\", expected i64");
  // A bad member wins over a missing key; of two missing keys the first declared is named.
  EXPECT_EQ(value_error<FilterRequest>(R"({"amountMin":"x"})"),
            "invalid type: string \"x\", expected f64");
  // Both required keys are missing; `workspaceId` is named because it is declared before `page`.
  EXPECT_EQ(value_error<FilterRequest>("{}"), "missing field `workspaceId`");
  EXPECT_EQ(value_error<FilterRequest>(R"({"workspaceId":"w"})"), "missing field `page`");
  EXPECT_EQ(text_error<Pair>("{}"), "missing field `a` at line 1 column 2");
  EXPECT_EQ(text_error<Pair>("{\"a\":\"x\"\n }"), "missing field `b` at line 2 column 2");
}

TEST(Codec, NullAndAbsentByPresence) {
  EXPECT_EQ(value_error<FilterRequest>(R"({"workspaceId":null,"page":1})"),
            "invalid type: null, expected a string");
  // The position is the last character of null, which fills columns 16 to 19.
  EXPECT_EQ(text_error<FilterRequest>(R"({"workspaceId":null,"page":1})"),
            "invalid type: null, expected a string at line 1 column 19");
  // For optional members an explicit null gives the same none as leaving the key out.
  auto r = from_value<FilterRequest>(
      parse(R"({"workspaceId":"w","amountMin":null,"query":null,"page":1})"));
  EXPECT_FALSE(r.amount_min.has_value());
  EXPECT_FALSE(r.query.has_value());
  // Defaulted but not optional: null is a type error, not the default.
  EXPECT_EQ(value_error<FilterRequest>(R"({"workspaceId":"w","type":null,"page":1})"),
            "invalid type: null, expected a string");
  // Optional and defaulted: absent is the default, null is none.
  EXPECT_EQ(from_text<FilterRequest>(R"({"workspaceId":"w","page":1})").visible, true);
  EXPECT_EQ(from_text<FilterRequest>(R"({"workspaceId":"w","visible":null,"page":1})").visible,
            std::nullopt);
  // Any JSON value: null is a value, absence is a missing key.
  EXPECT_TRUE(from_value<Outer>(parse(R"({"extra":null})")).extra.is_null());
  EXPECT_EQ(value_error<Outer>("{}"), "missing field `extra`");
}

TEST(Codec, NumberTypes) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Two kinds of refusal. A float is the wrong type for an integer even when it is whole, as 3.0
  // is, while an integer outside the range is a wrong value. 9223372036854775808 is one above the
  // i64 maximum and still reads as an integer; 18446744073709551616 is one above the u64 maximum
  // and is read as a float, hence a type error.
  const Case cases[] = {
      {R"({"i":3.0})", "invalid type: floating point `3.0`, expected i64"},
      {R"({"i":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"i":1e16})", "invalid type: floating point `1e16`, expected i64"},
      {R"({"i":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"i":"5"})", "invalid type: string \"5\", expected i64"},
      {R"({"u":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"u":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
      {R"({"u8":256})", "invalid value: integer `256`, expected u8"},
      {R"({"us":-5})", "invalid value: integer `-5`, expected usize"},
      {R"({"u64":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"f":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"g":true})", "invalid type: boolean `true`, expected f32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<Nums>(c.text), c.error) << c.text;
    // The text path adds a position to the same message, so only the first part is compared.
    EXPECT_EQ(text_error<Nums>(c.text).substr(0, std::string(c.error).size()), c.error) << c.text;
  }
  EXPECT_EQ(text_error<Nums>(R"({"u":-1})"),
            "invalid value: integer `-1`, expected u32 at line 1 column 7");
  EXPECT_EQ(text_error<Nums>(R"({"f":"x"})"),
            "invalid type: string \"x\", expected f64 at line 1 column 8");
  // The smallest i64 and the largest u64 must come through exactly, which they would not if
  // integers passed through a double. A plain integer is accepted for a float member.
  auto n = from_text<Nums>(
      R"({"f":3,"g":0.1,"i":-9223372036854775808,"u64":18446744073709551615,"us":7})");
  EXPECT_EQ(n.f, 3.0);
  EXPECT_EQ(n.g, 0.1f);
  EXPECT_EQ(n.i, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(n.u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(n.us, 7u);
  EXPECT_EQ(from_value<Nums>(parse(R"({"f":-3})")).f, -3.0);
  // Read from text, a 32-bit float is rounded once from the decimal value: just above halfway
  // between 1 and the next float is the next float, where a detour through double lands on the
  // halfway point and ties down to 1. Beyond the float range is out of range, as for doubles.
  EXPECT_EQ(from_text<Nums>(R"({"g":1.000000059604644775390625000001})").g, 0x1.000002p+0f);
  // The hexadecimal literal gives the exact double expected, so a reader that rounds to a
  // neighbouring value is caught.
  EXPECT_EQ(from_text<Nums>(R"({"f":13.456e78})").f, 0x1.d0d5486bd1ff7p+262);
  // 1e39 is a fine double but lies above the largest float, about 3.4e38, and is refused rather
  // than turned into infinity.
  EXPECT_EQ(text_error<Nums>(R"({"g":1e39})"), "number out of range at line 1 column 9");
}

TEST(Codec, ArrayForm) {
  // A record may also be given as an array, its elements matched to the fields in declared order.
  Pair p = from_value<Pair>(parse(R"(["x",5])"));
  EXPECT_EQ(p.a, "x");
  EXPECT_EQ(p.b, 5);
  EXPECT_EQ(from_text<Pair>(R"(["x",5])").b, 5);
  // Too few elements report how many there were and how many the record has; too many are worded
  // differently, as the case of length 3 below shows.
  EXPECT_EQ(value_error<Pair>(R"(["x"])"),
            "invalid length 1, expected struct Pair with 2 elements");
  EXPECT_EQ(value_error<Pair>("[]"), "invalid length 0, expected struct Pair with 2 elements");
  EXPECT_EQ(value_error<Pair>(R"(["x",1,2])"),
            "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(text_error<Pair>(R"(["x"])"),
            "invalid length 1, expected struct Pair with 2 elements at line 1 column 5");
  // The text path does not count the surplus. After the second element it expects the closing
  // bracket and stops at the 2 in column 8.
  EXPECT_EQ(text_error<Pair>(R"(["x",1,2])"), "trailing characters at line 1 column 8");
  EXPECT_EQ(text_error<Pair>(R"(["x",1,])"), "trailing comma at line 1 column 8");
  // With one field the message says "1 element", not "1 elements".
  EXPECT_EQ(value_error<Inner>("[]"), "invalid length 0, expected struct Inner with 1 element");
}

TEST(Codec, ArrayFormElementsThatMayBeLeftOff) {
  const char* expecting = "expected struct SaveDirectoryTemplateParams with 6 elements";
  struct Case {
    const char* text;
    int number;  // -1: decodes
  };
  // The number is not always the length of the input. Elements that may be left off are filled in,
  // and the count names the zero-based position of the first required one that is absent: [] skips
  // position 0 and stops at 1, and [null,"n"] skips 2 and stops at 3. With five elements only the
  // last, which may be left off, is missing.
  const Case cases[] = {{"[]", 1},
                        {R"([null])", 1},
                        {R"([null,"n"])", 3},
                        {R"([null,"n",null])", 3},
                        {R"([null,"n",null,"w"])", 4},
                        {R"([null,"n",null,"w","f"])", -1},
                        {R"(["l","n","d","w","f","m"])", -1}};
  for (const auto& c : cases) {
    std::string want = c.number < 0
                           ? "(decoded)"
                           : "invalid length " + std::to_string(c.number) + ", " + expecting;
    EXPECT_EQ(value_error<SaveParams>(c.text), want) << c.text;
  }
  auto s = from_value<SaveParams>(parse(R"(["l","n","d","w","f","m"])"));
  EXPECT_EQ(s.library_id, "l");
  EXPECT_EQ(s.metadata_json, "m");
  // Leaving elements off is allowed, adding some is not: a seventh is refused with the wording for
  // surplus elements.
  EXPECT_EQ(value_error<SaveParams>(R"(["l","n","d","w","f","m",1])"),
            "invalid length 7, expected fewer elements in array");
}

TEST(Codec, WrongKindForRecordNamesTheValue) {
  EXPECT_EQ(value_error<Pair>(R"("abc")"), "invalid type: string \"abc\", expected struct Pair");
  // For a value of the wrong kind the position is its last character: the closing quote in column
  // 5, and below it the 2 of 12 in column 3.
  EXPECT_EQ(text_error<Pair>(R"("abc")"),
            "invalid type: string \"abc\", expected struct Pair at line 1 column 5");
  EXPECT_EQ(value_error<Pair>("null"), "invalid type: null, expected struct Pair");
  EXPECT_EQ(text_error<Pair>(" 12 "),
            "invalid type: integer `12`, expected struct Pair at line 1 column 3");
  // With no input nothing has been read yet, so the column is 0.
  EXPECT_EQ(text_error<Pair>(""), "EOF while parsing a value at line 1 column 0");
  // The quoted text is escaped the way the interface has always shown it.
  Value odd(std::string("a\"b\\c\n\x7f\xcc\x81\xe2\x80\x8b\xc3\xa9\t") + std::string(1, '\0'));
  try {
    from_value<Pair>(odd);
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(),
                 "invalid type: string \"a\\\"b\\\\c\\n\\u{7f}\\u{301}\\u{200b}\xc3\xa9\\t\\0\", "
                 "expected struct Pair");
  }
}

TEST(Codec, NestedErrorsCarryNoPath) {
  // The message names the bad value but not the key it sits under, so the texts for nested and
  // top-level members are the same.
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"inner":{"k":5}})"),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"list":[{"k":"a"},{}]})"), "missing field `k`");
  // Column 31 is the closing brace of the second list element, where its missing key is noticed,
  // not the end of the whole text.
  EXPECT_EQ(text_error<Outer>(R"({"extra":1,"list":[{"k":"a"},{}]})"),
            "missing field `k` at line 1 column 31");
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"list":{}})"),
            "invalid type: map, expected a sequence");
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"counts":[]})"),
            "invalid type: sequence, expected a map");
  // Column 20 is the colon: the bracket in column 21 is looked at but not yet consumed when the
  // mismatch is found.
  EXPECT_EQ(text_error<Outer>(R"({"extra":1,"counts":[]})"),
            "invalid type: sequence, expected a map at line 1 column 20");
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"counts":{"a":1,"b":"x"}})"),
            "invalid type: string \"x\", expected i32");
  // Shows two things at once: the map keeps the later of the two values for b, and an any-value
  // member is written back with its keys sorted.
  auto o = from_text<Outer>(
      R"({"extra":{"z":1,"a":[true]},"counts":{"b":2,"a":1,"b":3},"list":[{"k":"p"}]})");
  EXPECT_EQ(o.counts.at("b"), 3);
  EXPECT_EQ(o.list.at(0).k, "p");
  EXPECT_EQ(to_text(o.extra), R"({"a":[true],"z":1})");
}

TEST(Codec, UnitEnumForms) {
  struct Case {
    const char* text;
    const char* value_error;
    const char* text_error;
  };
  // Each case gives the value path's error and the text path's, because here the wordings differ.
  // The value path judges the whole value, so an object with no key or two keys is a map of the
  // wrong size. The text path goes token by token: for {} it misses the key in column 2, and for
  // two keys it stops after the first null in column 15, where the object should have closed.
  const Case cases[] = {
      {R"("by_date")", "(decoded)", "(decoded)"},
      {R"({"by_date":null})", "(decoded)", "(decoded)"},
      {R"({"by_type":1})", "invalid type: integer `1`, expected unit",
       "invalid type: integer `1`, expected unit at line 1 column 12"},
      {"{}", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 2"},
      {R"({"by_type":null,"by_date":null})", "invalid value: map, expected map with a single key",
       "expected value at line 1 column 15"},
      {"5", "invalid type: integer `5`, expected string or map",
       "expected value at line 1 column 1"},
      {"[]", "invalid type: sequence, expected string or map", "expected value at line 1 column 1"},
      {R"("nope")",
       "unknown variant `nope`, expected one of `by_type`, `by_date`, `by_party`, `by_subject`, "
       "`composite`, "
       "`full_text`, `similar`, `by_recent`",
       "unknown variant `nope`, expected one of `by_type`, `by_date`, `by_party`, `by_subject`, "
       "`composite`, "
       "`full_text`, `similar`, `by_recent` at line 1 column 6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_error<FilterTemplate>(c.text), c.value_error) << c.text;
    EXPECT_EQ(text_error<FilterTemplate>(c.text), c.text_error) << c.text;
  }
  // An enum name may also come as the single key of an object whose value is null; this checks
  // that the right enumerator results, not just that it decodes.
  EXPECT_EQ(from_value<FilterTemplate>(parse(R"({"by_recent":null})")), FilterTemplate::ByRecent);
  EXPECT_EQ(from_text<FilterTemplate>(R"( "similar" )"), FilterTemplate::Similar);
  EXPECT_EQ(value_error<Two>(R"("c")"), "unknown variant `c`, expected `a` or `b`");
  EXPECT_EQ(value_error<One>(R"("c")"), "unknown variant `c`, expected `x`");
  // The key position holds a number, which is reported as a bad variant name in column 2 rather
  // than as a syntax error.
  EXPECT_EQ(text_error<One>(R"({5:null})"),
            "invalid type: integer `5`, expected variant identifier at line 1 column 2");
  EXPECT_EQ(to_text(FilterTemplate::FullText), "\"full_text\"");
  // The first 20 characters end at the comma after the name, so the long list of accepted names is
  // not repeated here.
  EXPECT_EQ(value_error<Outer>(R"({"extra":1,"tmpl":"x"})").substr(0, 20), "unknown variant `x`,");
}

TEST(Codec, InternallyTaggedValuePath) {
  // The tag may stand anywhere among the members. In the next check a variant without members
  // ignores the extra key x.
  auto s = from_value<FfmpegInstallState>(
      parse(R"({"bytes":5,"state":"installed","bin_path":"b","installed_at":"t"})"));
  ASSERT_TRUE(std::holds_alternative<Installed>(s));
  EXPECT_EQ(std::get<Installed>(s).bytes, 5u);
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(
      from_value<FfmpegInstallState>(parse(R"({"state":"not_installed","x":1})"))));
  struct Case {
    const char* text;
    const char* error;
  };
  // The array form puts the tag first and the members after it. The lengths in the errors leave
  // the tag out: ["failed","e"] has length 1 of the 2 expected, and four elements give length 3.
  const Case cases[] = {
      {R"({"bin_path":"b"})", "missing field `state`"},
      {R"({"state":"nope"})",
       "unknown variant `nope`, expected one of `not_installed`, `installed`, `failed`"},
      {R"({"state":5})", "invalid type: integer `5`, expected variant identifier"},
      {"5", "invalid type: integer `5`, expected internally tagged enum FfmpegInstallState"},
      {"null", "invalid type: null, expected internally tagged enum FfmpegInstallState"},
      {R"({"state":"installed"})", "missing field `bin_path`"},
      {R"({"state":"failed","error":1,"failed_at":"t"})",
       "invalid type: integer `1`, expected a string"},
      {R"(["failed","e"])",
       "invalid length 1, expected struct variant FfmpegInstallState::Failed with 2 elements"},
      {R"(["failed","e","t","x"])", "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `state`"},
      {R"(["failed","e","t"])", "(decoded)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<FfmpegInstallState>(c.text), c.error) << c.text;
}

TEST(Codec, InternallyTaggedTextPath) {
  // The tag comes last, so on the text path the earlier members have to be kept until the variant
  // is known.
  auto s = from_text<FfmpegInstallState>(
      R"({"bin_path":"b","bytes":7,"installed_at":"t","state":"installed"})");
  ASSERT_TRUE(std::holds_alternative<Installed>(s));
  EXPECT_EQ(std::get<Installed>(s).bin_path, "b");
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors noticed while the object is still being read do carry a position, such as a repeated
  // tag (column 25, the end of the second key) or an unknown variant (column 12, the end of its
  // name). A missing tag is known only at the closing brace, column 16.
  const Case cases[] = {
      // The buffered members carry no position at the top level.
      {R"({"state":"installed","bytes":5})", "missing field `bin_path`"},
      {R"({"state":"installed","bin_path":1})", "invalid type: integer `1`, expected a string"},
      {R"({"state":"installed","bin_path":"a","bin_path":"b"})", "duplicate field `bin_path`"},
      {R"({"bin_path":"b"})", "missing field `state` at line 1 column 16"},
      {R"({"state":"x"})",
       "unknown variant `x`, expected one of `not_installed`, `installed`, `failed` at line 1 "
       "column 12"},
      {R"({"state":"failed","state":"failed"})", "duplicate field `state` at line 1 column 25"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum FfmpegInstallState at line 1 "
       "column 1"},
      {R"("x")",
       "invalid type: string \"x\", expected internally tagged enum FfmpegInstallState at line 1 "
       "column 3"},
      {R"({"state":"failed","error":"e","failed_at":"t",})", "trailing comma at line 1 column 47"},
      {R"({"state":"failed","error":"e","failed_at":"t"} x)",
       "trailing characters at line 1 column 48"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<FfmpegInstallState>(c.text), c.error) << c.text;

  // Inside a list the error gets the list's position once its end is read.
  EXPECT_EQ(text_error<Structure>(R"({"rootName":"r","nodes":[{"type":"folder","name":"a"}]})"),
            "missing field `children` at line 1 column 54");
  // Both the folder and the file inside it put their tag after other members, so the buffering has
  // to work at each level of the recursion.
  auto st = from_text<Structure>(
      R"({"nodes":[{"name":"a","children":[{"templateId":"t","type":"file_template_ref","name":"f"}],"type":"folder"}],"rootName":"r"})");
  // Asserts rather than expects, because the next lines index into the list.
  ASSERT_EQ(st.nodes.size(), 1u);
  const auto& folder = std::get<Folder>(st.nodes[0]);
  ASSERT_EQ(folder.children.size(), 1u);
  EXPECT_EQ(std::get<FileRef>(folder.children[0]).template_id, "t");
}

TEST(Codec, InternallyTaggedEncoding) {
  // The tag is written first whatever the input order was, followed by the members in declared
  // order; the unset version label is left out.
  EXPECT_EQ(to_text(FfmpegInstallState(NotInstalled{})), R"({"state":"not_installed"})");
  EXPECT_EQ(to_text(FfmpegInstallState(Installed{"/b", 3, std::nullopt, "t"})),
            R"({"state":"installed","bin_path":"/b","bytes":3,"installed_at":"t"})");
  EXPECT_EQ(to_text(FfmpegInstallState(Failed{"e", "t"})),
            R"({"state":"failed","error":"e","failed_at":"t"})");
  // A folder holding a file reference, to take the recursion through encoding and then back
  // through decoding and encoding to the same text.
  Structure st{"r", {Node(Folder{"a", {Node(FileRef{"f", "t"})}})}};
  std::string text = to_text(st);
  EXPECT_EQ(
      text,
      R"({"rootName":"r","nodes":[{"type":"folder","name":"a","children":[{"type":"file_template_ref","name":"f","templateId":"t"}]}]})");
  EXPECT_EQ(to_text(from_text<Structure>(text)), text);
}

TEST(Codec, ExternallyTaggedStructVariants) {
  EXPECT_EQ(std::get<Circle>(from_value<Shape>(parse(R"({"circle":{"r":2}})"))).r, 2.0);
  // The text path accepts an array for the variant's members; the value path, tested just below,
  // refuses the same input.
  EXPECT_EQ(std::get<Circle>(from_text<Shape>(R"({"circle":[2]})")).r, 2.0);
  EXPECT_TRUE(std::holds_alternative<Empty>(from_text<Shape>(R"("empty")")));
  EXPECT_EQ(value_error<Shape>(R"({"circle":[2]})"),
            "invalid type: sequence, expected struct variant");
  // A bare name is enough only for a variant without members. Both paths refuse it for circle with
  // the same text, and here even the text path gives no position.
  EXPECT_EQ(value_error<Shape>(R"("circle")"),
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(text_error<Shape>(R"("circle")"),
            "invalid type: unit variant, expected struct variant");
  EXPECT_EQ(value_error<Shape>(R"({"circle":{}})"), "missing field `r`");
  EXPECT_EQ(text_error<Shape>(R"({"circle":{}})"), "missing field `r` at line 1 column 12");
  EXPECT_EQ(
      text_error<Shape>(R"({"circle":[]})"),
      "invalid length 0, expected struct variant Shape::Circle with 1 element at line 1 column 12");
  EXPECT_EQ(
      text_error<Shape>(R"({"circle":"x"})"),
      "invalid type: string \"x\", expected struct variant Shape::Circle at line 1 column 13");
  EXPECT_EQ(to_text(Shape(Circle{1.5})), R"({"circle":{"r":1.5}})");
  // Variants without members are written as a string, not as an object with a null value.
  EXPECT_EQ(to_text(Shape(Empty{})), R"("empty")");
}

TEST(Codec, Encoding) {
  Reply r;
  r.id = "x";
  r.score = 1;
  r.extra = parse(R"({"b":[1,2.5],"a":"é/\n"})");
  // Every rule for leaving a member out applies here except the one for `level`, whose 0 is not
  // negative. The unset `note` is written as null, the double 1 as 1.0, and the keys of `extra`
  // come out sorted with é and / unescaped.
  EXPECT_EQ(to_text(r),
            R"({"id":"x","note":null,"score":1.0,"extra":{"a":"é/\n","b":[1,2.5]},"level":0})");
  r.note = "n";
  r.tag = "t";
  r.flag = true;
  r.items = {1, -2};
  r.counts = {{"b", 2}, {"a", 1}};
  r.bytes = {0, 255};
  r.level = -1;
  // JSON has no way to write NaN or infinity, so both become null. That text would not read back
  // as a number.
  r.score = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(
      to_text(r),
      R"({"id":"x","note":"n","tag":"t","flag":true,"items":[1,-2],"score":null,"extra":{"a":"é/\n","b":[1,2.5]},"counts":{"a":1,"b":2},"bytes":[0,255]})");
  r.score = std::numeric_limits<double>::infinity();
  // `encode` appends to the string it is given, so the existing "prefix" must still be there.
  std::string out = "prefix";
  encode(r.score, out);
  EXPECT_EQ(out, "prefixnull");
}

TEST(Codec, BytesAsIntegers) {
  auto r = from_text<Raw>(R"({"id":"i","bytes":[0,1,255]})");
  EXPECT_EQ(r.bytes, (std::vector<std::uint8_t>{0, 1, 255}));
  EXPECT_EQ(from_value<Raw>(parse(R"({"id":"i","bytes":[7]})")).bytes,
            (std::vector<std::uint8_t>{7}));
  // Column 24 is the end of 256, the element itself, although the error comes from inside a list.
  EXPECT_EQ(text_error<Raw>(R"({"id":"i","bytes":[0,256]})"),
            "invalid value: integer `256`, expected u8 at line 1 column 24");
  EXPECT_EQ(value_error<Raw>(R"({"id":"i","bytes":[-1]})"),
            "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(to_text(Raw{"i", {1, 2}}), R"({"id":"i","bytes":[1,2]})");
}

TEST(Codec, HandWrittenCodec) {
  // The null for `more` gives none without the hex codec being called on it, which would have
  // refused anything but a string.
  Blob b = from_value<Blob>(parse(R"({"data":"00ff10","more":null})"));
  EXPECT_EQ(b.data, (std::vector<std::uint8_t>{0, 255, 16}));
  EXPECT_FALSE(b.more.has_value());
  EXPECT_EQ(to_text(b), R"({"data":"00ff10","more":null})");
  Blob t = from_text<Blob>(R"({"data":"01","more":"02"})");
  EXPECT_EQ(*t.more, (std::vector<std::uint8_t>{2}));
  // A positionless error from a codec gets the place where its record was closed.
  EXPECT_EQ(text_error<Blob>(R"({"data":5})"),
            "invalid type: integer `5`, expected a hex string at line 1 column 10");
}

TEST(Codec, NestingLimitOnTheTextPath) {
  // The object counts as a level: 126 arrays inside it make 127, which is allowed, and 127 arrays
  // make 128, which is not. The refusal comes at column 136, the 127th bracket after the 9
  // characters of the opening.
  std::string ok = "{\"extra\":" + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_NO_THROW(from_text<Outer>(ok));
  std::string deep = "{\"extra\":" + std::string(127, '[') + std::string(127, ']') + "}";
  EXPECT_EQ(text_error<Outer>(deep), "recursion limit exceeded at line 1 column 136");
  // The value path reads trees from the same reader, which refuses them as deep.
  EXPECT_THROW(parse(deep), SyntaxError);
}

// A map keeps the last value of a repeated key, and decodes every value it was given on both
// paths (the first input is one the record fuzzer found the paths disagreeing on).
TEST(Codec, MapWithRepeatedKeyOnBothPaths) {
  // The first value for b is a 26-digit integer, too large for the integer types and so read as a
  // float. It is refused although a valid -2 follows: the later value replaces the earlier one
  // only after both have been decoded. Column 51 is its last digit.
  const char* bad_first = R"({"extra":1,"counts":{"b":12222222222222222222222222,"b":-2}})";
  const std::string refused = "invalid type: floating point `1.2222222222222223e25`, expected i32";
  EXPECT_EQ(value_error<Outer>(bad_first), refused);
  EXPECT_EQ(text_error<Outer>(bad_first), refused + " at line 1 column 51");
  const char* good = R"({"extra":1,"counts":{"b":1,"a":3,"b":-2}})";
  for (const Outer& o : {from_value<Outer>(parse(good)), from_text<Outer>(good)}) {
    EXPECT_EQ(o.counts, (std::map<std::string, std::int32_t>{{"a", 3}, {"b", -2}}));
  }
}

// A value under a key the record does not know is skipped on the text path, but its UTF-8 and
// its nesting are checked as the value path's reader checks them, with the same errors.
TEST(Codec, SkippedValuesAreCheckedAsReadOnes) {
  // Returns the reader's own error text, which the text path has to match in full, position
  // included.
  const auto parse_error = [](const std::string& text) -> std::string {
    try {
      parse(text);
    } catch (const SyntaxError& e) {
      return e.what();
    }
    return "(parsed)";
  };
  const std::string head = R"({"workspaceId":"w","page":1,"x":)";
  // In order: bytes that never occur in UTF-8, a three-byte character cut short, a surrogate
  // written as UTF-8 in a key, 200 nested arrays, and 130 opened but never closed. The unfinished
  // one shows that the limit is reported on the way down, ahead of the missing brackets.
  const std::string refused[] = {
      head + "\"\xff\xfe\"}",
      head + "[\"ok\",{\"k\":\"\xe4\xb8\"}]}",
      head + "{\"\xed\xa0\x80\":1}}",
      head + std::string(200, '[') + "1" + std::string(200, ']') + "}",
      head + "{\"a\":" + std::string(130, '[') + "}",
  };
  for (const std::string& text : refused) {
    EXPECT_NE(parse_error(text), "(parsed)") << text;
    EXPECT_EQ(text_error<FilterRequest>(text), parse_error(text)) << text;
  }
  // The counterpart: multi-byte text, escapes and a non-ASCII key in a skipped value must pass and
  // leave the known members intact.
  EXPECT_EQ(from_text<FilterRequest>(head + "[\"报告\\n\\u3001\",{\"検索\":[]}]}").workspace_id,
            "w");
}

TEST(Codec, ArgumentErrorWrapper) {
  // The decoding error is appended unchanged after the argument's and the command's names, in that
  // order.
  EXPECT_EQ(
      invalid_args_message("request", "filter_resources_command", "missing field `workspaceId`"),
      "invalid args `request` for command `filter_resources_command`: missing field `workspaceId`");
}

}  // namespace
}  // namespace tallow::json

namespace demo {
// `std::vector<bool>` has no real bool elements to refer to, so a list decoder that fills elements
// by reference would not work for it. The optional around a value that can itself be null needs
// its own check as well.
struct Flags {
  std::vector<bool> bits;
  std::optional<tallow::json::Value> any;
};
TALLOW_JSON_RECORD(Flags, "Flags", field("bits", &Flags::bits),
                   optional("any", &Flags::any).skip_if_none())
}  // namespace demo

namespace tallow::json {
namespace {
TEST(Codec, ListOfBooleansAndOptionalAnyValue) {
  auto f = from_text<demo::Flags>(R"({"bits":[true,false],"any":{"b":1,"a":[null]}})");
  EXPECT_EQ(f.bits, (std::vector<bool>{true, false}));
  // The any-value is written back with a before b, sorted as elsewhere, though the input had b
  // first.
  EXPECT_EQ(to_text(f), R"({"bits":[true,false],"any":{"a":[null],"b":1}})");
  auto g = from_value<demo::Flags>(parse(R"({"bits":[false],"any":null})"));
  EXPECT_EQ(g.bits, (std::vector<bool>{false}));
  // A null for an optional any-value means none, whereas the plain `extra` of `Outer` keeps null
  // as a value. Being none, it is then left out when written.
  EXPECT_FALSE(g.any.has_value());
  EXPECT_EQ(to_text(g), R"({"bits":[false]})");
  // Numbers do not stand in for booleans: 1 is a type error, not true.
  EXPECT_EQ(value_error<demo::Flags>(R"({"bits":[1]})"),
            "invalid type: integer `1`, expected a boolean");
}
}  // namespace
}  // namespace tallow::json
