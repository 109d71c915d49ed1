// The chunk commands through the dispatcher, on an in-memory index database with no profile.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/guarded.h"
#include "commands/chunk/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "json/reader.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::chunk {
namespace {

// Counts pieces, not bytes: 4000 times "字", three bytes in UTF-8, makes 12000 bytes.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The commands and the helpers below work on the same database, so tests can plant rows directly
// and read back what a command stored.
struct ChunkCommandsTest : ::testing::Test {
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());

  ChunkCommandsTest() {
    app.state().manage(db);
    register_chunk_commands(app.commands());
  }
  // Stops the app's threads before the members, the database among them, are destroyed.
  ~ChunkCommandsTest() override { app.shutdown(); }

  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }

  // Takes the params value as raw JSON, which may be an object with names or an array in the order
  // resourceId, text, chunkSize, overlap. The answer is the number of chunks stored, or an error
  // text.
  std::string persist(std::string_view params) {
    return call("chunk_and_persist_resource",
                std::string(R"({"params":)") + std::string(params) + "}");
  }
  // Several columns come back joined by |, as in "1|0|0" below.
  std::string text(std::string_view sql) {
    auto conn = db->lock();
    return testing::query_text(*conn, sql);
  }
  void exec(std::string_view sql) {
    auto conn = db->lock();
    conn->execute_batch(sql);
  }
};

TEST_F(ChunkCommandsTest, StoresReplacesAndReadsBackChunks) {
  // The text has 24 characters. Size 5 without overlap gives four chunks of a word and its space,
  // 0 to 20, and a last one of four characters, 20 to 24.
  EXPECT_EQ(persist(R"({"resourceId":"r1","text":"aaaa bbbb cccc dddd eeee","chunkSize":5,)"
                    R"("overlap":0})"),
            "5");
  // The inner query sorts first so that group_concat sees the rows in version order. Versions
  // start at 1, while chunkIndex in the commands starts at 0.
  EXPECT_EQ(text("SELECT group_concat(version || ':' || summary_text || ':' || doc_ir_json, '|') "
                 "FROM (SELECT * FROM file_summaries WHERE resource_id = 'r1' ORDER BY version)"),
            R"(1:aaaa :{"charStart":0,"charEnd":5}|2:bbbb :{"charStart":5,"charEnd":10}|)"
            R"(3:cccc :{"charStart":10,"charEnd":15}|4:dddd :{"charStart":15,"charEnd":20}|)"
            R"(5:eeee:{"charStart":20,"charEnd":24})");
  // One distinct created_at means that the whole set shares a single time. COUNT of a column skips
  // NULLs, so the zeros say that model_id and tokens_in are left empty.
  EXPECT_EQ(text("SELECT COUNT(DISTINCT created_at), COUNT(model_id), COUNT(tokens_in) "
                 "FROM file_summaries WHERE resource_id = 'r1'"),
            "1|0|0");

  // A later call replaces the whole set, and leaves other kinds and other resources alone.
  exec(
      "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, created_at) "
      "VALUES ('r1', 1, 'file', 'summary', 't'), ('r2', 1, 'chunk', 'other', 't')");
  // The chunk size is the string "4" here, which is refused. Only the first six characters are
  // compared, as the full text is not the point.
  EXPECT_EQ(persist(R"(["r1","one two","4",null])").substr(0, 6), "error:");
  EXPECT_EQ(persist(R"(["r1","one. two"])"), "1");
  // "one. two" is cut after the full stop at 4, not at the full size of 5. The next chunk starts
  // one character earlier for the overlap, so it runs from 3 to 8.
  EXPECT_EQ(persist(R"(["r1","one. two",5,1])"), "2");
  EXPECT_EQ(call("count_chunks", R"({"resourceId":"r1"})"), "2");
  EXPECT_EQ(call("list_chunks", R"({"resourceId":"r1"})"),
            R"([{"chunkIndex":0,"charStart":0,"charEnd":4,"textPreview":"one."},)"
            R"({"chunkIndex":1,"charStart":3,"charEnd":8,"textPreview":". two"}])");
  EXPECT_EQ(call("get_chunk", R"({"resourceId":"r1","chunkIndex":1})"),
            R"({"chunkIndex":1,"text":". two","charStart":3,"charEnd":8})");
  // The stored version is the index plus one, and for the last value that sum does not fit in 64
  // bits. It still has to answer null like other indexes outside the set.
  for (const char* index : {"2", "-1", "9223372036854775807"}) {
    EXPECT_EQ(call("get_chunk", std::string(R"({"resourceId":"r1","chunkIndex":)") + index + "}"),
              "null")
        << index;
  }
  // The two rows inserted by hand, the file summary of r1 and the chunk of r2, have outlived both
  // replacements.
  EXPECT_EQ(text("SELECT COUNT(*) FROM file_summaries WHERE summary_kind <> 'chunk' OR "
                 "resource_id = 'r2'"),
            "2");

  // An empty text removes the set.
  EXPECT_EQ(persist(R"({"resourceId":"r1","text":""})"), "0");
  EXPECT_EQ(call("count_chunks", R"({"resourceId":"r1"})"), "0");
  EXPECT_EQ(call("list_chunks", R"({"resourceId":"r1"})"), "[]");
}

TEST_F(ChunkCommandsTest, ChecksArgumentsInOrderBeforeLocking) {
  // Both the id and the size are bad, and the size is reported. The next call has only the empty
  // id and gets its error.
  EXPECT_EQ(persist(R"({"resourceId":"","text":"x","chunkSize":0})"), "error: chunk_size 不能为 0");
  EXPECT_EQ(persist(R"({"resourceId":"","text":"x"})"), "error: resource_id 不能为空");
  EXPECT_EQ(call("chunk_and_persist_from_recognition", R"({"resourceId":""})"),
            "error: resource_id 不能为空");
  // Blank ids are ids; an overlap past the chunk size is reduced, not refused.
  EXPECT_EQ(persist(R"({"resourceId":" ","text":"abcdef","chunkSize":4,"overlap":9})"), "3");
  // Null means the default, so three characters fit into one chunk.
  EXPECT_EQ(persist(R"({"resourceId":"r","text":"abc","chunkSize":null,"overlap":null})"), "1");
  // A negative size, a fractional overlap, a missing resourceId and an array that is too short are
  // all refused while the params are read.
  for (const char* bad :
       {R"({"resourceId":"r","text":"x","chunkSize":-1})",
        R"({"resourceId":"r","text":"x","overlap":1.5})", R"({"text":"x"})", R"(["r"])"}) {
    // 34 characters reach just into the command name, which leaves the reason after it out of the
    // comparison.
    EXPECT_EQ(persist(bad).substr(0, 34), "error: invalid args `params` for c") << bad;
  }
}

TEST_F(ChunkCommandsTest, DefaultsAreFourThousandAndTwoHundred) {
  // 4000 Chinese characters make one chunk spanning 12000 bytes.
  EXPECT_EQ(persist(R"({"resourceId":"zh","text":")" + repeat("字", 4000) + R"("})"), "1");
  // Size is counted in characters but offsets in bytes: 4000 characters of three bytes end at
  // 12000. The preview keeps 80 characters and adds an ellipsis.
  EXPECT_EQ(call("list_chunks", R"({"resourceId":"zh"})"),
            R"([{"chunkIndex":0,"charStart":0,"charEnd":12000,"textPreview":")" + repeat("字", 80) +
                "…\"}]");
  // 4001 characters: a hard cut at 4000, then the last 200 characters again plus one.
  EXPECT_EQ(persist(R"({"resourceId":"en","text":")" + repeat("a", 4001) + R"("})"), "2");
  // The second chunk starts at 4000 - 200 = 3800 and runs to 4001, which is 201 characters.
  EXPECT_EQ(
      call("get_chunk", R"({"resourceId":"en","chunkIndex":1})"),
      R"({"chunkIndex":1,"text":")" + repeat("a", 201) + R"(","charStart":3800,"charEnd":4001})");
}

TEST_F(ChunkCommandsTest, PreviewsAndRowsOfOtherWriters) {
  // Written directly, because persisting would not produce such offsets. The rows hold, in turn,
  // NULL, an empty string, a negative and a fractional number, text that is not JSON, and a valid
  // pair.
  exec(
      "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, "
      "doc_ir_json, created_at) VALUES "
      "('r', 1, 'chunk', '" +
      repeat("x", 80) +
      "', NULL, 't'), "
      "('r', 2, 'chunk', '" +
      repeat("y", 81) +
      "', '', 't'), "
      "('r', 3, 'chunk', 'z', '{\"charStart\":-1,\"charEnd\":1.5}', 't'), "
      "('r', 4, 'chunk', 'w', 'not json', 't'), "
      "('r', 5, 'chunk', 'v', '{\"charStart\":10,\"charEnd\":200}', 't')");
  // Unusable offsets read as 0 and the row is still listed. The valid pair 10 to 200 is passed on
  // although its text is one character long, so offsets are not checked against the text. 80
  // characters are shown whole; 81 are cut to 80 with an ellipsis.
  EXPECT_EQ(call("list_chunks", R"({"resourceId":"r"})"),
            R"([{"chunkIndex":0,"charStart":0,"charEnd":0,"textPreview":")" + repeat("x", 80) +
                R"("},{"chunkIndex":1,"charStart":0,"charEnd":0,"textPreview":")" +
                repeat("y", 80) +
                R"(…"},{"chunkIndex":2,"charStart":0,"charEnd":0,"textPreview":"z"},)"
                R"({"chunkIndex":3,"charStart":0,"charEnd":0,"textPreview":"w"},)"
                R"({"chunkIndex":4,"charStart":10,"charEnd":200,"textPreview":"v"}])");
}

TEST_F(ChunkCommandsTest, ChunksLongRecognitionSummariesOnly) {
  // Lets the results below name file ids that have no file row.
  exec("PRAGMA foreign_keys = OFF");
  // 4999 characters is just too short to be chunked; the 5000 of "long" are enough.
  exec(
      "INSERT INTO file_recognition_results (file_id, summary, created_at, updated_at) VALUES "
      "('short', '" +
      repeat("a", 4999) +
      "', 't', 't'), ('null', NULL, 't', 't'), "
      "('long', '" +
      repeat("字", 5000) + "', 't', 't')");
  for (const char* id : {"short", "null", "missing"}) {
    // Gives each id an old set first, so that the count of 0 afterwards proves a removal and not
    // merely that nothing was ever stored.
    EXPECT_EQ(persist(std::string(R"({"resourceId":")") + id + R"(","text":"old text"})"), "1");
    EXPECT_EQ(call("chunk_and_persist_from_recognition",
                   std::string(R"({"resourceId":")") + id + R"("})"),
              "0")
        << id;
    EXPECT_EQ(call("count_chunks", std::string(R"({"resourceId":")") + id + R"("})"), "0");
  }
  // Of 5000 characters the first chunk takes 4000. The second starts at 3800 and holds 1200, which
  // in bytes is 3800 * 3 = 11400 to 15000.
  EXPECT_EQ(call("chunk_and_persist_from_recognition", R"({"resourceId":"long"})"), "2");
  // A hard cut at 4000 characters, then the rest with 200 characters of overlap.
  EXPECT_EQ(call("get_chunk", R"({"resourceId":"long","chunkIndex":1})"),
            R"({"chunkIndex":1,"text":")" + repeat("字", 1200) +
                R"(","charStart":11400,"charEnd":15000})");
}

TEST_F(ChunkCommandsTest, PoisonedLockAndDatabaseErrorsAreTexts) {
  // Makes every query on the chunks fail while the lock itself still works.
  exec("DROP TABLE file_summaries");
  EXPECT_EQ(call("count_chunks", R"({"resourceId":"r"})"),
            "error: sqlite: no such table: file_summaries");
  EXPECT_EQ(call("list_chunks", R"({"resourceId":"r"})"),
            "error: sqlite: no such table: file_summaries");
  EXPECT_EQ(persist(R"({"resourceId":"r","text":"x"})"),
            "error: sqlite: no such table: file_summaries");
  // Unlike the others, get_chunk answers a failed read with null, the same as for an index that
  // does not exist.
  EXPECT_EQ(call("get_chunk", R"({"resourceId":"r","chunkIndex":0})"), "null");

  // The exception must leave the block while held is alive, so that the lock is released during
  // unwinding and then settled as poisoned.
  try {
    auto held = db->lock();
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
    app::settle_suspect_locks(true);
  }
  for (const char* command :
       {"count_chunks", "list_chunks", "chunk_and_persist_from_recognition"}) {
    // The table is still missing, yet the lock error is the one reported: the lock is taken before
    // any query runs.
    EXPECT_EQ(call(command, R"({"resourceId":"r"})"),
              "error: db lock poisoned: poisoned lock: another task failed inside")
        << command;
  }
}

}  // namespace
}  // namespace tallow::commands::chunk
