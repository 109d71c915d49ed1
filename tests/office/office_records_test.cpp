/*
 * Fixes the JSON form of the records that the office features exchange: which requests decode, the
 * exact error text when they do not, and how replies are written. The request tests feed objects
 * and positional arrays through shared case tables, while the reply tests compare whole strings,
 * so key order and omitted fields count. Records read from the tool's output are also decoded
 * straight from text, where errors carry a line and column. The last test writes each kind of
 * record listed there and reads it back, once filled in and once with default values.
 */
#include <gtest/gtest.h>

#include "office/office_params.h"
#include "office/office_replies.h"
#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::office {
namespace {

using testing::expect_decode_cases;

// The tail of the unknown-variant error. It lists the accepted names in order, so a new layout or
// a changed order has to be carried over here.
constexpr const char* kLayouts =
    "one of `blank`, `title`, `titleContent`, `twoContent`, `titleOnly`";

TEST(SlideTest, Decoding) {
  // Only the layout is set, so the equality below also requires the absent fields to decode to
  // their defaults.
  Slide title_only;
  title_only.layout = SlideLayoutType::Title;
  EXPECT_EQ(json::from_value<Slide>(json::parse(R"({"layout":"title"})")), title_only);
  // A variant may also be written as a map with the variant name as its one key and null as the
  // value.
  EXPECT_EQ(json::from_value<Slide>(json::parse(R"({"layout":{"twoContent":null}})")).layout,
            SlideLayoutType::TwoContent);
  const auto s = json::from_value<Slide>(
      json::parse(R"({"layout":"titleOnly","title":["Hi"],"content":null})"));
  // The one-element array `["Hi"]` fills the first field of the text block, and the two left off
  // at the end become empty optionals.
  EXPECT_EQ(s.title, (TextBlock{"Hi", std::nullopt, std::nullopt}));
  EXPECT_EQ(s.content, std::nullopt);
  const std::string unknown = std::string("unknown variant `Title`, expected ") + kLayouts;
  // The second string of a case is the error from a parsed value, the third the error from reading
  // the text directly. The text is taken in document order, so in
  // `{"title":"Hi","layout":"Title"}` the title fails first, at column 13, where the string "Hi"
  // ends.
  expect_decode_cases<Slide>({
      {R"({"layout":"Title"})", unknown, unknown + " at line 1 column 17"},
      // `layout` sorts before `title`, so the bad layout is reported first.
      {R"({"title":"Hi","layout":"Title"})", unknown,
       "invalid type: string \"Hi\", expected struct TextBlock at line 1 column 13"},
      {R"({"layout":null})", "invalid type: null, expected string or map"},
      {R"({"layout":"title","title":"Hi"})",
       "invalid type: string \"Hi\", expected struct TextBlock"},
      {R"({"layout":"title","backgroundColor":255})",
       "invalid type: integer `255`, expected a string"},
      {R"({"title":["Hi"]})", "missing field `layout`"},
      {R"([])", "invalid length 0, expected struct Slide with 7 elements"},
      {R"(["blank",null,null,null,null,null,"#fff"])", "ok"},
  });
  // The numbering starts at one, not zero. Any edit to the enumeration that shifts either of these
  // two values fails here.
  EXPECT_EQ(static_cast<int>(SlideLayoutType::Blank), 1);
  EXPECT_EQ(static_cast<int>(SlideLayoutType::TitleOnly), 5);
}

TEST(TextBlockTest, Decoding) {
  // A whole number is accepted for the size and becomes 18.0, whereas the string "18" in the cases
  // below is refused rather than converted.
  EXPECT_EQ(json::from_value<TextBlock>(json::parse(R"({"text":"a","fontSize":18})")).font_size,
            18.0);
  expect_decode_cases<TextBlock>({
      {R"({"fontSize":12})", "missing field `text`"},
      {R"({"text":"a","fontSize":"18"})", "invalid type: string \"18\", expected f64"},
      {R"({"text":"a","fontSize":null,"fontColor":"FF0000"})", "ok"},
      {R"([])", "invalid length 0, expected struct TextBlock with 3 elements"},
  });
}

TEST(OfficeRequestsTest, Decoding) {
  // Slides nested in a positional request may be positional too: `["title",["T"],["S"]]` gives the
  // layout and two text blocks and leaves off the optional fields after them.
  expect_decode_cases<BuildPptxFromSlidesParams>({
      {R"({"workspaceId":"w","fileName":"a.pptx","slides":[]})", "ok"},
      {R"({"workspaceId":"w","fileName":"a.pptx","slides":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"workspaceId":"w","fileName":"a.pptx","slides":[{"layout":"blank"},3]})",
       "invalid type: integer `3`, expected struct Slide"},
      {R"(["w",null,"a.pptx"])",
       "invalid length 3, expected struct BuildPptxFromSlidesParams with 4 elements"},
      {R"(["w",null,"a.pptx",[["title",["T"],["S"]]]])", "ok"},
      {R"({"slides":[]})", "missing field `workspaceId`"},
      {R"({"workspaceId":"w","slides":[]})", "missing field `fileName`"},
  });
  // The length in these errors is the index of the first required field not supplied, not the
  // number of elements given. `["w"]` has one element, but the field at index 1 is optional and
  // gets filled in, so the complaint names index 2. With four elements the missing format is at
  // index 4.
  expect_decode_cases<CreateOfficeFromMarkdownParams>({
      {R"(["w"])",
       "invalid length 2, expected struct CreateOfficeFromMarkdownParams with 6 elements"},
      {R"(["w",null])",
       "invalid length 2, expected struct CreateOfficeFromMarkdownParams with 6 elements"},
      {R"(["w",null,"a.docx","# x"])",
       "invalid length 4, expected struct CreateOfficeFromMarkdownParams with 6 elements"},
      {R"(["w",null,"a.docx","# x"," DOCX "])", "ok"},
      {R"([])", "invalid length 0, expected struct CreateOfficeFromMarkdownParams with 6 elements"},
      {R"({"workspaceId":"w","fileName":"a","format":"docx"})", "missing field `markdown`"},
  });
  // Decoding keeps the format exactly as sent, spaces and capitals included; any normalising is
  // left to the code that uses the record.
  EXPECT_EQ(json::from_value<CreateOfficeFromMarkdownParams>(
                json::parse(R"(["w",null,"a.docx","# x"," DOCX "])"))
                .format,
            " DOCX ");
  const auto img =
      json::from_value<ConvertImageToPdfParams>(json::parse(R"({"imagePath":"/a.png"})"));
  // Orientation and page size fall back to "portrait" and "a4" when their keys are absent.
  EXPECT_EQ(img, (ConvertImageToPdfParams{"/a.png", "portrait", "a4"}));
  // The defaults apply to the positional form as well: two elements set the path and orientation,
  // and the page size is filled in.
  EXPECT_EQ(
      json::from_value<ConvertImageToPdfParams>(json::parse(R"(["/a.png","landscape"])")).page_size,
      "a4");
  // These two fields have defaults but are not optional, so an explicit null is an error although
  // leaving the key out is accepted.
  expect_decode_cases<ConvertImageToPdfParams>({
      {R"({"imagePath":"/a.png","orientation":null})", "invalid type: null, expected a string"},
      {R"({"imagePath":"/a.png","pageSize":null})", "invalid type: null, expected a string"},
      {R"({})", "missing field `imagePath`"},
      {R"([])", "invalid length 0, expected struct ConvertImageToPdfParams with 3 elements"},
  });
  // The extension is accepted in capitals. When several required fields are absent, as in the last
  // case, the error names the first of them in field order.
  expect_decode_cases<InitEmptyOfficeBlobParams>({
      {R"({"workspaceId":"w","resourceId":"r","fileName":"a","extension":"DOCX"})", "ok"},
      {R"(["w","r","a"])",
       "invalid length 3, expected struct InitEmptyOfficeBlobParams with 4 elements"},
      {R"({"workspaceId":"w","fileName":"a"})", "missing field `resourceId`"},
  });
  expect_decode_cases<RestoreBackupParams>({
      {R"(["w","r"])", "invalid length 2, expected struct RestoreBackupParams with 3 elements"},
      {R"(["w","r","../a.bak-1.docx"])", "ok"},
      {R"({"workspaceId":"w"})", "missing field `resourceId`"},
  });
}

TEST(OfficeRepliesTest, WrittenForm) {
  // Empty stdout is still written, but an empty stderr drops its key.
  EXPECT_EQ(json::to_text(OfficeToolRunResult{false, 2, "", ""}),
            R"({"success":false,"exitCode":2,"stdout":""})");
  // The raw string needs the `j` delimiter because the text contains `)"`, which would end a plain
  // raw literal early.
  EXPECT_EQ(
      json::to_text(OfficeToolRunResult{true, 0, "watch spawned successfully (background)", ""}),
      R"j({"success":true,"exitCode":0,"stdout":"watch spawned successfully (background)"})j");
  EXPECT_EQ(json::to_text(OfficeToolRunResult{false, -1, "o", "e\r\n"}),
            R"({"success":false,"exitCode":-1,"stdout":"o","stderr":"e\r\n"})");

  // The optional fields of the node that are not set here do not appear in the expected text, so
  // the nested resource shows five keys only.
  queries::ResourceNode node;
  node.id = "r1";
  node.name = "a.docx";
  node.type = "file";
  node.updated_at = "t";
  node.raw_size_bytes = 10;
  EXPECT_EQ(
      json::to_text(OfficeCreationResult{node, "docx", 10}),
      R"({"resource":{"id":"r1","name":"a.docx","type":"file","updatedAt":"t","rawSizeBytes":10},"format":"docx","bytesWritten":10})");
  EXPECT_EQ(json::to_text(PptxBuildResult{"r1", 3, 2048}),
            R"({"resourceId":"r1","slideCount":3,"sizeBytes":2048})");

  // The untouched fields show which defaults are written: the counts, `restored` and the empty
  // result list stay in the output, while the unset backup path disappears.
  OfficeOperationReport report;
  report.operation = "find_replace";
  report.reason = "unavailable";
  report.detail = "x";
  EXPECT_EQ(
      json::to_text(report),
      R"({"ok":false,"operation":"find_replace","changedCount":0,"attemptedCount":0,"restored":false,)"
      R"("results":[],"reason":"unavailable","detail":"x"})");
  // The values follow the declaration order of the members: 1 is the changed count and 2 the
  // attempted count. Swapping those two members would still compile but fail the comparison below.
  report = OfficeOperationReport{true,
                                 "set_format",
                                 1,
                                 2,
                                 "/p/a.bak-1.docx",
                                 false,
                                 {{true, std::nullopt, std::nullopt}, {false, "o", "e"}},
                                 std::nullopt,
                                 std::nullopt};
  EXPECT_EQ(
      json::to_text(report),
      R"({"ok":true,"operation":"set_format","changedCount":1,"attemptedCount":2,"backupPath":"/p/a.bak-1.docx",)"
      R"("restored":false,"results":[{"success":true},{"success":false,"output":"o","error":"e"}]})");
}

TEST(BatchItemResultTest, ReadFromToolOutput) {
  // An item with no `success` key counts as failed, and a null output reads the same as a missing
  // one.
  EXPECT_EQ(json::from_text<BatchItemResult>(R"({"output":null})"),
            (BatchItemResult{false, std::nullopt, std::nullopt}));
  // Unknown keys are skipped together with their whole value, here an array, so extra fields in
  // the tool's output do no harm.
  EXPECT_EQ(json::from_text<BatchItemResult>(R"({"success":true,"error":"e","x":[1]})"),
            (BatchItemResult{true, std::nullopt, "e"}));
}

TEST(QueryHitTest, ReadFromToolOutput) {
  const QueryHit only_path{"/body/p[1]", std::nullopt, std::nullopt};
  EXPECT_EQ(json::from_text<QueryHit>(R"({"path":"/body/p[1]"})"), only_path);
  // A positional hit may stop after the path; the text and value then stay empty.
  EXPECT_EQ(json::from_text<QueryHit>(R"(["/body/p[1]"])"), only_path);
  EXPECT_EQ(json::from_text<QueryHit>(R"({"path":"p","text":null,"value":"v","kind":{"a":1}})"),
            (QueryHit{"p", std::nullopt, "v"}));
  // Where the second string is empty, the input is not valid JSON and only the reading of text has
  // an error to compare. A surplus fourth element is reported in two ways: by its length from a
  // parsed value, and as trailing characters at column 14, where "d" begins, from text. A
  // duplicate key is caught at column 29, the end of the second "text" key, before its value is
  // read.
  expect_decode_cases<QueryHit>({
      {R"({"path":"p","value":12})", "invalid type: integer `12`, expected a string",
       "invalid type: integer `12`, expected a string at line 1 column 22"},
      {R"({"path":"p","text":"a","text":"b"})", "duplicate field `text`",
       "duplicate field `text` at line 1 column 29"},
      {R"([])", "invalid length 0, expected struct QueryHit with 3 elements",
       "invalid length 0, expected struct QueryHit with 3 elements at line 1 column 2"},
      {R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array",
       "trailing characters at line 1 column 14"},
      {R"(["a","b","c",])", "", "trailing comma at line 1 column 14"},
      {R"(["a","b")", "", "EOF while parsing a list at line 1 column 8"},
      {R"({"path":"a")", "", "EOF while parsing an object at line 1 column 11"},
      {R"(5)", "invalid type: integer `5`, expected struct QueryHit",
       "invalid type: integer `5`, expected struct QueryHit at line 1 column 1"},
  });
  // The hit list: one bad hit fails the whole list.
  EXPECT_EQ(
      testing::text_outcome<std::vector<QueryHit>>(R"([{"path":"a"},{"path":"b","value":1}])"),
      "invalid type: integer `1`, expected a string at line 1 column 35");
}

TEST(OfficeRecordsTest, EveryRecordReadsBackFromItsWrittenForm) {
  TextBlock tb{"t", 18.5, "FF0000"};
  // One optional text block is left empty among filled ones, so a writer or reader that shifted
  // the fields would not restore the same slide.
  Slide slide{SlideLayoutType::TwoContent,
              tb,
              tb,
              std::nullopt,
              tb,
              TextBlock{"r", std::nullopt, std::nullopt},
              "#fff"};
  queries::ResourceNode node;
  node.id = "r";
  node.tags = std::vector<std::string>{"x"};
  // Each vector pairs a filled record with a default one, which covers both written and omitted
  // optional fields. UINT64_MAX checks that a byte count survives beyond the range of a signed
  // 64-bit integer and beyond the exact range of a double.
  testing::expect_round_trips(
      std::vector<TextBlock>{tb, {}}, std::vector<Slide>{slide, {}},
      std::vector<BuildPptxFromSlidesParams>{{"w", "p", "a.pptx", {slide, {}}}, {}},
      std::vector<CreateOfficeFromMarkdownParams>{{"w", "p", "a.xlsx", "|a|", "xlsx", "c"}, {}},
      std::vector<ConvertImageToPdfParams>{{"/i.png", "landscape", "letter"}, {}},
      std::vector<InitEmptyOfficeBlobParams>{{"w", "r", "a.pptx", "pptx"}, {}},
      std::vector<RestoreBackupParams>{{"w", "r", "a.bak-1.docx"}, {}},
      std::vector<OfficeToolRunResult>{{true, 0, "o", "e"}, {}},
      std::vector<OfficeCreationResult>{{node, "docx", UINT64_MAX}, {}},
      std::vector<PptxBuildResult>{{"r", 1, 2}, {}},
      std::vector<BatchItemResult>{{true, "o", "e"}, {}},
      std::vector<OfficeOperationReport>{
          {false, "op", 0, 3, "/b", true, {{false, std::nullopt, "e"}}, "all_failed", "d"}, {}},
      std::vector<QueryHit>{{"p", "t", "v"}, {}});
}

}  // namespace
}  // namespace tallow::office
