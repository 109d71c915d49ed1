// The office tool runner against the fake tool and small shell-script tools: where the tool is
// found, how a run is bounded and decoded, the view texts, the query and batch reply rules, and
// the stored file handed to the tool.
#include "office/ploverkit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "db/connection.h"
#include "json/reader.h"
#include "office/ploverkit_batch.h"
#include "support/catalogue_fixture.h"
#include "support/fake_office_tool.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using testing::FakeOfficeTool;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// A tool made of a shell script, for runs whose output the fake tool cannot shape.
fs::path script_tool(const fs::path& dir, std::string_view body) {
  // The file name is fixed, so a second script in the same folder would replace the first. Tests
  // that need more than one tool write the others under their own names.
  const fs::path path = dir / "tool.sh";
  // The interpreter line and the execute permission set below let the script be started directly,
  // like a real executable.
  testing::write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// Turns a throw into text that can be compared. A call that unexpectedly succeeds yields "(no
// error)", which then shows up in the mismatch; exceptions other than `Error` pass through and
// fail the test.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(PloverkitTest, LocatingTakesTheVariableThenTheUserDataFolder) {
  base::TempDir tmp = base::TempDir::create("ploverkit-locate-");
  // Points the user data folder at an empty temporary one, so a copy installed on the developer's
  // machine cannot affect the result.
  testing::ScopedEnv data_home("XDG_DATA_HOME", tmp.path().c_str());
  {
    testing::ScopedEnv bin("PLOVERKIT_BIN", (tmp.path() / "missing").c_str());
    // The variable names a path that does not exist and nothing is installed yet, so both places
    // fail and the answer is empty.
    EXPECT_EQ(locate_ploverkit_executable(), std::nullopt);
  }
  const fs::path installed = tmp.path() / "Ploverkit" / "ploverkit";
  // An empty file without execute permission is enough: locating tests for existence, not for
  // whether the tool can run.
  testing::write_file(installed, "");
  {
    testing::ScopedEnv bin("PLOVERKIT_BIN", (tmp.path() / "missing").c_str());
    // A variable that names a missing path is passed over rather than reported, and the installed
    // file is found instead.
    EXPECT_EQ(locate_ploverkit_executable(), installed);
  }
  // A folder exists, so it is taken; running it then fails to start.
  testing::ScopedEnv bin("PLOVERKIT_BIN", tmp.path().c_str());
  // The installed file still exists at this point, so this also shows that the variable takes
  // precedence.
  ASSERT_EQ(locate_ploverkit_executable(), tmp.path());
  EXPECT_THAT(error_text([&] { run_ploverkit(tmp.path(), {"--help"}); }),
              HasSubstr("spawn ploverkit failed: "));
}

TEST(PloverkitTest, RunDecodesOutputSetsTheEnvironmentAndIsBounded) {
  base::TempDir tmp = base::TempDir::create("ploverkit-runner-test-");
  // The bytes written as \377 and \376 can never occur in UTF-8, which makes the decoding visible
  // on both streams. `read` succeeds only if a line arrives on stdin, so the "stdin:" text would
  // reveal any input handed to the tool.
  const fs::path tool = script_tool(
      tmp.path(),
      R"(printf 'env=%s\377\n' "$DOTNET_SYSTEM_GLOBALIZATION_INVARIANT"; printf 'a\376' >&2; )"
      R"(read line && echo "stdin:$line"; exit 7)");
  const OfficeToolOutput run = run_ploverkit(tool, {});
  EXPECT_EQ(run.exit_code, 7);
  // The runner sets the variable to 0, and the invalid byte becomes U+FFFD, which is EF BF BD in
  // UTF-8.
  EXPECT_EQ(run.stdout_text, "env=0\xEF\xBF\xBD\n");  // stdin is empty: nothing read
  EXPECT_EQ(run.stderr_text, "a\xEF\xBF\xBD");
  // The capturing variant returns stdout as raw bytes, so the same run keeps \377 unchanged.
  EXPECT_EQ(run_ploverkit_capture(tool, {}).stdout_bytes, "env=0\377\n");

  const fs::path killed = tmp.path() / "killed";
  testing::write_file(killed, "#!/bin/sh\nkill -9 $$\n");
  ::chmod(killed.c_str(), 0755);
  // A process ended by a signal has no exit code of its own; it is reported as -1 and does not
  // throw.
  EXPECT_EQ(run_ploverkit(killed, {}).exit_code, -1);

  const fs::path hang = tmp.path() / "hang";
  // With `exec` the sleep replaces the shell, so the process stopped at the limit is the sleep
  // itself.
  testing::write_file(hang, "#!/bin/sh\nexec sleep 60\n");
  ::chmod(hang.c_str(), 0755);
  // The message says that the run timed out after 1s and the child process was terminated; the
  // number is the limit passed in.
  EXPECT_EQ(error_text([&] { run_ploverkit(hang, {}, std::chrono::seconds(1)); }),
            "spawn ploverkit failed: ploverkit 运行超时(1s),已终止子进程");
  // Failing to start is thrown as an error, unlike a non-zero exit, which comes back in the
  // result.
  EXPECT_EQ(error_text([&] { run_ploverkit(tmp.path() / "none", {}); }),
            "spawn ploverkit failed: No such file or directory (os error 2)");
}

// What the tool and its children put in TMPDIR (LibreOffice's inflated parts) goes with the run:
// after a success, a failure, and a run killed at its limit.
TEST(PloverkitTest, EachRunHasATemporaryFolderOfItsOwnThatGoesWithIt) {
  // The script lives in a second folder because the first must end up empty; a tool stored there
  // would spoil the final check.
  base::TempDir tmp = base::TempDir::create("ploverkit-tmp-");
  base::TempDir tools = base::TempDir::create("ploverkit-tools-");
  const testing::ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  // The script first checks that its TMPDIR is a `ploverkit-run-` folder beneath the test's own
  // and exits with 9 if not. It then leaves a file of 100000 bytes behind. In the hang case a
  // background sleep runs beside the main one, so the run has a child process as well when the
  // limit strikes.
  const fs::path tool = script_tool(tools.path(), R"(case "$TMPDIR" in
  )" + tmp.path().string() + R"(/ploverkit-run-*) ;;
  *) echo "TMPDIR is $TMPDIR"; exit 9 ;;
esac
head -c 100000 /dev/zero > "$TMPDIR/inflated.tmp"
case "$1" in
  ok) exit 0 ;;
  fail) exit 1 ;;
  hang) sleep 60 & exec sleep 60 ;;
esac)");
  // The streamed part is evaluated only when the check fails, so the second run happens just to
  // show which TMPDIR the script saw.
  EXPECT_EQ(run_ploverkit(tool, {"ok"}).exit_code, 0) << run_ploverkit(tool, {"ok"}).stdout_text;
  EXPECT_EQ(run_ploverkit(tool, {"fail"}).exit_code, 1);
  EXPECT_EQ(error_text([&] { run_ploverkit(tool, {"hang"}, std::chrono::seconds(1)); }),
            "spawn ploverkit failed: ploverkit 运行超时(1s),已终止子进程");
  // Checked once after all the runs, so a folder left by any one of them fails the test.
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(PloverkitTest, ViewTextsNameTheExitTrimmedStderrAndMissingOutput) {
  base::TempDir tmp = base::TempDir::create("ploverkit-view-");
  FakeOfficeTool tool;
  const fs::path out = tmp.path() / "out.pdf";
  // The spaces and newline around "boom" are there to be trimmed from the message.
  tool.plan(R"({"reply":{"exit":3,"stderr":"  boom \n"}})");
  EXPECT_EQ(error_text([&] { ploverkit_view_pdf(tool.tool(), tmp.path() / "a.docx", out); }),
            "ploverkit view pdf 失败(exit=3): boom");
  // One plan serves the next two calls. The tool claims success without writing a file, and the
  // two views word that differently: only the screenshot text mentions exit=0.
  tool.plan(R"({"reply":{"exit":0}})");
  EXPECT_EQ(error_text([&] { ploverkit_view_screenshot(tool.tool(), tmp.path() / "a.docx", out); }),
            "ploverkit view screenshot 返回 exit=0 但输出文件不存在: " + out.string());
  EXPECT_EQ(error_text([&] { ploverkit_view_pdf(tool.tool(), tmp.path() / "a.docx", out); }),
            "ploverkit view pdf 输出文件不存在: " + out.string());
  // Setting `out` makes the fake tool create the output file, the one thing the previous plan
  // lacked.
  tool.plan(R"({"reply":{"exit":0,"out":true}})");
  ploverkit_view_pdf(tool.tool(), tmp.path() / "a.docx", out);
  EXPECT_TRUE(fs::exists(out));
  EXPECT_THAT(tool.calls().back(), HasSubstr(R"(["view", ")"));
}

// One planned reply and what the query must make of it. The document is only a name, as no such
// file is created; its extension decides which selector is used.
struct QueryCase {
  const char* name;
  const char* document;
  const char* stdout_text;
  int exit;
  std::vector<QueryMatch> matches;
  const char* error;  // a part of the OfficeToolError's text; nullptr: matches
};

TEST(PloverkitTest, QueryRepliesAreReadByTheirRules) {
  // If `data` is present and not null, a top-level `results` is ignored, so an empty `data` object
  // gives no matches. A null `data` is accepted, but null `results` inside it is a parse error.
  // The exit code is examined before stdout: "ignored" is not JSON, yet the error is nonzero_exit.
  // `Book.XLSX` selects cells despite its capitals, and a name without an extension selects
  // paragraphs.
  const QueryCase cases[] = {
      {"value stands in for an empty text", "a.docx",
       R"({"results":[{"path":"/p[1]","text":"","value":"x"}]})", 0, {{"/p[1]", "x"}}, nullptr},
      {"data wins even when empty", "a.docx", R"({"data":{},"results":[{"path":"/p","text":"t"}]})",
       0, {}, nullptr},
      {"hits without path or text drop", "a.docx",
       R"({"data":{"results":[{"path":"","text":"a"},{"text":"b"},{"path":"/q"},)"
       R"({"path":"/r","text":"r","extra":1},{"path":null,"value":"v"}]}})",
       0, {{"/r", "r"}}, nullptr},
      {"no lists at all", "a.docx", R"({"data":null})", 0, {}, nullptr},
      {"second JSON value", "a.docx", R"({"results":[]} {"results":[]})", 0, {},
       "json_parse_error - query json: "},
      {"null results inside data", "a.docx", R"({"data":{"results":null}})", 0, {},
       "json_parse_error - query json: "},
      {"duplicate key", "a.docx", R"({"results":[],"results":[]})", 0, {},
       "json_parse_error - query json: "},
      {"garbage", "a.docx", "not json", 0, {}, "json_parse_error - query json: "},
      {"non-zero exit", "Book.XLSX", "ignored", 4, {},
       "nonzero_exit - query selector=cell exit=4 stderr=busy\n"},
      {"no extension", "notes", "ignored", 4, {},
       "nonzero_exit - query selector=paragraph exit=4 stderr=busy\n"},
  };
  base::TempDir tmp = base::TempDir::create("ploverkit-query-");
  FakeOfficeTool tool;
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plan = R"({"reply":{"stdout":)";
    // Quotes and escapes the reply text, so that even broken JSON can travel as a plain string
    // inside the plan.
    json::detail::encode_string(c.stdout_text, plan);
    // Doubled braces are literal in a format string. For exit 4 this appends
    // `,"stderr":"busy\n","exit":4}}`, which closes both the reply and the plan.
    plan += fmt::format(R"(,"stderr":"busy\n","exit":{}}}}})", c.exit);
    tool.plan(plan);
    if (c.error == nullptr) {
      EXPECT_EQ(query_ploverkit_text(tool.tool(), tmp.path() / c.document, "Total"), c.matches);
    } else {
      EXPECT_THAT(error_text([&] { query_ploverkit_text(tool.tool(), tmp.path() / c.document, "T"); }),
                  HasSubstr(c.error));
    }
  }
  // This looks at the last call made, so it relies on the final case in the table being the one
  // with no extension and an expected error, which searches for "T".
  EXPECT_THAT(tool.calls().back(), HasSubstr(R"("paragraph", "--find", "T", "--json"])"));
}

struct BatchCase {
  const char* name;
  const char* stdout_text;
  int exit;
  std::vector<BatchItemResult> results;
  const char* error;  // the whole OfficeToolError text, or its start; nullptr: results
};

TEST(PloverkitTest, BatchRepliesAreReadByTheirRules) {
  const std::string garbage(5000, 'g');
  // Unlike a query, a batch is judged by its JSON and not its exit code: success with exit 1 still
  // returns results. The list may sit under `data.results` or directly in `data`, and a missing
  // `success` is no failure. When `success` is false, the error is quoted as JSON, or replaced by
  // the exit code and stderr if there is none.
  const BatchCase cases[] = {
      {"success without data", R"({"success":true})", 0, {}, nullptr},
      {"exit code not examined", R"({"success":true,"data":{"results":[]}})", 1, {}, nullptr},
      {"item fields", R"({"data":{"results":[{"success":true,"output":"o"},{"error":"e"}]}})", 0,
       {{true, "o", std::nullopt}, {false, std::nullopt, "e"}}, nullptr},
      {"bare list", R"({"success":true,"data":[{"success":true}]})", 0, {{true, {}, {}}}, nullptr},
      {"object error", R"({"success":false,"error":{"code":7}})", 0, {},
       R"(batch_top_level_error - {"code":7})"},
      {"string error keeps its quotes", R"({"success":false,"error":"abc"})", 0, {},
       R"(batch_top_level_error - "abc")"},
      {"no error", R"({"success":false})", 2, {}, "batch_top_level_error - exit=2 stderr=oops"},
      {"second value", R"({"success":true} [])", 0, {}, "json_parse_error - batch json: "},
  };
  base::TempDir tmp = base::TempDir::create("ploverkit-batches-test-");
  FakeOfficeTool tool;
  const json::Value commands = json::parse(R"([{"path":"/p","command":"set","props":{"b":1,"a":2}}])");
  // Keys come out sorted at each level, so "command" precedes "path" and "a" precedes "b" whatever
  // order the caller used.
  EXPECT_EQ(serialize_batch_commands(commands),
            R"([{"command":"set","path":"/p","props":{"a":2,"b":1}}])");
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string plan = R"({"reply":{"stdout":)";
    json::detail::encode_string(c.stdout_text, plan);
    plan += fmt::format(R"(,"stderr":"oops","exit":{}}}}})", c.exit);
    tool.plan(plan);
    if (c.error == nullptr) {
      EXPECT_EQ(run_ploverkit_batch(tool.tool(), tmp.path() / "a.docx", commands, tmp.path()), c.results);
    } else {
      EXPECT_THAT(error_text([&] { run_ploverkit_batch(tool.tool(), tmp.path() / "a.docx", commands, tmp.path()); }),
                  ::testing::StartsWith(c.error));
    }
  }
  // The filler consists of the letter g alone, so it can be placed between quotes without
  // escaping.
  std::string plan = R"({"reply":{"stdout":")" + garbage + R"("}})";
  tool.plan(plan);
  const std::string text =
      error_text([&] { run_ploverkit_batch(tool.tool(), tmp.path() / "a.docx", commands, tmp.path()); });
  EXPECT_THAT(text, ::testing::StartsWith("json_parse_error - batch json: "));
  // Only the first 200 of the 5000 bytes reach the message, which keeps a huge reply out of the
  // error text.
  EXPECT_THAT(text, EndsWith("; stdout head: " + garbage.substr(0, 200)));

  // A run that exceeds its limit and a tool that cannot start both surface as spawn_error, with
  // the runner's own message kept behind the prefix.
  tool.plan(R"({"mode":"hang"})");
  EXPECT_EQ(error_text([&] {
              run_ploverkit_batch(tool.tool(), tmp.path() / "a.docx", commands, tmp.path(),
                                  std::chrono::seconds(1));
            }),
            "spawn_error - spawn ploverkit failed: ploverkit 运行超时(1s),已终止子进程");
  EXPECT_THAT(error_text([&] {
                run_ploverkit_batch(tmp.path() / "none", tmp.path() / "a.docx", commands, tmp.path());
              }),
              ::testing::StartsWith("spawn_error - spawn ploverkit failed: "));
  // The object is deliberately left open. The function adds its own leading comma and the results
  // field but no closing brace, so the caller can append more fields and must close the object
  // itself.
  std::string report = "{\"ok\":true";
  write_results_json_field(report, {{true, "o", std::nullopt}, {false, std::nullopt, "e"}});
  EXPECT_EQ(report, R"({"ok":true,"results":[{"success":true,"output":"o"},{"success":false,"error":"e"}])");
}

// The base fixture supplies the `conn` and `profile` used below.
struct TargetTest : testing::ProfileDatabaseTest {};

TEST_F(TargetTest, StoredFileOfAFileResource) {
  testing::CatalogueBuilder b(conn, profile);
  const std::string ws = b.workspace("W");
  const std::string folder = b.folder(ws, std::nullopt, "Docs");
  const std::string file = b.file(ws, std::nullopt, "a:b.docx");
  // The folder exists in the catalogue, so it is its kind that is refused, not a failed lookup.
  EXPECT_EQ(error_text([&] { resolve_ploverkit_target_path(conn, profile, ws, folder); }),
            "ploverkit: only file kind supported, got folder");
  // The lookup uses workspace and id together: a valid file id under another workspace counts as
  // not found.
  EXPECT_EQ(error_text([&] { resolve_ploverkit_target_path(conn, profile, "other", file); }),
            "ploverkit: resource not found: workspace=other, id=" + file);
  // The blob sits in a folder named after the resource id, and the colon in the resource name
  // becomes an underscore in the stored name.
  const fs::path stored = profile / "workspaces" / ws / ".velko" / "blobs" / file / "a_b.docx";
  // This has to run before the file is written below: the catalogue entry alone is not enough, the
  // stored file must exist too.
  EXPECT_EQ(error_text([&] { resolve_ploverkit_target_path(conn, profile, ws, file); }),
            "ploverkit: blob file not found at " + stored.string());
  testing::write_file(stored, "x");
  const PloverkitTarget target = resolve_ploverkit_target_path(conn, profile, ws, file);
  EXPECT_EQ(target.path, stored);
  // The target carries the resource's own name with its colon, although the path uses the altered
  // one.
  EXPECT_EQ(target.name, "a:b.docx");
}

}  // namespace
}  // namespace tallow::office
