#include "base/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "base/unicode.h"

namespace tallow::base {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(SafeFileName, ReplacesForbiddenCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a:b/c?.txt", "a_b_c_.txt"},
      {"line\nfeed\ttab", "line_feed_tab"},
      {"\"*/:<>?\\|", "_________"},
      {std::string("nul\0x\x01\x1F", 7), "nul_x__"},
      {"  spaced . name .. ", "  spaced . name .. "},
      {"...", "..."},
      {"CON", "CON"},
      {"Ünïcödé 文件 📄\x7F.md", "Ünïcödé 文件 📄\x7F.md"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"/", "_"},
      {".\n", "._"},
      // Each ill-formed unit becomes one U+FFFD.
      {"a\xFF"
       "b\xE4\xB8"
       "c",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, CutsLongNamesKeepingTheExtension) {
  struct Case {
    std::string in, out;
  };
  const std::string cjk = repeat("文", 100);  // 300 bytes
  const Case cases[] = {
      {repeat("a", 255), repeat("a", 255)},
      {repeat("a", 256), repeat("a", 255)},
      {repeat("a", 300) + ".pdf", repeat("a", 251) + ".pdf"},
      // 83 three-byte characters fit before ".txt" (83 * 3 + 4 = 253; one more would make 256).
      {cjk + ".txt", repeat("文", 83) + ".txt"},
      // The extension is what follows the last dot.
      {"x" + cjk + ".tar.gz", "x" + repeat("文", 83) + ".gz"},
      {repeat("😀", 70), repeat("😀", 63)},  // 280 bytes -> 252, never half an emoji
      // A name starting with a dot has no extension; so does one whose extension leaves no room.
      {"." + repeat("b", 300), "." + repeat("b", 254)},
      {"a." + repeat("e", 300), "a." + repeat("e", 253)},
      {"a:" + repeat("/", 300) + ".x", "a_" + repeat("_", 251) + ".x"},
  };
  for (const auto& c : cases) {
    std::string got = to_safe_file_name(c.in);
    EXPECT_EQ(got, c.out) << c.in.substr(0, 20) << " (" << c.in.size() << " bytes)";
    EXPECT_LE(got.size(), kMaxFileNameBytes);
    EXPECT_TRUE(is_valid_utf8(got));
  }
  // The replacement of ill-formed bytes can make a name grow past the limit; the cut still holds.
  std::string grown = to_safe_file_name(repeat("\xFF", 100) + ".bin");
  EXPECT_EQ(grown, repeat("\xEF\xBF\xBD", 83) + ".bin");
}

TEST(SafeFileName, AppendsAfterWhatTheTargetHolds) {
  std::string target = "C:\\Users\\me\\folder/";
  const std::string before = target;
  push_sanitized_file_name("re:port?.txt", target);
  EXPECT_EQ(target, before + "re_port_.txt");

  // The special cases look only at the appended name, not the whole target.
  std::string dir = "base/";
  push_sanitized_file_name("..", dir);
  EXPECT_EQ(dir, "base/_");
  std::string long_target = "root/";
  push_sanitized_file_name(repeat("n", 400) + ".doc", long_target);
  EXPECT_EQ(long_target, "root/" + repeat("n", 251) + ".doc");
}

// The strict form replaces the C1 controls as well and otherwise leaves the name as it is: a
// stored file is looked up by it, so any cut or substitution would look in the wrong place.
TEST(SanitizeFileNameStrict, ReplacesControlsAndReservedCharactersOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\"*/:<>?\\|b\x01\x1f\x7f\xC2\x80\xC2\x9F\xC2\xA0 .", "a_________b_____\xC2\xA0 ."},
      {"报告 2024.docx", "报告 2024.docx"},
      {"", ""},
      {"..", ".."},
      {"a\xFF\xC2" "b", "a\xFF\xC2" "b"},  // ill-formed units stay
      {repeat("n", 300) + ".txt", repeat("n", 300) + ".txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_file_name_strict(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tallow::base
