// The memory commands: recall of the operation log, forgetting machine-made metadata (never the
// user's, never another workspace's), and the export file checked against Python's json module.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/time.h"
#include "commands_metadata/metadata_fixture.h"
#include "db/profile_state.h"
#include "support/real_texts.h"
#include "support/temp_files.h"

namespace tallow::commands::metadata {
namespace {

// Runs the memory commands against seeded resources and metadata in two workspaces, w and other,
// with a profile whose directory is unset until sign_in points it at a temporary folder. Requests
// go in as JSON and are checked by their reply text, by SQL on the tables, or by reading the
// exported file back. Recall reads meta_operations, while forget and export work on
// resource_metadata, so tests add log rows only where they need them. Export needs sign_in first;
// recall and forget are tested without it.
struct MemoryTest : MetadataCommandsTest {
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  base::TempDir dir = base::TempDir::create("memory-export-");

  MemoryTest() {
    app.state().manage(profile);
    // Resources r1 and r2 belong to w; x1 belongs to other and shows whether a command strays
    // outside its workspace.
    add_resources(
        "('r1', 'w', 'file', 'text', 'a.txt', 'docs/a.txt', 't', 't', 'm'), "
        "('r2', 'w', 'file', 'text', '合同.pdf', '合同.pdf', 't', 't', 'm'), "
        "('x1', 'other', 'file', 'text', 'x.txt', 'x.txt', 't', 't', 'm')");
    // Four rows are in w, one of them the user's own. The dates set the export order, with
    // entities.party the newest in w; x1 is newer still, so it would lead if the workspace were
    // ignored. The importance 1e300 is a valid double but too large for a float.
    add_metadata(
        "('r1', 'full', 0.8, 'ai-organize', '{\"a\":1}', 'm1', 'c1', '2026-01-03'), "
        "('r1', 'subjects', 0.5, 'user', '[\"采购\"]', NULL, 'c2', '2026-01-02'), "
        "('r1', 'entities.party', 1, 'ai-summary', '{\"party\":\"ACME\"}', 'm2', 'c3', "
        "'2026-01-04'), "
        "('r2', 'full', 1e300, 'ai-organize', '{}', NULL, 'c4', '2026-01-01'), "
        "('x1', 'full', 0.25, 'ai-organize', '{}', NULL, 'c5', '2026-01-05')");
  }
  // The guard is a temporary, so the profile lock is released again at the end of this statement.
  void sign_in() { *profile->dir.lock() = dir.path(); }
  // Wraps the body, raw JSON, in the request key the commands expect.
  std::string request(std::string command, std::string_view body) {
    return call(std::move(command), std::string(R"({"request":)") + std::string(body) + "}");
  }
  // The values are placed straight into the SQL text, so they must not contain a single quote.
  void log_entry(std::string_view workspace, std::string_view kind, std::string_view at) {
    exec(fmt::format("INSERT INTO meta_operations (workspace_id, operation_kind, payload_summary, "
                     "created_at) VALUES ('{}', '{}', 'p', '{}')",
                     workspace, kind, at));
  }
};

TEST_F(MemoryTest, RecallFiltersClampsAndDefaultsToTheLastDay) {
  // Time stands still for the whole test. Without that, the entry exactly one day old could slip
  // out of the window between its insert and the recall.
  base::ManualClock clock(base::Timestamp{1'780'000'000, 0});
  base::ScopedClockOverride fixed(clock);
  const auto at = [](std::int64_t seconds_ago) {
    return base::format_rfc3339_utc({1'780'000'000 - seconds_ago, 0});
  };
  // Even numbers give 60 find_similar entries and odd ones 60 filter entries, one second apart and
  // all within the last two minutes.
  for (int i = 0; i < 120; ++i) log_entry("w", i % 2 ? "filter" : "find_similar", at(i));
  log_entry("w", "filter", at(86'400));      // exactly a day ago: still inside
  log_entry("w", "filter", at(86'401));      // older
  log_entry("other", "filter", at(1));
  exec("INSERT INTO meta_operations (workspace_id, resource_id, operation_kind, created_at) "
       "VALUES ('w', 'r1', 'put_metadata', '" + at(5) + "')");

  // Counts entries by their "id": key. The opening quote keeps "workspaceId" and "resourceId" out,
  // and an error reply counts as 0.
  const auto count = [&](std::string_view body) {
    const std::string reply = request("memory_recall", body);
    std::size_t n = 0;
    for (std::size_t p = reply.find("\"id\":"); p != std::string::npos;
         p = reply.find("\"id\":", p + 1)) {
      ++n;
    }
    return n;
  };
  // The last day holds 122 entries of w: the 120 from the loop, the one exactly a day old and the
  // put_metadata one. With no limit given, 20 come back.
  EXPECT_EQ(count(R"({"workspaceId":"w"})"), 20u);
  // The limit is clamped to 1 through 100 and not refused: 0 and -4 become 1, and 1000 becomes
  // 100.
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":0})"), 1u);
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":-4})"), 1u);
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":1000})"), 100u);
  // An empty since is accepted and lifts the one-day window; the two filter counts below show the
  // difference.
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":1000,"since":""})"), 100u);
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":100,"operationKind":"put_metadata"})"), 1u);
  // 60 from the loop and the one exactly a day old. The entry one second older falls outside, and
  // the one in other does not count.
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":100,"operationKind":"filter"})"), 61u);
  // Without the window the older entry joins in, which makes 62.
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":100,"operationKind":"filter","since":""})"),
            62u);
  // Both "all" and an empty kind switch the kind filter off, so the limit of 100 decides.
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":100,"operationKind":"all"})"), 100u);
  EXPECT_EQ(count(R"({"workspaceId":"w","limit":100,"operationKind":""})"), 100u);
  // Ids follow the inserts: 1 to 120 from the loop, 121 and 122 for the day-old pair, then 123
  // here and 124 for put_metadata.
  EXPECT_EQ(request("memory_recall", R"({"workspaceId":"other"})"),
            R"([{"id":123,"workspaceId":"other","resourceId":null,"operationKind":"filter",)"
            R"("payloadSummary":"p","createdAt":")" + at(1) + R"("}])");
  EXPECT_EQ(request("memory_recall", R"({"workspaceId":"w","operationKind":"put_metadata"})"),
            R"([{"id":124,"workspaceId":"w","resourceId":"r1","operationKind":"put_metadata",)"
            R"("payloadSummary":null,"createdAt":")" + at(5) + R"("}])");

  // Kinds are matched by exact case, and an unknown one is an error, not an empty list.
  EXPECT_EQ(request("memory_recall", R"({"workspaceId":"w","operationKind":"Filter"})"),
            "error: unknown operation_kind: Filter");
  EXPECT_EQ(request("memory_recall", R"({"workspaceId":"w","limit":5.0})"),
            "error: invalid args `request` for command `memory_recall`: invalid type: floating "
            "point `5.0`, expected i64");
  EXPECT_EQ(request("memory_recall", R"({"limit":5})"),
            "error: invalid args `request` for command `memory_recall`: missing field "
            "`workspaceId`");
}

TEST_F(MemoryTest, ForgetKeepsTheUsersRowsAndStaysInsideItsWorkspace) {
  // Lists the rows of both workspaces in a fixed order, so a deletion in the wrong place shows up
  // too.
  const auto rows = [&] {
    return text("SELECT group_concat(resource_id || ':' || metadata_kind, ',') FROM (SELECT * "
                "FROM resource_metadata ORDER BY 1, 2)");
  };
  const std::string all = "r1:entities.party,r1:full,r1:subjects,r2:full,x1:full";
  // A resource and the whole workspace together are refused, and so is neither of them; a null
  // confirmation counts as not given.
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"r1",)"
                                     R"("confirmFullWorkspace":true})"),
            "error: memory_forget: confirm_full_workspace=true 时不能同时传 resource_id(避免误删)");
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","confirmFullWorkspace":null})"),
            "error: memory_forget: 至少传 resource_id 或 confirm_full_workspace=true 之一");
  // A resource of another workspace deletes nothing.
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"x1"})"),
            R"({"deleted":0})");
  // The kind is compared by exact case, so "FULL" does not match "full".
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"r1",)"
                                     R"("metadataKind":"FULL"})"),
            R"({"deleted":0})");
  // The kind matches here, but the row's domain is user, so it stays and the count is 0.
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"r1",)"
                                     R"("metadataKind":"subjects"})"),
            R"({"deleted":0})");
  EXPECT_EQ(rows(), all);
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"r1",)"
                                     R"("metadataKind":"full"})"),
            R"({"deleted":1})");
  // The full row is already gone, so entities.party is the only machine-made row left on r1.
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","resourceId":"r1"})"),
            R"({"deleted":1})");
  EXPECT_EQ(rows(), "r1:subjects,r2:full,x1:full");
  // With the whole workspace confirmed, the kind does not narrow the deletion: r2's full row goes
  // although subjects was named, and the user's subjects row stays.
  EXPECT_EQ(request("memory_forget", R"({"workspaceId":"w","confirmFullWorkspace":true,)"
                                     R"("metadataKind":"subjects"})"),
            R"({"deleted":1})");
  EXPECT_EQ(rows(), "r1:subjects,x1:full");
  // The forget calls above leave no entry in the operation log.
  EXPECT_EQ(text("SELECT count(*) FROM meta_operations"), "0");
}

// Python's json module prints the document with sorted keys and an indent of 2.
std::string python_printed(const std::filesystem::path& file) {
  // Non-ASCII text is printed as it is, not escaped. The path stands in single quotes for the
  // shell, so it must not contain one itself. If Python cannot parse the file it writes nothing to
  // its output, and the comparison with the document fails.
  const std::string cmd =
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1], encoding=\"utf-8\")); "
      "sys.stdout.write(json.dumps(d, sort_keys=True, indent=2, ensure_ascii=False))' '" +
      file.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST_F(MemoryTest, ExportWritesTheIndentedDocumentIntoTheProfile) {
  // Before sign_in there is no directory to write to, so the export is refused.
  EXPECT_EQ(request("memory_export", R"({"workspaceId":"w"})"), "error: 请先登录后再操作本地文件");
  sign_in();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "memory_exports" / "x"));

  // The star in the requested name becomes an underscore while the space is kept, giving "a
  // b_.json".
  const std::string reply =
      request("memory_export", R"({"workspaceId":"w","outputFilename":"a b*.json"})");
  const std::filesystem::path file = dir.path() / "memory_exports" / "a b_.json";
  const std::string doc = tallow::testing::read_whole_file(file);
  // Doubled braces are literal ones for fmt. The count covers the four rows of w, and bytes must
  // equal the size of the file on disk.
  EXPECT_EQ(reply, fmt::format(R"({{"outputPath":"memory_exports/a b_.json","absolutePath":"{}",)"
                               R"("itemCount":4,"bytes":{}}})",
                               file.string(), doc.size()));
  EXPECT_EQ(doc, python_printed(file));
  // Newest change first; importance is the float's exact value; beyond the float range: null.
  EXPECT_NE(doc.find(R"("importance": 1.0,)"), std::string::npos);
  // The seeded 0.8 has no exact float; the nearest one, written out as a double, is
  // 0.800000011920929.
  EXPECT_NE(doc.find(R"("importance": 0.800000011920929,)"), std::string::npos);
  // From r2's 1e300, which no float can hold.
  EXPECT_NE(doc.find(R"("importance": null,)"), std::string::npos);
  EXPECT_NE(doc.find(R"("relPath": "合同.pdf",)"), std::string::npos);
  // The row of 2026-01-04 must come before the first full row, which is of 2026-01-03.
  EXPECT_LT(doc.find("entities.party"), doc.find("\"full\""));
  EXPECT_EQ(doc.find("x1"), std::string::npos);

  // Filters; an empty list filters nothing; the same name is replaced.
  EXPECT_NE(request("memory_export", R"({"workspaceId":"w","outputFilename":"a b*.json",)"
                                     R"("includeDomains":["user"],"includeKinds":[]})")
                .find(R"("itemCount":1)"),
            std::string::npos);
  EXPECT_EQ(python_printed(file), tallow::testing::read_whole_file(file));
  EXPECT_NE(tallow::testing::read_whole_file(file).find(R"("domain": "user")"), std::string::npos);
  // Both filters have to match. Two full rows from ai-organize and the user's subjects row pass,
  // while entities.party fails on kind and domain, which leaves 3.
  EXPECT_NE(request("memory_export", R"({"workspaceId":"w","outputFilename":"k.json",)"
                                     R"("includeKinds":["full","subjects"],)"
                                     R"("includeDomains":["ai-organize","user"]})")
                .find(R"("itemCount":3)"),
            std::string::npos);

  // An empty workspace; a generated name.
  const std::string empty = request("memory_export", R"({"workspaceId":"none/x"})");
  EXPECT_NE(empty.find(R"("outputPath":"memory_exports/metadata_export_none_x_)"),
            std::string::npos);
  EXPECT_NE(empty.find(R"("itemCount":0)"), std::string::npos);
  // The rest of the generated name is not known here, so the file is found by its prefix.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "memory_exports")) {
    if (e.path().filename().string().starts_with("metadata_export_none_x_")) {
      const std::string body = tallow::testing::read_whole_file(e.path());
      EXPECT_NE(body.find("\"items\": [],"), std::string::npos);
      EXPECT_EQ(body, python_printed(e.path()));
    }
  }
}

// A document of several megabytes, its texts full of escapes, is written whole; a write that
// fails at the end leaves neither a partial file nor its temporary file.
TEST_F(MemoryTest, ExportOfManyRowsIsWrittenWholeOrNotAtAll) {
  sign_in();
  // Adds resources b1 to b6000 to w, counted up by the recursive query.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, "
      "updated_at, manifest_path) SELECT 'b' || i, 'w', 'file', 'text', 'b.txt', 'b.txt', 't', "
      "'t', 'm' FROM n");
  // 300 random bytes give 600 hex digits, and every digit A is replaced by an escaped quote, so
  // the stored content is still valid JSON. The row number in updated_at gives the rows distinct
  // dates.
  exec(
      "INSERT INTO resource_metadata (resource_id, metadata_kind, importance, domain, "
      "content_json, model_id, created_at, updated_at) SELECT id, 'full', 0.5, 'ai-organize', "
      "'{\"k\":\"' || replace(hex(randomblob(300)), 'A', '\\\"') || '\"}', NULL, 'c', "
      "printf('2026-03-%05d', rowid) FROM resources WHERE id LIKE 'b%'");
  const std::string reply =
      request("memory_export", R"({"workspaceId":"w","outputFilename":"big.json"})");
  const std::filesystem::path file = dir.path() / "memory_exports" / "big.json";
  const std::string doc = tallow::testing::read_whole_file(file);
  // More than 4,194,304 bytes: the hex digits alone come to 3.6 million, and the keys and other
  // fields add the rest.
  EXPECT_GT(doc.size(), std::size_t{4} << 20);
  // The 6000 new rows and the four seeded ones.
  EXPECT_NE(reply.find(R"("itemCount":6004,)"), std::string::npos) << reply.substr(0, 200);
  EXPECT_NE(reply.find(fmt::format(R"("bytes":{}}})", doc.size())), std::string::npos);
  EXPECT_EQ(doc, python_printed(file));

  const std::filesystem::path blocked = dir.path() / "memory_exports" / "taken.json";
  // A folder with something in it holds the target name, so a file cannot be moved into its place.
  std::filesystem::create_directories(blocked / "inside");
  // Only the 27 characters of the fixed prefix are compared; the reason after it is left open.
  EXPECT_EQ(request("memory_export", R"({"workspaceId":"w","outputFilename":"taken.json"})")
                .substr(0, 27),
            "error: write memory export:");
  EXPECT_TRUE(std::filesystem::exists(blocked / "inside"));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path() / "memory_exports"))
    names.push_back(e.path().filename().string());
  // Directory order is not specified, so the names are sorted first. Just these two may remain; a
  // leftover temporary file would be a third.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.json", "taken.json"}));
}

TEST_F(MemoryTest, ExportRefusesANameThatIsNotAPlainFileName) {
  sign_in();
  // An empty name is refused, whereas leaving the field out gives a generated one. The last two
  // are escaped for C++ and again for JSON: the command receives a single backslash between a and
  // b, and a control character after x.
  for (const char* name : {"", ".", "..", "a/b.json", "a\\\\b", "x\\u0001"}) {
    EXPECT_EQ(request("memory_export",
                      fmt::format(R"({{"workspaceId":"w","outputFilename":"{}"}})", name)),
              "error: memory_export: outputFilename must be a plain file name (no path separator "
              "or control character, not \".\" or \"..\", at most 255 bytes)")
        << name;
  }
  // The name is checked before the folder is created, so a refused request leaves nothing behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "memory_exports"));
  // A file where the folder belongs.
  base::write_file_atomic(dir.path() / "memory_exports", "x");
  // Compares the 34 characters of the fixed prefix, up to where the cause begins.
  EXPECT_EQ(request("memory_export", R"({"workspaceId":"w"})").substr(0, 34),
            "error: create memory_exports dir: ");
}

TEST_F(MemoryTest, APoisonedLockAnswersThePrefixedText) {
  // Without a profile directory the export would stop at its login error, as shown above, and not
  // give the lock's text.
  sign_in();
  poison();
  // One body serves the three commands, and the same error text must come from each.
  for (const char* command : {"memory_recall", "memory_forget", "memory_export"}) {
    EXPECT_EQ(request(command, R"({"workspaceId":"w","resourceId":"r1"})"),
              "error: db lock poisoned: poisoned lock: another task failed inside")
        << command;
  }
}

}  // namespace
}  // namespace tallow::commands::metadata
