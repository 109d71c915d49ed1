// The tool holds every call to the bounds of one conversion of the core: part data inflated in
// all (a part that several sheets or slides name counted once for each), and the number of parts,
// sheets and slides. Past them the call fails with the core's text, whatever the subcommand, and
// before the large part is inflated. The packages are built here, small on disk.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ploverkit/ploverkit_testing.h"
#include "support/document_bombs.h"

namespace tallow::ploverkit {
namespace {

using tallow::testing::kMiB;
using testing::Workspace;
constexpr const char* kTooLarge = "文档过大，已停止解析（解压后超过 256 MiB）";

TEST(PloverkitLimits, APackagePastTheBoundsFailsEveryCallWithTheCoresText) {
  Workspace ws;
  struct Case {
    const char* name;
    std::string bytes;
    bool fails;
  } cases[] = {
      // document.xml of 900 MiB under the ratio cap: refused by its declared size alone.
      {"bomb.docx", tallow::testing::docx_of_900_mib(), true},
      // 100,000 sheets of one small part: refused by their number.
      {"sheets.xlsx", tallow::testing::xlsx_sheets_of_one_part(100'000, 0), true},
      // 40 sheets of one 7 MiB part inflate 280 MiB when each is read.
      {"shared.xlsx", tallow::testing::xlsx_sheets_of_one_part(40, 7 * kMiB), true},
      {"two.xlsx", tallow::testing::xlsx_sheets_of_one_part(2, 7 * kMiB), false},
      {"slides.pptx", tallow::testing::pptx_slides_of_one_part(10'001), true},
      {"deck.pptx", tallow::testing::pptx_slides_of_one_part(3), false},
      {"parts.docx", tallow::testing::docx_of_many_parts(10'000), true},
      {"fewer.docx", tallow::testing::docx_of_many_parts(9'990), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 6 * kMiB);
    const std::string doc = ws.files.write(c.name, c.bytes).string();
    const std::string input =
        ws.files
            .write("batch.json", R"([{"command":"set","path":"/body/p[1]","props":{"text":"x"}}])")
            .string();
    for (const std::vector<std::string>& args : {std::vector<std::string>{"view", doc, "text"},
                                                 {"view", doc, "html", "--json"},
                                                 {"query", doc, "paragraph", "--find", "x"},
                                                 {"validate", doc},
                                                 {"batch", doc, "--input", input, "--json"}}) {
      const CliOutput r = run_cli(args);
      if (c.fails) {
        EXPECT_EQ(r.exit, Exit::Failed) << args[0] << " " << r.out;
        EXPECT_EQ(r.err, std::string(kTooLarge) + "\n") << args[0];
      } else {
        EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr(kTooLarge))) << args[0];
      }
    }
  }
}

}  // namespace
}  // namespace tallow::ploverkit
