// The summary reply parser as one table of replies, and the placeholder test with Unicode's own
// White_Space and case data.
#include "metadata/summary_reply.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/unicode.h"

namespace tallow::metadata {
namespace {

constexpr std::string_view kIncomplete = kIncompleteSummaryReply;

ArchivalMetadata only_summary(std::string summary) {
  ArchivalMetadata a;
  a.summary = std::move(summary);
  return a;
}

TEST(SummaryReplyTest, TableOfReplies) {
  const std::string object = R"({"summary":" 合同摘要 ","title":"T","classification":" Internal "})";
  ArchivalMetadata full = only_summary("合同摘要");
  full.title = "T";
  full.classification = "internal";
  const struct {
    std::string reply;
    std::string summary;
    std::optional<ArchivalMetadata> archival;
  } cases[] = {
      {"", "", std::nullopt},
      {" \t\n\u3000", "", std::nullopt},
      {"```json\n" + object + "\n```", "合同摘要", full},
      {"```\n" + object + "\n```", "合同摘要", full},
      {"```json\n\n" + object + "```", "合同摘要", full},
      // Capital JSON is not the fence word: "JSON" stays in the body, the object still reads.
      {"```JSON\n" + object + "\n```", "合同摘要", full},
      // A carriage return after the fence ends the skipping; the trim removes it.
      {"```json\r\n" + object + "\r\n```", "合同摘要", full},
      {"Here it is: " + object + " Hope it helps.", "合同摘要", full},
      // An extra "}" after the object makes the slice unreadable: the key search answers.
      {object + " done}", "合同摘要", std::nullopt},
      // Cut inside the summary string.
      {R"({"summary":"被截断的摘)", "被截断的摘", std::nullopt},
      {R"({"summary":"a","summary":"b"})", "a", std::nullopt},
      {"{\"summary\":\"line\nbreak\"}", "line\nbreak", std::nullopt},
      // Escapes of the key search: lone surrogate halves yield nothing, \b and \f stay two
      // characters, a plus sign may lead the four hexadecimal characters.
      {R"({"summary":"\u4e2d\ud83d\ude00x\b\f\/\\\"\t)", "中x\\b\\f/\\\"", std::nullopt},
      {R"({"summary":"\u+4e2\u12"})", "\u04e2", std::nullopt},
      {R"({"summary":"   "})", std::string(kIncomplete), std::nullopt},
      {R"({"summary":5})", std::string(kIncomplete), std::nullopt},
      {R"({"title":"x"})", std::string(kIncomplete), std::nullopt},
      {R"({"summary":"s","subjects":"one"})", "s", std::nullopt},
      {"{'summary': 'single quoted'}", std::string(kIncomplete), std::nullopt},
      {R"(note: 'summary': "loose")", "loose", std::nullopt},
      {"```\njust prose\n```", "```\njust prose\n```", std::nullopt},
      {"  Plain prose reply.  ", "Plain prose reply.", std::nullopt},
  };
  for (const auto& c : cases) {
    const ParsedSummaryReply parsed = parse_summary_llm_reply(c.reply);
    EXPECT_EQ(parsed.summary_text, c.summary) << c.reply;
    EXPECT_EQ(parsed.archival, c.archival) << c.reply;
  }
}

TEST(SummaryReplyTest, NormalisesTheRecord) {
  const ParsedSummaryReply parsed = parse_summary_llm_reply(
      R"({"summary":"s","title":" N/A ","docType":" 未知 ","language":"Unknown",)"
      R"("createdDate":" 2026-04-20 ","classification":"secret",)"
      R"("subjects":["采购","unknown"," ","采购"],"responsible":["\u3000NONE\u3000","办公室"],)"
      R"("extra":{"x":[1]},"Title":"ignored"})");
  ArchivalMetadata expected = only_summary("s");
  expected.created_date = " 2026-04-20 ";
  expected.subjects = {"采购", "采购"};
  expected.responsible = {"办公室"};
  EXPECT_EQ(parsed.archival, expected);
  EXPECT_EQ(archival_json_text(*parsed.archival),
            R"({"summary":"s","subjects":["采购","采购"],"responsible":["办公室"],)"
            R"("createdDate":" 2026-04-20 "})");
  EXPECT_EQ(archival_json_text(only_summary("x")), R"({"summary":"x"})");
  EXPECT_EQ(parse_summary_llm_reply(R"({"summary":"s","classification":"Public"})")
                .archival->classification,
            "public");
  EXPECT_EQ(parse_summary_llm_reply(R"({"summary":"s","classification":null})")
                .archival->classification,
            std::nullopt);
}

// Every code point with White_Space (PropList.txt) is trimmed; full lower-casing turns the Kelvin
// sign into k, while U+0130 lower-cases to two characters.
TEST(SummaryReplyTest, PlaceholdersFollowUnicodeData) {
  std::ifstream props("/usr/share/unicode/PropList.txt");
  ASSERT_TRUE(props);
  std::string line;
  std::string spaces;
  int ranges = 0;
  while (std::getline(props, line)) {
    if (line.find("; White_Space") == std::string::npos) continue;
    unsigned first = 0;
    unsigned last = 0;
    const std::string range = line.substr(0, line.find(' '));
    if (range.find("..") != std::string::npos) {
      first = std::stoul(range.substr(0, range.find("..")), nullptr, 16);
      last = std::stoul(range.substr(range.find("..") + 2), nullptr, 16);
    } else {
      first = last = std::stoul(range, nullptr, 16);
    }
    for (unsigned cp = first; cp <= last; ++cp) base::append_utf8(static_cast<char32_t>(cp), spaces);
    ++ranges;
  }
  ASSERT_GT(ranges, 5);
  EXPECT_TRUE(is_placeholder_value(spaces + "N/A" + spaces));
  EXPECT_TRUE(is_placeholder_value(spaces));
  EXPECT_TRUE(is_placeholder_value("UN\u212ANOWN"));  // Kelvin sign
  EXPECT_TRUE(is_placeholder_value("\u3000未知\u3000"));
  EXPECT_FALSE(is_placeholder_value("\u0130"));  // two characters once lower-cased
  EXPECT_FALSE(is_placeholder_value("n / a"));
  EXPECT_EQ(parse_summary_llm_reply(spaces + "{\"summary\":\"" + spaces + "x" + spaces + "\"}" +
                                    spaces)
                .summary_text,
            "x");
}

}  // namespace
}  // namespace tallow::metadata
