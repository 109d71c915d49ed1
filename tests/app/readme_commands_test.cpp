// The README names commands on its "Commands:" lines: every one is registered, so a renamed or
// removed command cannot stay in the README unnoticed.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "commands/all/register_all.h"
#include "support/build_paths.h"

namespace tallow::app {
namespace {

// The paragraphs that open with "Commands:", each joined into one line.
std::vector<std::string> command_paragraphs(const std::string& text) {
  std::vector<std::string> paragraphs;
  std::istringstream in(text);
  std::string line, paragraph;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      if (inside) paragraphs.push_back(paragraph);
      inside = false;
    } else if (inside) {
      paragraph += " " + line;
    } else if (line.starts_with("Commands:")) {
      inside = true;
      paragraph = line;
    }
  }
  if (inside) paragraphs.push_back(paragraph);
  return paragraphs;
}

TEST(ReadmeCommands, EveryNamedCommandIsRegistered) {
  const std::string readme = base::read_file(tallow::testing::source_dir() / "README.md");
  const std::vector<std::string> paragraphs = command_paragraphs(readme);
  ASSERT_FALSE(paragraphs.empty()) << "the README has no \"Commands:\" line";

  App app({.async_threads = 1});
  commands::register_all_commands(app.commands());
  // Names in backticks, separated by commas, closed by a full stop: a name written any other way
  // would go unchecked.
  const std::regex form(R"(Commands: `[a-z0-9_]+`(, `[a-z0-9_]+`)*\.)");
  const std::regex name("`([a-z0-9_]+)`");
  for (const std::string& paragraph : paragraphs) {
    SCOPED_TRACE(paragraph);
    EXPECT_TRUE(std::regex_match(paragraph, form)) << "not a list of command names";
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), name), end; it != end; ++it)
      EXPECT_NE(app.commands().find((*it)[1].str()), nullptr) << "not registered: " << (*it)[1];
  }
}

}  // namespace
}  // namespace tallow::app
