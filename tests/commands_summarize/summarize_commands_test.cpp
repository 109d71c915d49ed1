// The summary commands through the dispatcher, on an in-memory index database made by our
// migrations and a temporary profile folder, with real texts nobody here wrote: Debian's licence
// texts and Chinese manual pages. Hashes are checked against sha256sum.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/guarded.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "commands/summarize/register.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "mutations/summaries.h"
#include "mutations/summary_store.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"
#include "support/real_texts.h"
#include "support/storage_testing.h"

namespace tallow::commands::summarize {
namespace {

// The result includes the surrounding quotes, so it is spliced into the arguments as a complete
// value.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// Asks the system's own tool, so the expected hash does not come from the code under test. The
// tool prints 64 hex digits before the file name, and only those are read. The path is in single
// quotes and must not hold one.
std::string sha256sum(const std::filesystem::path& file) {
  FILE* pipe = ::popen(("sha256sum '" + file.string() + "'").c_str(), "r");
  char buf[128] = {};
  const std::size_t n = std::fread(buf, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

// Drives the commands without a host process. The database and profile are shared pointers, so the
// app works on the same objects that the tests read and change directly.
struct SummarizeTest : ::testing::Test {
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  base::TempDir dir = base::TempDir::create("summaries-");
  std::string ws;
  std::string folder;

  // The states are handed to the app before any command runs. The lock taken here lasts to the end
  // of the constructor, so the workspace and folder exist before a test can call a command.
  SummarizeTest() {
    app.state().manage(db);
    app.state().manage(profile);
    register_summarize_commands(app.commands());
    auto conn = db->lock();
    tallow::testing::CatalogueBuilder cat(*conn, dir.path());
    ws = cat.workspace("W");
    folder = cat.folder(ws, std::nullopt, "docs");
  }
  // Runs before the members are destroyed, so the app is shut down while the database, the profile
  // and the folder are still there.
  ~SummarizeTest() override { app.shutdown(); }

  // Until a test calls this the profile has no folder, and commands that need the stored files
  // answer with the sign-in error.
  void sign_in() { *profile->dir.lock() = dir.path(); }
  // A file resource with its stored bytes.
  std::string add_file(const std::string& name, std::string_view bytes) {
    std::string id;
    {
      // The lock is held for the row alone and given back before the file is written.
      auto conn = db->lock();
      tallow::testing::CatalogueBuilder cat(*conn, dir.path());
      id = cat.file(ws, std::nullopt, name);
    }
    tallow::testing::write_file(data_root::build_resource_blob_path(dir.path(), ws, id, name),
                                bytes);
    return id;
  }
  std::filesystem::path blob(const std::string& id, const std::string& name) {
    return data_root::build_resource_blob_path(dir.path(), ws, id, name);
  }
  // A failed command comes back as text that begins with "error: ", a successful one as its JSON,
  // so a test can compare either with a plain string.
  std::string call(std::string command, std::string_view args) {
    return tallow::testing::call_command(app, std::move(command), args);
  }
  // Extra arguments are spliced in before the closing brace and so have to start with a comma. The
  // same goes for finalize.
  std::string prepare(const std::string& id, std::string_view extra = "") {
    const std::string r = call("prepare_summary_input",
                R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"" +
                    std::string(extra) + "}");
    return r;
  }
  // Sends the fixed hash "h1" and model "m". The hash has nothing to do with the stored file, and
  // the command stores it as given.
  std::string finalize(const std::string& id, std::string_view reply, std::string_view extra = "") {
    return call("finalize_summary_with_llm_output",
                R"({"workspaceId":")" + ws + R"(","resourceId":")" + id +
                    R"(","contentHash":"h1","model":"m","llmContent":)" + json_text(reply) +
                    std::string(extra) + "}");
  }
  // Takes the database lock itself, so a test that already holds it queries through its own
  // connection instead, as StoreChecksBeforeItWrites does.
  std::string text(std::string_view sql) {
    auto conn = db->lock();
    return tallow::testing::query_text(*conn, sql);
  }
  // The resource's manifest as written, and as its row says it should read.
  std::pair<std::string, std::string> manifest(const std::string& id) {
    // The lock lasts for this statement only. The first text is what lies on disk, or "(none)"
    // without a file, and the second is built from the row; when they are equal the manifest has
    // kept up with the database.
    const mutations::StoredManifest stored = mutations::read_resource_manifest(*db->lock(), id);
    const std::filesystem::path path =
        mutations::resolve_workspace_path(dir.path(), stored.workspace_id, stored.manifest_path);
    std::error_code ec;
    return {std::filesystem::exists(path, ec) ? tallow::testing::read_file(path) : "(none)",
            mutations::resource_manifest_text(stored.manifest)};
  }
  // The exception leaves the block while the lock is held, so the lock is given up by unwinding
  // and not in the normal way. The call in the handler then settles it as poisoned, and every
  // later attempt to use the database sees that.
  void poison() {
    try {
      auto held = db->lock();
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
      app::settle_suspect_locks(true);
    }
  }
};

// The user message's document text: everything after its content heading.
std::string user_content(const std::string& reply) {
  // The user message is the second of the two, after the system prompt. Position and heading
  // length are both counted in bytes, so the Chinese heading is skipped exactly.
  const json::Value v = json::parse(reply);
  const std::string user = std::string(v.find("messages")->as_array()[1].find("content")->as_string());
  return user.substr(user.find("【文档内容】:\n") + std::string("【文档内容】:\n").size());
}

TEST_F(SummarizeTest, SystemPromptIsFixed) {
  // Counted in bytes, not characters. Any change to the prompt, even to its spacing, has to change
  // these numbers too.
  EXPECT_EQ(mutations::kSummarySystemPrompt.size(), 1476u);
  EXPECT_EQ(std::count(mutations::kSummarySystemPrompt.begin(),
                       mutations::kSummarySystemPrompt.end(), '\n'),
            19);
  EXPECT_NE(mutations::kSummarySystemPrompt.find(
                "  \"language\": string                    // 'zh-CN' | 'en' | 'mixed' 等 BCP-47 编码"),
            std::string_view::npos);
}

// A missing, zero or negative window gives the floor of 8,000, and 600,000 already reaches the
// ceiling of 1,000,000. A negative reserve counts as none: 8000 with -500 gives the same 12,000 as
// with 0. The INT64_MAX rows make sure that the arithmetic does not overflow: without a reserve
// they give the ceiling, and with an equally large one the floor.
TEST_F(SummarizeTest, BudgetsFromTheContextWindow) {
  const struct {
    std::optional<std::int64_t> window, reserve;
    std::uint64_t budget;
  } cases[] = {{std::nullopt, std::nullopt, 8000}, {0, std::nullopt, 8000},
               {-5, 100, 8000},                    {32000, std::nullopt, 56000},
               {4000, std::nullopt, 8000},         {8000, 0, 12000},
               {6000, std::nullopt, 8000},         {600000, std::nullopt, 1000000},
               {8000, -500, 12000},                {INT64_MAX, 0, 1000000},
               {INT64_MAX, INT64_MAX, 8000}};
  for (const auto& c : cases) {
    EXPECT_EQ(mutations::summary_char_budget(c.window, c.reserve), c.budget)
        << c.window.value_or(-1) << " " << c.reserve.value_or(-1);
  }
}

TEST_F(SummarizeTest, PreparesMessagesCutToTheBudget) {
  // No resource has the id "x", yet the answer is about signing in, so the profile is checked
  // before the resource.
  EXPECT_EQ(prepare("x"), "error: 请先登录后再操作本地文件");
  sign_in();
  const std::string gpl = tallow::testing::common_licence("GPL-3");
  const std::string gpl_id = add_file("GPL-3.txt", gpl);
  const std::string reply = prepare(gpl_id);
  const json::Value v = json::parse(reply);
  EXPECT_TRUE(v.find("cached")->is_null());
  EXPECT_EQ(v.find("contentHash")->as_string(), sha256sum(blob(gpl_id, "GPL-3.txt")));
  const json::ArrayRef messages = v.find("messages")->as_array();
  // Asserted, not only expected, because the lines below index both messages.
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].find("role")->as_string(), "system");
  EXPECT_EQ(messages[0].find("content")->as_string(), mutations::kSummarySystemPrompt);
  // Parsing hides the order of the members, so the raw text is checked for it as well.
  EXPECT_TRUE(reply.starts_with(R"({"cached":null,"messages":[{"role":"system","content":)"));
  const std::string user = std::string(messages[1].find("content")->as_string());
  // The title is the file name without its extension. The byte count is that of the whole licence,
  // although the content below is cut.
  EXPECT_EQ(user.substr(0, user.find("【文档内容】")),
            "【文档标题】: GPL-3\n【文档类型】: text/plain\n【文档元数据】:\n  - byte_count: " +
                std::to_string(gpl.size()) + "\n  - encoding: windows-1252\n  - line_count: 674\n\n");
  const std::string content = user_content(reply);
  ASSERT_GT(content.size(), 8000u);
  // The note about omitted text follows the content and is not part of the budget, so it is taken
  // off before counting. Without a context window the budget is 8,000.
  const std::size_t n = base::code_point_count(content.substr(0, content.rfind("\n\n(共 ")));
  EXPECT_EQ(n, 8000u);
  EXPECT_NE(content.rfind("\n\n(共 "), std::string::npos);
  // The whole row is joined into one string. The coalesce is needed because joining with NULL
  // would make the entire result NULL. The final 1 says that created_at equals updated_at, so the
  // job has not been touched since it was opened.
  EXPECT_EQ(text("SELECT id || '|' || workspace_id || '|' || resource_id || '|' || job_kind || '|' "
                 "|| state || '|' || priority || '|' || retry_count || '|' || "
                 "coalesce(error_message, 'NULL') || '|' || (created_at = updated_at) FROM ai_jobs"),
            std::string(v.find("jobId")->as_string()) + "|" + ws + "|" + gpl_id +
                "|summary|running|0|0|NULL|1");

  // 8,000 and 12,000 characters of the same licence; the joined licences for 56,000.
  const std::string twelve = user_content(
      prepare(gpl_id, R"(,"contextWindow":8000,"promptTemplateReserve":-9)"));
  // A reserve of -9 behaves like 0, which gives 12,000 as in the budget table.
  EXPECT_EQ(base::code_point_count(twelve.substr(0, twelve.rfind("\n\n(共 "))), 12000u);
  // One licence is too short to fill a budget of 56,000 characters, so several are joined.
  std::string joined;
  for (const char* name : {"GPL-3", "GPL-2", "LGPL-3", "Apache-2.0", "MPL-2.0"}) {
    joined += tallow::testing::common_licence(name);
  }
  // One line: the text converter reads at most 1,000 lines.
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string joined_id = add_file("all.txt", joined);
  const std::string big = user_content(prepare(joined_id, R"(,"contextWindow":32000)"));
  const std::size_t note = big.rfind("\n\n(共 ");
  // Without the note rfind gives npos and the substring would be the whole text, so its presence
  // is settled before the count.
  ASSERT_NE(note, std::string::npos);
  EXPECT_EQ(base::code_point_count(big.substr(0, note)), 56000u);
}

TEST_F(SummarizeTest, CutsAreCountedInCharacters) {
  sign_in();
  // One character over the default budget. Chinese characters take at least three bytes each in
  // UTF-8, so a limit counted in bytes would cut even the text of exactly 8,000.
  const std::string chinese = tallow::testing::chinese_characters(8001);
  const std::string exact = std::string(base::cut_to_code_points(chinese, 8000));
  EXPECT_EQ(user_content(prepare(add_file("exact.txt", exact))), exact);
  // The note gives the full length first and then what was left out: 8001 and 1.
  EXPECT_EQ(user_content(prepare(add_file("over.txt", chinese))),
            exact + "\n\n(共 8001 字,后续 1 字已省略)");
}

TEST_F(SummarizeTest, HashesMatchSha256sum) {
  sign_in();
  const std::string source = tallow::testing::common_licence("GPL-3");
  // The empty file and the single byte are the small extremes; the other three lie just below, at
  // and just above 64 KiB, where hashing in blocks could lose or repeat a byte.
  for (std::size_t size : {0, 1, 65535, 65536, 65537}) {
    std::string bytes;
    while (bytes.size() < size) bytes += source;
    // The licence is repeated until it is long enough and then cut to the exact size. For size 0
    // the loop does not run and the file stays empty, and it still has to be prepared.
    bytes.resize(size);
    const std::string name = "h" + std::to_string(size) + ".txt";
    const std::string id = add_file(name, bytes);
    const json::Value v = json::parse(prepare(id));
    EXPECT_EQ(v.find("contentHash")->as_string(), sha256sum(blob(id, name))) << size;
  }
}

TEST_F(SummarizeTest, BadInputIsRefusedWithTheCommandsErrorAndWritesNothing) {
  sign_in();
  // The row stays in the catalogue and only the stored file is removed, so the lookup succeeds and
  // the failure comes from the missing file.
  const std::string gone = add_file("gone.txt", "x");
  std::filesystem::remove(blob(gone, "gone.txt"));
  const std::string odd = add_file("a.xyz", "data");
  // A second workspace, to ask for a resource that exists but belongs elsewhere: it must be
  // reported as not found there.
  std::string other_ws;
  {
    auto conn = db->lock();
    tallow::testing::CatalogueBuilder cat(*conn, dir.path());
    other_ws = cat.workspace("Other");
  }
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {R"({"workspaceId":")" + other_ws + R"(","resourceId":")" + odd + "\"}",
       "resource not found: workspace=" + other_ws + ", id=" + odd},
      {R"({"workspaceId":")" + ws + R"(","resourceId":"nope"})",
       "resource not found: workspace=" + ws + ", id=nope"},
      {R"({"workspaceId":")" + ws + R"(","resourceId":")" + folder + "\"}",
       "{}only file kind supported, got folder"},
      {R"({"workspaceId":")" + ws + R"(","resourceId":")" + gone + "\"}",
       "{}blob file not found at " + blob(gone, "gone.txt").string()},
      {R"({"workspaceId":")" + ws + R"(","resourceId":")" + odd + "\"}",
       "{}parse failed: 未识别的文件类型(根据扩展名推断失败): Some(\"xyz\")"},
  };
  for (const std::string command : {"prepare_summary_input", "summarize_file"}) {
    for (const auto& c : cases) {
      std::string expected = c.error;
      // A leading {} in the table stands for the name of the command, since both commands give the
      // same message under their own name. For example "{}only file kind" becomes "summarize_file:
      // only file kind". The not-found errors carry no such prefix.
      if (expected.starts_with("{}")) expected = command + ": " + expected.substr(2);
      EXPECT_EQ(call(command, c.args), "error: " + expected) << command << c.args;
    }
  }
  // A wrong argument type is refused before anything is looked up: neither "w" nor "r" exists, and
  // the error does not mention them.
  EXPECT_EQ(call("prepare_summary_input",
                 R"({"workspaceId":"w","resourceId":"r","contextWindow":1.5})"),
            "error: invalid args `contextWindow` for command `prepare_summary_input`: invalid "
            "type: floating point `1.5`, expected i64");
  // Covers every call above: a job is opened only once the input has been read, so none of the
  // refusals may leave one behind.
  EXPECT_EQ(text("SELECT (SELECT count(*) FROM ai_jobs) || '|' || (SELECT count(*) FROM "
                 "file_summaries)"),
            "0|0");
}

TEST_F(SummarizeTest, FinalizedSummariesAnswerTheCacheAndPlaceholdersNever) {
  sign_in();
  const std::string id = add_file("notes.txt", tallow::testing::common_licence("Apache-2.0"));
  const json::Value first = json::parse(prepare(id));
  const std::string hash = std::string(first.find("contentHash")->as_string());
  const std::string job = std::string(first.find("jobId")->as_string());
  // The model's reply is wrapped in a code fence, as models often do. The fence has to be removed
  // and the object read, so that only its summary field becomes the summary text.
  const std::string stored = call(
      "finalize_summary_with_llm_output",
      R"({"workspaceId":"w","resourceId":")" + id + R"(","contentHash":")" + hash +
          R"(","jobId":")" + job + R"(","model":"gpt","llmContent":)" +
          json_text("```json\n{\"summary\":\"许可证\",\"docType\":\"其他\",\"language\":\"en\"}\n```") +
          "}");
  // Compared only up to createdAt, since the time differs from run to run.
  EXPECT_EQ(stored.substr(0, stored.find("\"createdAt\"")),
            R"({"resourceId":")" + id + R"(","version":1,"summaryKind":"file","summaryText":"许可证",)"
            R"("contentHash":")" + hash + R"(","modelId":"gpt",)");
  EXPECT_EQ(text("SELECT state || '|' || coalesce(error_message, 'NULL') FROM ai_jobs"),
            "succeeded|NULL");
  // The members of this record are in alphabetical order, while archival_json below keeps the
  // order in which the model wrote them.
  EXPECT_EQ(text("SELECT doc_ir_json FROM file_summaries"),
            R"({"archival":{"docType":"其他","language":"en","summary":"许可证"},"content_hash":")" +
                hash + "\"}");
  EXPECT_EQ(text("SELECT archival_json || '|' || summary_version FROM resources WHERE id = '" + id + "'"),
            R"({"summary":"许可证","docType":"其他","language":"en"}|1)");
  EXPECT_EQ(text("SELECT summary FROM resources_fts WHERE resource_id = '" + id + "'"), "许可证");
  // The summary version and the archival record are manifest fields: the manifest follows.
  {
    const auto [written, expected] = manifest(id);
    EXPECT_EQ(written, expected);
    // Equality alone would also hold if the row had missed the summary, so the text itself is
    // looked for too.
    EXPECT_THAT(written, ::testing::HasSubstr("许可证"));
  }

  // A placeholder afterwards: the cache still answers the model's version.
  const std::string placeholder = call(
      "summarize_file", R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"}");
  // The \n here are a backslash and a letter, as JSON writes them, because the raw reply is
  // searched and not a parsed value.
  EXPECT_NE(placeholder.find(R"("version":2,"summaryKind":"file","summaryText":"《notes》\n\n)"),
            std::string::npos);
  EXPECT_NE(placeholder.find(R"x(…\n\n(占位摘要 / 共 )x"), std::string::npos);
  // A placeholder carries no content hash and a model id of its own, which tells it apart from a
  // model's summary.
  EXPECT_NE(placeholder.find(R"("contentHash":null,"modelId":"placeholder-truncated","createdAt")"),
            std::string::npos);
  {
    const auto [written, expected] = manifest(id);
    EXPECT_EQ(written, expected) << "the placeholder's version too";
  }
  const std::string cached = prepare(id);
  // The cached answer repeats the reply of finalize byte for byte. It brings no messages and no
  // job, so the count below stays at 1.
  EXPECT_EQ(cached, R"({"cached":)" + stored + R"(,"messages":null,"contentHash":null,"jobId":null})");
  EXPECT_EQ(text("SELECT count(*) FROM ai_jobs"), "1");
  // force recomputes and opens a job.
  EXPECT_NE(prepare(id, R"(,"force":true)").find(R"("cached":null)"), std::string::npos);
  EXPECT_EQ(text("SELECT count(*) FROM ai_jobs"), "2");
  // Unlike the cache, this command returns the latest version whatever made it, here the
  // placeholder with version 2. Kinds are kept apart, so asking for "chunk" finds nothing.
  EXPECT_EQ(call("get_file_summary", R"({"resourceId":")" + id + "\"}"), placeholder);
  EXPECT_EQ(call("get_file_summary", R"({"resourceId":")" + id + R"(","summaryKind":"chunk"})"),
            "null");

  // A placeholder alone never serves as a cached answer.
  const std::string fresh = add_file("fresh.txt", "short text");
  // The text is under the limit, so it appears whole and without an ellipsis; the 10 counts the
  // characters of "short text".
  EXPECT_NE(call("summarize_file", R"({"workspaceId":")" + ws + R"(","resourceId":")" + fresh + "\"}")
                .find(R"x("summaryText":"《fresh》\n\nshort text\n\n(占位摘要 / 共 10 字 / 未经 LLM 精炼)")x"),
            std::string::npos);
  EXPECT_NE(prepare(fresh).find(R"("cached":null)"), std::string::npos);
}

TEST_F(SummarizeTest, PlaceholderCutsAtFiveHundredCharacters) {
  sign_in();
  const std::string chinese = tallow::testing::chinese_characters(501);
  const std::string five_hundred = std::string(base::cut_to_code_points(chinese, 500));
  // Parses the reply, so the expected texts below can use real line breaks.
  const auto stored = [&](const std::string& name, const std::string& bytes) {
    const std::string id = add_file(name, bytes);
    const json::Value v = json::parse(
        call("summarize_file", R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"}"));
    return std::string(v.find("summaryText")->as_string());
  };
  EXPECT_EQ(stored("a.txt", five_hundred),
            "《a》\n\n" + five_hundred + "\n\n(占位摘要 / 共 500 字 / 未经 LLM 精炼)");
  // The ellipsis appears only when something was cut, and the count is that of the whole text: 501
  // although 500 are shown.
  EXPECT_EQ(stored("b.txt", chinese),
            "《b》\n\n" + five_hundred + "…\n\n(占位摘要 / 共 501 字 / 未经 LLM 精炼)");
  // An empty file is not an error; it gives a heading, an empty body and a count of 0.
  EXPECT_EQ(stored("c.txt", ""), "《c》\n\n\n\n(占位摘要 / 共 0 字 / 未经 LLM 精炼)");
}

TEST_F(SummarizeTest, FinalizeRepliesAndJobs) {
  // No sign-in happens in this test: finalizing and failing a job work on the database alone.
  const std::string id = add_file("r.txt", "x");
  {
    auto conn = db->lock();
    // A marker that is not JSON, to see below whether a reply without an object leaves the column
    // alone.
    conn->execute("UPDATE resources SET archival_json = 'old' WHERE id = ?1", id);
    for (int i = 0; i < 3; ++i) mutations::open_summary_job(*conn, "w", id);
  }
  // Called on the spot, so the lock is given back before the first command needs it. Ordering by
  // rowid gives the jobs in the order they were opened.
  const auto job_ids = [&] {
    auto conn = db->lock();
    return conn->query_map("SELECT id FROM ai_jobs ORDER BY rowid",
                           [](sqlite::Statement& r) { return r.get<std::string>(0); });
  }();
  // The ideographic space U+3000 counts as blank too. The command fails and records the same
  // message on the job.
  EXPECT_EQ(finalize(id, " \u3000\n", R"(,"jobId":")" + job_ids[0] + "\""),
            "error: finalize_summary_with_llm_output: LLM 返回空 content,拒绝入库");
  EXPECT_EQ(text("SELECT state || '|' || error_message FROM ai_jobs WHERE id = '" + job_ids[0] + "'"),
            "failed|finalize_summary_with_llm_output: LLM 返回空 content,拒绝入库");
  // Prose: stored, doc_ir_json holds the hash alone, archival_json keeps its value.
  EXPECT_NE(finalize(id, "A plain summary.").find(R"("version":1,)"), std::string::npos);
  EXPECT_EQ(text("SELECT doc_ir_json FROM file_summaries"), R"({"content_hash":"h1"})");
  EXPECT_EQ(text("SELECT archival_json FROM resources WHERE id = '" + id + "'"), "old");
  // A cut object is stored as the incomplete-object text and the job succeeds.
  EXPECT_NE(finalize(id, "{\"title\":\"x\"", R"(,"jobId":")" + job_ids[1] + "\"")
                .find("AI 返回的摘要格式不完整"),
            std::string::npos);
  EXPECT_EQ(text("SELECT state FROM ai_jobs WHERE id = '" + job_ids[1] + "'"), "succeeded");
  // A rejected kind fails the job with the store's text.
  const std::string kind_error =
      "finalize_summary_with_llm_output: put_file_summary failed: validation: summary_kind must "
      "be one of 'file'/'folder'/'chunk'/'ocr-raw'/'ocr-data-table-markdown'/'qr-scan', got 'File'";
  // Kinds are case-sensitive, so "File" is not "file".
  EXPECT_EQ(finalize(id, "s", R"(,"summaryKind":"File","jobId":")" + job_ids[2] + "\""),
            "error: " + kind_error);
  EXPECT_EQ(text("SELECT error_message FROM ai_jobs WHERE id = '" + job_ids[2] + "'"), kind_error);
  // A summary of the default kind needs an existing resource, unlike the folder summary stored
  // next for the same id.
  EXPECT_EQ(finalize("nobody", "s"),
            "error: finalize_summary_with_llm_output: put_file_summary failed: resource not "
            "found: nobody");
  // Another kind of a resource that exists nowhere is stored; an empty hash and model are kept.
  EXPECT_NE(call("finalize_summary_with_llm_output",
                 R"({"workspaceId":"w","resourceId":"nobody","contentHash":"","model":"",)"
                 R"("llmContent":"s","summaryKind":"folder","jobId":"no-such-job"})")
                .find(R"("version":1,"summaryKind":"folder","summaryText":"s","contentHash":"",)"
                      R"("modelId":"",)"),
            std::string::npos);
  // Versions run per resource and kind: the prose was 1, the incomplete object 2, and the rejected
  // kind used none up. The folder summary of "nobody" counted from 1 on its own.
  EXPECT_NE(finalize(id, "again").find(R"("version":3,)"), std::string::npos);
  // One row and not two: the refused attempt for the same id left nothing behind.
  EXPECT_EQ(text("SELECT count(*) FROM file_summaries WHERE resource_id = 'nobody'"), "1");

  // fail_summary_job: the message is cut to 2,000 characters; an unknown job is no error.
  const std::string long_message = tallow::testing::chinese_characters(2500);
  // This job had already succeeded, and the command still turns it into a failed one.
  EXPECT_EQ(call("fail_summary_job",
                 R"({"jobId":")" + job_ids[1] + R"(","error":)" + json_text(long_message) + "}"),
            "null");
  // The limit counts characters, so the 2,000 Chinese ones kept here are at least 6,000 bytes.
  EXPECT_EQ(text("SELECT state || '|' || error_message FROM ai_jobs WHERE id = '" + job_ids[1] + "'"),
            "failed|" + std::string(base::cut_to_code_points(long_message, 2000)));
  EXPECT_EQ(call("fail_summary_job", R"({"jobId":"none","error":"e"})"), "null");
}

TEST_F(SummarizeTest, StoreChecksBeforeItWrites) {
  // Held for the whole test, which calls the store directly instead of through a command that
  // would want the lock itself.
  auto conn = db->lock();
  // Turns the outcome into text, so that a success and each kind of error can be compared alike.
  // The last field is not valid JSON on purpose, and that does not keep the row from being stored.
  const auto put = [&](std::string kind, std::string text, std::string resource = "ghost") {
    try {
      mutations::put_file_summary(*conn, {resource, kind, text, {}, {}, {}, "not json"});
      return std::string("stored");
    } catch (const Error& e) {
      return e.text();
    }
  };
  // The resource does not exist either, so this answer shows that the text is checked before the
  // resource is looked up.
  EXPECT_EQ(put("file", ""), "validation: summary_text must not be empty");
  EXPECT_EQ(put("file", "t"), "resource not found: ghost");
  // Only an empty text is refused, so three spaces pass, and this kind does not need the resource
  // to exist.
  EXPECT_EQ(put("qr-scan", "   "), "stored");
  EXPECT_EQ(tallow::testing::query_text(*conn, "SELECT count(*) FROM file_summaries"), "1");
}

TEST_F(SummarizeTest, PoisonedLockAnswersInThreeStyles) {
  sign_in();
  // The file has to be added before the lock is poisoned, because adding its row takes the lock.
  const std::string id = add_file("p.txt", "x");
  poison();
  const std::string poisoned = "error: db lock poisoned: poisoned lock: another task failed inside";
  EXPECT_EQ(call("get_file_summary", R"({"resourceId":"r"})"), poisoned);
  EXPECT_EQ(prepare(id), poisoned);
  EXPECT_EQ(call("summarize_file", R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"}"),
            poisoned);
  EXPECT_EQ(finalize(id, "s", R"(,"jobId":"j")"), poisoned);
  // A blank reply is refused before the database is needed, so its own error comes through even
  // now. That the job cannot be marked as failed does not change the answer.
  EXPECT_EQ(finalize(id, " ", R"(,"jobId":"j")"),
            "error: finalize_summary_with_llm_output: LLM 返回空 content,拒绝入库");
  // Reporting a failure answers null even when it cannot be recorded, so the caller does not get a
  // second error on top of the first.
  EXPECT_EQ(call("fail_summary_job", R"({"jobId":"j","error":"e"})"), "null");
}

}  // namespace
}  // namespace tallow::commands::summarize
