/*
 * Checks the route from a Content-Type header to readable text: find the charset label, map it to
 * an encoding, decode the body.
 */
#include "web/charset.h"

#include <gtest/gtest.h>

namespace tallow::web {
namespace {

// Labels are matched without regard to case or outer blanks. content_type_charset only extracts
// the label and strips quotes, so "big5" comes back as written, not mapped.
TEST(CharsetTest, LabelsFromTheEncodingStandard) {
  EXPECT_EQ(encoding_for_label("  GB2312 "), "GBK");
  EXPECT_EQ(encoding_for_label("latin1"), "windows-1252");
  EXPECT_EQ(encoding_for_label("x-sjis"), "Shift_JIS");
  EXPECT_EQ(encoding_for_label("big5-hkscs"), "Big5");
  EXPECT_EQ(encoding_for_label("utf8"), "UTF-8");
  EXPECT_FALSE(encoding_for_label("klingon").has_value());
  EXPECT_EQ(content_type_charset("text/html; charset=\"GBK\""), "GBK");
  EXPECT_EQ(content_type_charset("text/html;Charset=big5;x=1"), "big5");
  EXPECT_FALSE(content_type_charset("text/html").has_value());
}

TEST(CharsetTest, BodiesDecodeByTheirLabelElseAsUtf8) {
  struct Case {
    std::string bytes, content_type, text;
  };
  // Without a label, C4 opens a two-byte UTF-8 sequence that E3 cannot continue, so each byte
  // becomes its own U+FFFD. In the last case the UTF-8 byte order mark outranks the gbk label and
  // is removed from the text.
  const Case cases[] = {
      {"\xC4\xE3\xBA\xC3", "text/html; charset=gbk", "你好"},
      {"\xC4\xE3\xBA\xC3", "text/html; charset=gb2312", "你好"},
      {"\xA7\x41\xA6\x6E", "text/html; charset=big5", "你好"},
      {"\x82\xB1\x82\xF1", "text/html; charset=shift_jis", "こん"},
      {"caf\xE9", "text/plain; charset=iso-8859-1", "café"},
      // No label, or one the table does not know: UTF-8, and invalid bytes become U+FFFD.
      {"\xC4\xE3", "text/html", "\uFFFD\uFFFD"},
      {"h\xC3\xA9", "text/html; charset=nonsense", "hé"},
      {"\xEF\xBB\xBFok", "text/html; charset=gbk", "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    EXPECT_EQ(decode_body_text(c.bytes, c.content_type), c.text);
  }
}

}  // namespace
}  // namespace tallow::web
