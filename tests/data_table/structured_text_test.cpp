// The searchable text made from a recognition result's extracted fields.
#include <gtest/gtest.h>

#include <string>

#include "data_table/structured_text.h"

namespace tallow {
namespace {

using data_table::build_structured_text_from_extracted_fields;

// Feeds hand-built JSON to the text builder and compares the result byte for byte. The helpers
// nest: field makes one element, fields wraps a comma-joined list of elements into a whole result,
// and repeat supplies texts of an exact length. The first test covers the form of single lines and
// the 200-byte cut of a value, the second the 8,000-byte limit on the lines together.
std::string repeat(std::string_view unit, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::string fields(const std::string& elements) {
  return "{\"extracted_fields\":[" + elements + "]}";
}

// Nothing is escaped, so names and values passed in must hold no quotes or backslashes.
std::string field(const std::string& name, const std::string& value) {
  return "{\"field_name\":\"" + name + "\",\"value\":\"" + value + "\"}";
}

TEST(BuildStructuredText, RendersOneLinePerField) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string a200 = repeat("a", 200);
  const std::string three_byte = repeat("中", 70);  // 210 bytes
  // Unusable input gives an empty text, not an error. An element is skipped only when both its
  // name and value are empty, missing or not strings; one of the two is enough for a line. The
  // 210-byte value is cut to 66 characters, 198 bytes, because a 67th would end at byte 201. The
  // 8,001-byte name fits no line, so the suffix stands alone.
  const Case cases[] = {
      {"not JSON", "{oops", ""},
      {"empty array", "[]", ""},
      {"empty object", "{}", ""},
      {"fields not an array", R"({"extracted_fields":{"a":1}})", ""},
      {"no fields", fields(""), ""},
      {"two fields in order, other members ignored",
       R"({"type":"data_table_extraction","extracted_fields":[{"field_name":"a","value":"1","row_index":0},{"field_name":"b","value":"2"}]})",
       "a: 1\nb: 2\n"},
      {"value that is a number counts as empty", fields(R"({"field_name":"金额","value":12.5})"),
       "金额: \n"},
      {"only a value", fields(R"({"value":"x"})"), ": x\n"},
      {"both empty, both missing, not an object",
       fields(R"({"field_name":"","value":""},{},"text",7,{"field_name":null,"value":true})"), ""},
      {"same name twice", fields(field("n", "1") + "," + field("n", "2")), "n: 1\nn: 2\n"},
      {"200 bytes stay whole", fields(field("k", a200)), "k: " + a200 + "\n"},
      {"201 bytes are cut to 200", fields(field("k", a200 + "b")), "k: " + a200 + "...\n"},
      {"cut on a character boundary", fields(field("k", three_byte)),
       "k: " + repeat("中", 66) + "...\n"},
      {"the name is never cut", fields(field(repeat("n", 300), "v")), repeat("n", 300) + ": v\n"},
      {"a name too long for the limit", fields(field(repeat("n", 8001), "v")),
       "...(更多字段已截断)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build_structured_text_from_extracted_fields(c.input), c.expected) << c.name;
  }
}

TEST(BuildStructuredText, KeepsLinesUpToEightThousandBytes) {
  // 79 lines of "k: " + 97 bytes + "\n" (101 bytes each) and a final line of 21 bytes fill 8,000.
  const std::string value97 = repeat("v", 97);
  std::string elements;
  for (int i = 0; i < 79; ++i) elements += (i ? "," : "") + field("k", value97);
  const std::string last = field("k", repeat("w", 17));  // 3 + 17 + 1 = 21 bytes
  const std::string full =
      build_structured_text_from_extracted_fields(fields(elements + "," + last));
  // Exactly 8,000 bytes is still within the limit: 79 * 101 = 7,979, plus 21.
  EXPECT_EQ(full.size(), 8000u);
  EXPECT_EQ(full.back(), '\n');

  // One more field, however short, is replaced by the suffix, and nothing after it is looked at.
  const std::string cut = build_structured_text_from_extracted_fields(
      fields(elements + "," + last + "," + field("x", "") + "," + field("y", "1")));
  EXPECT_EQ(cut, full + "...(更多字段已截断)");
  // The suffix is 26 bytes in UTF-8: three dots, two brackets and seven characters of three bytes.
  // It comes on top of the 8,000, since the limit covers the field lines alone.
  EXPECT_EQ(cut.size(), 8026u);

  // Skipped elements do not trigger the cut.
  EXPECT_EQ(build_structured_text_from_extracted_fields(
                fields(elements + "," + last + "," + R"({"field_name":"","value":""})")),
            full);
}

}  // namespace
}  // namespace tallow
