// Which arguments of an office tool call the core checks: exactly those the tool reads as files,
// wherever the options stand. Every subcommand of the allow-list, its options before, between,
// woven among and after its positionals; each file in turn outside the scope. Every other value
// is an absolute path outside the scope too, so a check that took it for a file would refuse it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_scope.h"
#include "base/fs.h"
#include "office/tool_commands.h"
#include "support/fake_office_tool.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using testing::FakeOfficeTool;

struct Arg {
  std::string text;  // for a file: its name inside the scope
  bool file = false;
};

Arg file(std::string name) { return {std::move(name), true}; }
Arg text(std::string value) { return {std::move(value), false}; }

struct Call {
  std::string subcommand;
  std::vector<Arg> positionals;
  std::vector<std::vector<Arg>> options;  // each an option with its value, if it takes one
};

// The files each subcommand names, as the tool's usage text gives them.
const std::vector<Call>& calls() {
  static const std::vector<Call> table = {
      {"view",
       {file("a.docx"), text("/etc/mode")},
       {{text("--out"), file("a.pdf")},
        {text("--page"), text("/etc/1")},
        {text("--max-lines"), text("/etc/2")},
        {text("--json")}}},
      {"get", {file("a.docx"), text("/etc/p")}, {{text("--depth"), text("/etc/1")}}},
      {"query", {file("a.docx"), text("/etc/what")}, {{text("--find"), text("/etc/x")}}},
      {"set",
       {file("a.docx"), text("/etc/p")},
       {{text("--prop"), text("/etc/a=b")}, {text("--prop"), text("/etc/c=d")}}},
      {"add",
       {file("a.docx"), text("/etc/parent")},
       {{text("--type"), text("/etc/t")},
        {text("--after"), text("/etc/a")},
        {text("--before"), text("/etc/b")},
        {text("--prop"), text("/etc/k=v")}}},
      {"remove", {file("a.docx"), text("/etc/p")}, {}},
      {"move",
       {file("a.docx"), text("/etc/p")},
       {{text("--before"), text("/etc/b")}, {text("--after"), text("/etc/a")}}},
      {"merge",
       {file("a.docx")},
       {{text("--data"), text("/etc/data")}, {text("--output"), file("b.docx")}}},
      {"refresh", {file("a.docx")}, {{text("--json")}}},
      {"dump", {file("a.docx"), text("/etc/p")}, {{text("--out"), file("dump.json")}}},
      {"validate", {file("a.docx")}, {}},
      {"batch",
       {file("a.docx")},
       {{text("--input"), file("batch.json")},
        {text("--commands"), text("/etc/c")},
        {text("--stop-on-error")}}},
      {"swap", {file("a.docx"), text("/etc/p"), text("/etc/q")}, {}},
      {"import",
       {file("b.xlsx"), text("/etc/sheet"), file("rows.csv")},
       {{text("--format"), text("/etc/f")},
        {text("--start-cell"), text("/etc/c")},
        {text("--header")}}},
      {"raw",
       {file("a.docx"), text("/etc/part")},
       {{text("--start"), text("/etc/1")}, {text("--end"), text("/etc/2")}}},
      {"raw-set",
       {file("a.docx"), text("/etc/part")},
       {{text("--xpath"), text("/etc/x")},
        {text("--action"), text("/etc/a")},
        {text("--xml"), text("/etc/m")}}},
      {"add-part", {file("a.docx"), text("/etc/parent")}, {{text("--type"), text("/etc/t")}}},
      {"help", {text("/etc/topic")}, {{text("--out"), text("/etc/out")}}},
      {"watch", {file("a.docx")}, {{text("--port"), text("/etc/1")}}},
      {"unwatch", {file("a.docx")}, {}},
      {"mark", {file("a.docx"), text("/etc/p")}, {{text("--prop"), text("/etc/k=v")}}},
      {"unmark", {file("a.docx")}, {{text("--path"), text("/etc/p")}, {text("--all")}}},
      {"get-marks", {file("a.docx")}, {}},
      {"goto", {file("a.docx"), text("/etc/p")}, {}},
      {"open", {file("a.docx")}, {}},
      {"close", {file("a.docx")}, {{text("--json")}}},
      {"save", {file("a.docx")}, {}},
  };
  return table;
}

// The ways of placing a call's options among its positionals.
enum class Placement { After, Before, Between, Woven };

std::vector<Arg> placed(const Call& c, Placement where) {
  std::vector<Arg> out;
  const auto put_options = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < c.options.size(); ++i)
      out.insert(out.end(), c.options[i].begin(), c.options[i].end());
  };
  const std::size_t n = c.options.size();
  switch (where) {
    case Placement::After:
      out = c.positionals;
      put_options(0, n);
      break;
    case Placement::Before:
      put_options(0, n);
      out.insert(out.end(), c.positionals.begin(), c.positionals.end());
      break;
    case Placement::Between:
      out.push_back(c.positionals[0]);
      put_options(0, n);
      out.insert(out.end(), c.positionals.begin() + 1, c.positionals.end());
      break;
    case Placement::Woven:
      for (std::size_t i = 0; i < std::max(n, c.positionals.size()); ++i) {
        put_options(i, i + 1);
        if (i < c.positionals.size()) out.push_back(c.positionals[i]);
      }
      break;
  }
  return out;
}

struct Scope {
  base::TempDir dir = base::TempDir::create("tool-args-");
  base::FileScope scope{dir.path() / "root", dir.path() / "tmp", std::nullopt};
  Scope() {
    fs::create_directories(scope.data_root);
    fs::create_directories(scope.temp_dir);
  }
};

std::string outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.text();
  }
  return "ran";
}

constexpr const char* kPassed = "ploverkit_run: 找不到 ploverkit 可执行文件";

TEST(ToolArguments, EveryFileIsCheckedWhereverTheOptionsStand) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);  // a call past the check stops here
  Scope s;
  for (const Call& c : calls()) {
    for (Placement where :
         {Placement::After, Placement::Before, Placement::Between, Placement::Woven}) {
      const std::vector<Arg> args = placed(c, where);
      SCOPED_TRACE(fmt::format("{} placement {}", c.subcommand, static_cast<int>(where)));
      // Files inside the scope, one at a time outside it: only that one is refused.
      for (std::size_t outside = 0; outside <= args.size(); ++outside) {
        if (outside < args.size() && !args[outside].file) continue;
        std::vector<std::string> line;
        for (std::size_t i = 0; i < args.size(); ++i) {
          line.push_back(!args[i].file  ? args[i].text
                         : i == outside ? "/etc/tm-outside-" + args[i].text
                                        : (s.scope.temp_dir / args[i].text).string());
        }
        const std::string expected = outside < args.size()
                                         ? "ploverkit_run: 路径不在允许的范围内: " + line[outside]
                                         : kPassed;
        EXPECT_EQ(outcome([&] { ploverkit_run(s.scope, c.subcommand, line); }), expected)
            << fmt::format("{}", fmt::join(line, " "));
        if (c.subcommand == "watch") {
          EXPECT_EQ(outcome([&] { ploverkit_spawn(s.scope, c.subcommand, line); }), expected);
        }
      }
    }
  }
}

TEST(ToolArguments, AFlagCannotShiftASourcePastTheCheck) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  Scope s;
  const std::string book = (s.scope.temp_dir / "b.xlsx").string();
  const std::string doc = (s.scope.temp_dir / "a.docx").string();
  struct Case {
    std::string subcommand;
    std::vector<std::string> args;
    std::string refused;  // empty: the check passes
  } cases[] = {
      // The flag makes "/tmp" the sheet and "/etc/passwd" the source.
      {"import", {book, "--header", "/tmp", "/etc/passwd"}, "/etc/passwd"},
      {"import", {"--header", book, "/S", "/etc/passwd"}, "/etc/passwd"},
      {"import", {book, "/S", (s.scope.temp_dir / "r.csv").string(), "--header"}, ""},
      {"merge", {"--data", "{}", doc, "--output", "/etc/x.docx"}, "/etc/x.docx"},
      // A value that looks like an option is still the value.
      {"view", {doc, "pdf", "--out", "--json"}, "--json"},
      // Lines the tool refuses (an unknown option, one positional too many, a value missing):
      // every argument with a "/" but the option names is checked all the same.
      {"get", {doc, "--bogus", "/etc/passwd"}, "/etc/passwd"},
      {"remove", {doc, "/body/p[1]", "/etc/passwd"}, "/body/p[1]"},
      {"view", {doc, "text", "--out"}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome([&] { ploverkit_run(s.scope, c.subcommand, c.args); }),
              c.refused.empty() ? kPassed : "ploverkit_run: 路径不在允许的范围内: " + c.refused)
        << fmt::format("{} {}", c.subcommand, fmt::join(c.args, " "));
  }
}

}  // namespace
}  // namespace tallow::office
