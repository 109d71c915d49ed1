// The tool's command line: exit codes, the help text, close and create, and the answers to bad
// input, each run in-process exactly as the executable runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "base/process.h"
#include "ploverkit/ploverkit_testing.h"
#include "support/build_paths.h"
#include "support/scoped_env.h"
#include "zip/zip_reader.h"

namespace tallow::ploverkit {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Workspace;

// Exit::Usage is for a command line that is put wrongly, Exit::Failed for one that is understood
// but cannot be carried out: view of a Word file as svg fails, while the unknown mode drawing is a
// usage error. The rows share one workspace, so a new row must leave the files as they were.
TEST(PloverkitCommandLine, ExitCodesAndMessages) {
  Workspace ws;
  const std::string docx = ws.copy("licenses.docx").string();
  const std::string xlsx = ws.copy("licenses.xlsx").string();
  // Three ways to have no document: a .docx that is no zip archive, a suffix of no known kind, and
  // a path where nothing was written.
  const std::string junk = ws.files.write("junk.docx", "not a zip").string();
  const std::string text = ws.files.write("notes.txt", "hello").string();
  const std::string missing = (ws.files.path() / "missing.xlsx").string();
  struct Case {
    std::vector<std::string> args;
    Exit exit;
    std::string out;  // a part of stdout
    std::string err;  // a part of stderr
  } cases[] = {
      {{"--help"}, Exit::Done, "view <file> html", ""},
      {{"help"}, Exit::Done, "query <file> paragraph|cell", ""},
      {{"close", docx}, Exit::Done, "", ""},
      {{}, Exit::Usage, "", "usage: ploverkit"},
      {{"frobnicate"}, Exit::Usage, "", "unknown subcommand frobnicate"},
      {{"query", docx, "paragraph"}, Exit::Usage, "", "--find"},
      {{"query", docx, "word", "--find", "x"}, Exit::Usage, "", "paragraph or cell"},
      {{"query", docx, "paragraph", "--find", "x", "--bogus", "1"}, Exit::Usage, "", "--bogus"},
      {{"view", docx, "svg"}, Exit::Failed, "", "svg draws the slides of a presentation"},
      {{"view", docx, "drawing"}, Exit::Usage, "", "view mode drawing is not served"},
      {{"merge", docx}, Exit::Usage, "", "merge needs --data"},
      {{"merge", docx, "--data", "[1]"}, Exit::Usage, "", "--data must be a JSON object"},
      {{"merge", docx, "--data", "{}"}, Exit::Usage, "", "--data must be a JSON object"},
      {{"merge", docx, "--data", "{\"a\":"}, Exit::Usage, "", "--data is not valid JSON"},
      {{"merge", docx, "--data", "{\"a\":[1]}", "--json"}, Exit::Failed,
       R"({"success":false,"error":"the value of a must be)", "a string, a number or a boolean"},
      {{"move", docx, "/body/p[1]"}, Exit::Usage, "", "exactly one of --before"},
      {{"move", docx, "/body/p[1]", "--before", "/body/p[2]", "--after", "/body/p[3]"},
       Exit::Usage, "", "exactly one of --before"},
      {{"swap", docx, "/body/p[1]"}, Exit::Usage, "", "swap takes a file and two element paths"},
      {{"raw", docx, "/document", "--start", "0"}, Exit::Usage, "", "--start needs a line number"},
      {{"raw", docx, "/nothing"}, Exit::Failed, "", "no part /nothing"},
      {{"raw-set", docx, "/document", "--xpath", "//w:p", "--action", "explode", "--xml", "<a/>"},
       Exit::Usage, "", "--action explode is not one of"},
      {{"raw-set", docx, "/document", "--xpath", "//w:p", "--action", "append"}, Exit::Usage, "",
       "needs --xml"},
      {{"raw-set", docx, "/document", "--xpath", "//w:p", "--action", "remove", "--xml", "<a/>"},
       Exit::Usage, "", "remove takes no --xml"},
      {{"import", docx, "Sheet1", text}, Exit::Usage, "", "the sheet path is /{sheet}"},
      {{"import", docx, "/Sheet1", text, "--start-cell", "1A"}, Exit::Usage, "", "not a cell name"},
      {{"import", docx, "/Sheet1", text, "--format", "xls"}, Exit::Usage, "", "csv or tsv"},
      {{"batch", docx}, Exit::Usage, "", "one of --input <json file> or --commands"},
      {{"watch", docx, "--port", "0"}, Exit::Usage, "", "--port needs 1 to 65535"},
      {{"unmark", docx}, Exit::Usage, "", "exactly one of --path <path> or --all"},
      {{"unmark", docx, "--all", "--path", "/body/p[1]"}, Exit::Usage, "", "exactly one of"},
      {{"dump", xlsx}, Exit::Failed, "", "dump rebuilds Word documents and presentations"},
      {{"add-part", docx}, Exit::Usage, "", "add-part needs --type"},
      {{"query", missing, "cell", "--find", "x", "--json"}, Exit::Failed,
       R"({"success":false,"error":"cannot open )", "No such file or directory"},
      {{"query", junk, "paragraph", "--find", "x"}, Exit::Failed, "", "cannot open"},
      {{"query", text, "paragraph", "--find", "x"}, Exit::Failed, "", "unknown document kind"},
      {{"query", docx, "cell", "--find", "x"}, Exit::Failed, "", "use paragraph"},
      {{"view", missing, "html"}, Exit::Failed, "", "cannot open"},
      {{"view", missing, "pdf", "--out", missing + ".pdf"}, Exit::Failed, "", "no document at"},
  };
  for (const Case& c : cases) {
    const CliOutput r = run_cli(c.args);
    // The row without arguments has no args[0] to show.
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit, c.exit) << shown << "\n" << r.err;
    // An empty `out` or `err` is found in any text, so it leaves that stream unchecked rather than
    // requiring it to be empty.
    EXPECT_THAT(r.out, HasSubstr(c.out)) << shown;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << shown;
  }
}

// A subcommand's own flags stand anywhere among its arguments; another's are refused.
TEST(PloverkitCommandLine, FlagsOfTheirOwnSubcommandOnly) {
  Workspace ws;
  // The first command names a paragraph that is not there and the second could succeed, so only
  // --stop-on-error decides whether the second runs.
  const std::string failing_first =
      R"([{"command":"set","path":"/body/p[999]","props":{"text":"x"}},)"
      R"({"command":"set","path":"/body/p[1]","props":{"text":"changed"}}])";
  for (const bool stop : {true, false}) {
    // A new copy for each run, since the run without the flag changes the document.
    const std::string doc = ws.copy("licenses.docx", stop ? "stop.docx" : "go.docx").string();
    std::vector<std::string> args = {"batch", doc};
    if (stop) args.push_back("--stop-on-error");
    args.insert(args.end(), {"--commands", failing_first, "--json"});
    const CliOutput r = run_cli(args);
    ASSERT_EQ(r.exit, Exit::Done) << r.err;
    // Comparing with `stop` checks both ways: the text must be there with the flag and absent
    // without it. Both runs exit with Done, as a failed command is told in the reply and not by
    // the exit code.
    EXPECT_EQ(r.out.find("not run: an earlier command failed") != std::string::npos, stop) << r.out;
  }
  const std::string docx = ws.copy("licenses.docx").string();
  // Each line ends with a flag of another subcommand, --stop-on-error of batch, --header of import
  // and --all of unmark, so args.back() is the option the message must name.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"query", docx, "paragraph", "--find", "x", "--stop-on-error"},
        {"get", docx, "/body/p[1]", "--header"},
        {"view", docx, "text", "--all"}}) {
    const CliOutput r = run_cli(args);
    EXPECT_EQ(r.exit, Exit::Usage) << args.back();
    EXPECT_THAT(r.err, HasSubstr("unknown option " + args.back()));
  }
}

// Every subcommand reads its options wherever they stand: before its positionals, between them,
// woven among them or after them, a call answers and changes the same. Each placement runs in a
// folder of its own holding the same files.
TEST(PloverkitCommandLine, OptionsStandAnywhereAmongThePositionals) {
  // Each inner vector of `options` is a flag with its value, if it has one, and moves as a unit; a
  // flag parted from its value would be a different command line.
  struct Call {
    std::vector<std::string> positionals;  // "@name": the file of that name in the run's folder
    std::vector<std::vector<std::string>> options;
  } calls[] = {
      {{"close", "@a.docx"}, {{"--json"}}},
      {{"create", "@new.pptx"}, {{"--json"}}},
      {{"query", "@a.docx", "paragraph"}, {{"--find", "licen"}, {"--json"}}},
      {{"batch", "@a.docx"},
       {{"--commands", R"([{"command":"set","path":"/body/p[1]","props":{"text":"x"}}])"},
        {"--stop-on-error"},
        {"--json"}}},
      {{"set", "@a.docx", "/body/p[1]"}, {{"--prop", "text=set"}, {"--prop", "bold=true"}}},
      {{"view", "@a.docx", "text"}, {{"--max-lines", "3"}, {"--json"}}},
      {{"view", "@a.pptx", "svg"}, {{"--page", "1"}, {"--json"}}},
      {{"get", "@a.docx", "/body/p[2]"}, {{"--depth", "0"}, {"--json"}}},
      {{"add", "@a.docx", "/body"}, {{"--type", "paragraph"}, {"--prop", "text=new"}, {"--json"}}},
      {{"validate", "@a.docx"}, {{"--json"}}},
      {{"remove", "@a.docx", "/body/p[3]"}, {{"--json"}}},
      {{"unwatch", "@a.docx"}, {{"--json"}}},
      {{"goto", "@a.docx", "/body/p[1]"}, {{"--json"}}},
      {{"mark", "@a.docx", "/body/p[2]"}, {{"--prop", "note=n"}, {"--prop", "color=red"}}},
      {{"unmark", "@a.docx"}, {{"--all"}, {"--json"}}},
      {{"get-marks", "@a.docx"}, {{"--json"}}},
      {{"open", "@a.docx"}, {{"--json"}}},
      {{"save", "@a.docx"}, {{"--json"}}},
      {{"merge", "@a.docx"}, {{"--data", R"({"name":"x"})"}, {"--output", "@m.docx"}, {"--json"}}},
      {{"move", "@a.docx", "/body/p[3]"}, {{"--before", "/body/p[1]"}, {"--json"}}},
      {{"swap", "@a.docx", "/body/p[1]", "/body/p[2]"}, {{"--json"}}},
      {{"raw", "@a.docx", "/document"}, {{"--start", "1"}, {"--end", "2"}, {"--json"}}},
      {{"raw-set", "@a.docx", "/document"},
       {{"--xpath", "//w:body/w:p[1]"}, {"--action", "remove"}, {"--json"}}},
      {{"import", "@a.xlsx", "/licenses", "@rows.csv"},
       {{"--header"}, {"--start-cell", "B2"}, {"--format", "csv"}, {"--json"}}},
      {{"refresh", "@a.docx"}, {{"--json"}}},
      {{"dump", "@a.docx", "/body/p[1]"}, {{"--out", "@dump.json"}, {"--json"}}},
      {{"add-part", "@a.docx"}, {{"--type", "header"}, {"--json"}}},
  };
  // Builds four command lines from one call: options after, before, between and woven. For "query
  // @a.docx paragraph" with "--find licen" and "--json" the woven one is "query --find licen
  // @a.docx --json paragraph".
  const auto placements = [](const Call& c) {
    std::vector<std::vector<std::string>> out(4);
    const auto& p = c.positionals;  // p[0] is the subcommand
    for (auto& line : out) line.push_back(p[0]);
    // Appends the option groups from `from` up to `to`, cut at the number there are, so the woven
    // loop may ask for a group past the end and get nothing.
    const auto options = [&](std::vector<std::string>& line, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < std::min(to, c.options.size()); ++i)
        line.insert(line.end(), c.options[i].begin(), c.options[i].end());
    };
    out[0].insert(out[0].end(), p.begin() + 1, p.end());  // after
    options(out[0], 0, c.options.size());
    options(out[1], 0, c.options.size());  // before
    out[1].insert(out[1].end(), p.begin() + 1, p.end());
    // Needs at least one positional after the subcommand. With just one, the options end up last
    // and this line equals the first.
    out[2].push_back(p[1]);  // between
    options(out[2], 0, c.options.size());
    out[2].insert(out[2].end(), p.begin() + 2, p.end());
    // Runs as long as the longer of the two lists; when one runs out, the rest of the other
    // follows. merge has one positional and three groups, giving --data with its value, the file,
    // --output with its value, --json.
    for (std::size_t i = 0; i < std::max(c.options.size(), p.size() - 1); ++i) {  // woven
      options(out[3], i, i + 1);
      if (i + 1 < p.size()) out[3].push_back(p[i + 1]);
    }
    return out;
  };
  tallow::testing::TempFiles state;
  // Keeps anything the tool stores under the XDG state folder out of the user's own; all runs of
  // this test share it.
  const tallow::testing::ScopedEnv state_home("XDG_STATE_HOME", state.path().c_str());
  for (const Call& c : calls) {
    std::optional<CliOutput> first;
    for (const std::vector<std::string>& line : placements(c)) {
      // Many of these calls change the document, so each placement starts from new copies: a
      // second removal of /body/p[3] on the same file would take another paragraph.
      Workspace ws;
      ws.copy("licenses.docx", "a.docx");
      ws.copy("licenses.xlsx", "a.xlsx");
      ws.copy("licenses.pptx", "a.pptx");
      ws.files.write("rows.csv", "h1,h2\n1,2\n");
      const std::string folder = ws.files.path().string();
      std::vector<std::string> args;
      // Only names of files in the run's folder start with '@'; every other argument is passed as
      // written.
      for (const std::string& a : line)
        args.push_back(a.starts_with('@') ? folder + "/" + a.substr(1) : a);
      CliOutput r = run_cli(args);
      // Each run's folder has another name, so it is put back to "@" in both streams before they
      // are compared. The loop ends because "@" cannot contain the folder's path.
      for (std::string* text : {&r.out, &r.err})
        for (std::size_t at; (at = text->find(folder)) != std::string::npos;)
          text->replace(at, folder.size(), "@");
      SCOPED_TRACE(::testing::PrintToString(line));
      // Without this, four command lines refused in the same way would count as equal.
      EXPECT_NE(r.exit, Exit::Usage) << r.err;
      if (!first) {
        // The options-after line comes first and is the reference for the other three.
        first = r;
        continue;
      }
      EXPECT_EQ(r.exit, first->exit);
      EXPECT_EQ(r.out, first->out);
      EXPECT_EQ(r.err, first->err);
    }
  }
}

TEST(PloverkitCommandLine, HelpListsEveryServedSubcommand) {
  // The names are written out by hand, so a new subcommand has to be added here. Not all are
  // subcommands: svg is a mode of view.
  const std::string help = run_cli({"--help"}).out;
  for (const char* sub : {"help", "close", "create", "query", "batch", "set", "view", "get",
                          "watch", "unwatch", "goto", "mark", "unmark", "get-marks", "open",
                          "save", "merge", "move", "swap", "raw", "raw-set", "import", "outline",
                          "stats", "issues", "forms", "add-part", "refresh", "dump", "svg"})
    EXPECT_THAT(help, HasSubstr(sub));
}

// The screenshot renderer is a module beside the executable, loaded only for a screenshot: the
// tool copied alone still serves everything else and fails a screenshot with the reason.
TEST(PloverkitCommandLine, AToolWithoutItsRendererFailsOnlyScreenshots) {
  Workspace ws;
  const std::filesystem::path lone = ws.files.path() / "alone" / "ploverkit";
  std::filesystem::create_directories(lone.parent_path());
  std::filesystem::copy_file(tallow::testing::ploverkit_bin(), lone);
  // A bare header is enough, as loading the renderer is expected to fail.
  const std::string pdf = ws.files.write("in.pdf", "%PDF-1.4").string();
  // A real process is needed here: run_cli works inside the test program, while this test depends
  // on what lies beside the executable. The full path as argv[0] starts the copy, not a ploverkit
  // from PATH.
  const auto run = [&](std::vector<std::string> args) {
    base::ProcessOptions options;
    options.argv = std::move(args);
    options.argv.insert(options.argv.begin(), lone.string());
    return base::run_process(options);
  };
  const base::ProcessResult shot =
      run({"view", pdf, "screenshot", "--out", (ws.files.path() / "p.png").string()});
  EXPECT_EQ(shot.exit_code, 1);
  EXPECT_THAT(shot.stderr_data, HasSubstr("cannot load the screenshot renderer " +
                                          (lone.parent_path() / "ploverkit-render.so").string()));
  EXPECT_FALSE(std::filesystem::exists(ws.files.path() / "p.png"));
  // The same lone copy must still answer; "preamble" finds the heading "Preamble", since the
  // search ignores case.
  const base::ProcessResult hits =
      run({"query", ws.copy("licenses.docx").string(), "paragraph", "--find", "preamble", "--json"});
  EXPECT_EQ(hits.exit_code, 0) << hits.stderr_data;
  EXPECT_THAT(hits.stdout_data, HasSubstr(R"("path":"/body/p[2]")"));
}

TEST(PloverkitCreate, EmptyDocumentsOfEachKindAndNeverOverAnExistingFile) {
  Workspace ws;
  // new.PPTX shows that the kind is taken from the suffix whatever its case.
  struct Case {
    std::string name;
    std::string main_part;
    std::string inside;
  } cases[] = {
      {"new.docx", "word/document.xml", "<w:body>"},
      {"new.xlsx", "xl/workbook.xml", "name=\"Sheet1\""},
      {"new.PPTX", "ppt/presentation.xml", "<p:sldIdLst"},
  };
  for (const Case& c : cases) {
    const auto path = ws.files.path() / c.name;
    EXPECT_EQ(run_cli({"create", path.string()}).exit, Exit::Done) << c.name;
    EXPECT_THAT(testing::part_of(path, c.main_part), HasSubstr(c.inside)) << c.name;
    // The bytes are kept so the refused second create can be shown to leave the file as it was.
    const std::string before = base::read_file(path);
    const CliOutput again = run_cli({"create", path.string()});
    EXPECT_EQ(again.exit, Exit::Failed) << c.name;
    EXPECT_THAT(again.err, HasSubstr("already exists"));
    EXPECT_EQ(base::read_file(path), before);
  }
  // The presentation has no slide at all.
  const auto parts = testing::parts_of(ws.files.path() / "new.PPTX");
  for (const auto& [name, bytes] : parts) EXPECT_FALSE(name.starts_with("ppt/slides/")) << name;
  EXPECT_EQ(run_cli({"create", (ws.files.path() / "new.odt").string()}).exit, Exit::Failed);
}

TEST(PloverkitBatch, InputThatIsNotAnArrayIsRefusedWholeAndTheDocumentStays) {
  Workspace ws;
  const auto docx = ws.copy("licenses.docx");
  const std::string before = base::read_file(docx);
  // Valid JSON of the wrong shape, broken JSON and null each give one error for the whole input
  // instead of a results list, and exit with Failed; compare the next test, where single commands
  // fail and the exit is Done.
  for (const char* input : {R"({"command":"set"})", "not json", "null"}) {
    const CliOutput r = ws.batch(docx, input);
    EXPECT_EQ(r.exit, Exit::Failed) << input;
    EXPECT_THAT(r.out, StartsWith(R"({"success":false,"error":)")) << input;
  }
  EXPECT_EQ(base::read_file(docx), before);
}

TEST(PloverkitBatch, NothingIsSavedWhenNoCommandSucceeds) {
  Workspace ws;
  const auto xlsx = ws.copy("licenses.xlsx");
  const std::string before = base::read_file(xlsx);
  // Five commands, each wrong in its own way; the results keep the order of the commands, one for
  // each. remove is a subcommand of the tool but not a batch command.
  const CliOutput r = ws.batch(
      xlsx, R"([{"command":"set","path":"/nosheet/A1","props":{"value":"x"}},)"
            R"({"command":"set","path":"/licenses/A1","props":{"bogus":"1"}},)"
            R"({"command":"remove","path":"/licenses/A1"},"not an object",)"
            R"({"command":"set","props":{"value":"x"}}])");
  EXPECT_EQ(r.exit, Exit::Done);
  EXPECT_EQ(r.out,
            R"({"success":true,"data":{"results":[)"
            R"({"success":false,"error":"no sheet at /nosheet/A1"},)"
            R"({"success":false,"error":"unknown property bogus"},)"
            R"({"success":false,"error":"unknown command remove"},)"
            R"({"success":false,"error":"a command must be an object"},)"
            R"({"success":false,"error":"set needs a \"path\""}]}})"
            "\n");
  EXPECT_EQ(base::read_file(xlsx), before);
}

TEST(PloverkitBatch, ASaveChangesOnlyTheAddressedPartsAndKeepsTheFileMode) {
  Workspace ws;
  const auto xlsx = ws.copy("licenses.xlsx");
  // 0640 differs from the usual 0644 of a new file and 0600 of a temporary one, so a mode lost in
  // the save would show.
  ASSERT_EQ(::chmod(xlsx.c_str(), 0640), 0);
  const auto before = testing::parts_of(xlsx);
  const CliOutput r =
      ws.batch(xlsx, R"([{"command":"set","path":"/licenses/B2","props":{"value":"7"}}])");
  ASSERT_EQ(r.exit, Exit::Done) << r.err;
  const auto after = testing::parts_of(xlsx);
  // Equal counts plus at() on each old name show that no part was added or lost. The value of B2
  // goes into the sheet part itself, so that is the only part that may differ, and it has to.
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, bytes] : before) {
    if (name == "xl/worksheets/sheet1.xml")
      EXPECT_NE(after.at(name), bytes);
    else
      EXPECT_EQ(after.at(name), bytes) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(xlsx.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // The entries keep their order.
  const zip::ZipArchive a = zip::ZipArchive::open(xlsx);
  const zip::ZipArchive b = zip::ZipArchive::open(testing::fixture("licenses.xlsx"));
  for (std::size_t i = 0; i < a.entries().size(); ++i)
    EXPECT_EQ(a.entries()[i].name, b.entries()[i].name);
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(ws.files.path()))
    ++files;
  EXPECT_EQ(files, 2u);  // the workbook and the batch file
}

}  // namespace
}  // namespace tallow::ploverkit
