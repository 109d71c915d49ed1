// The extraction commands in process: hashing a stored file holds no lock other commands need,
// and a profile update waits behind a writer of its own table only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "base/hash.h"
#include "data_table_fixture.h"
#include "db/data_table_write_lock.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::HasSubstr;

// Runs the commands as text in, text out: call() takes a command name with JSON arguments and
// returns the JSON reply, or a line starting with "error: ", which the tests compare or search.
// The fixture supplies a workspace with stored files and a database, and tests change either one
// directly to reach states the commands alone would not give. Two tests depend on thread timing
// and hold a command part-way, one on a file that yields no data yet, the other on a table's
// writer lock, while further commands run on the test's own thread.
struct ExtractionCommandsTest : DataTableFixture {
  std::filesystem::path blob(const std::string& id, const std::string& name) {
    return data_root::build_resource_blob_path(profile_dir, workspace, id, name);
  }
};

// The stored file is a FIFO: the hash cannot finish before the test writes into it, so every
// command answered in between answered while the hash was reading.
TEST_F(ExtractionCommandsTest, HashingAFileHoldsUpNoOtherCommand) {
  const auto path = blob(file_a, "a.pdf");
  std::filesystem::create_directories(path.parent_path());
  // mkfifo fails when the path exists, so a blob already stored under this name has to go first.
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string args = R"({"workspaceId":")" + workspace + R"(","resourceId":")" + file_a + "\"}";
  // The launch policy matters: a deferred call would start only at get(), and the open below would
  // then wait for a reader that never comes.
  auto hashing = std::async(std::launch::async, [&] { return call("compute_file_hash", args); });
  // Opening for writing waits until the hash has opened the file for reading.
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(call("get_data_table_extraction_run", R"({"id":"x"})"), "null");
  // With neither a stored nor a current hash for file_b, the reply says changed: two nulls do not
  // count as a match.
  EXPECT_EQ(call("check_extraction_status", R"({"workspaceId":")" + workspace +
                                                R"(","fileResourceId":")" + file_b + "\"}"),
            R"({"already_extracted":false,"file_hash_changed":true,"stored_hash":null,)"
            R"("current_hash":null})");
  // Three bytes arrive, then the close gives the reader its end of file. Without the close the
  // hash would go on waiting and get() would not return.
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);
  EXPECT_EQ(hashing.get(), "\"" + base::sha256_hex(std::string_view("abc")) + "\"");
}

TEST_F(ExtractionCommandsTest, HashRefusals) {
  std::string folder;
  {
    // The block drops the connection guard before any command runs, so the test does not hold the
    // connection while hash() is at work.
    auto conn = db->lock();
    testing::CatalogueBuilder catalogue(*conn, profile_dir);
    folder = catalogue.folder(workspace, std::nullopt, "dir");
  }
  const auto hash = [&](const std::string& id) {
    return call("compute_file_hash",
                R"({"workspaceId":")" + workspace + R"(","resourceId":")" + id + "\"}");
  };
  EXPECT_EQ(hash(folder), "error: compute_file_hash: only file kind supported, got folder");
  std::filesystem::remove(blob(file_b, "b.pdf"));
  // The resource row of file_b is still there and only its blob is gone, so the refusal names the
  // path that was looked up.
  EXPECT_EQ(hash(file_b),
            "error: compute_file_hash: blob file not found at " + blob(file_b, "b.pdf").string());
  const auto empty = blob(file_c, "c.pdf");
  std::filesystem::create_directories(empty.parent_path());
  testing::write_file(empty, "");
  // An empty file is not refused; it gets the digest of zero bytes.
  EXPECT_EQ(hash(file_c),
            "\"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\"");
  *profile->dir.lock() = std::nullopt;
  // This same file was hashed a moment ago. Only the profile folder has been cleared since, so the
  // refusal comes from that alone.
  EXPECT_EQ(hash(file_c), "error: 请先登录后再操作本地文件");
}

TEST_F(ExtractionCommandsTest, ProfileUpdateWaitsForAWriterOfItsOwnTableOnly) {
  const std::string first = create("甲");
  const std::string second = create("乙");
  // The profile is passed as an array, so its values are taken by position: the first becomes
  // recognitionMode, the last pipelineVersion.
  const auto update = [&](const std::string& table) {
    return call("update_data_table_extraction_profile",
                R"({"params":{"dataTableResourceId":")" + table +
                    R"(","profile":["auto","llm_full",false,"1","1"]}})");
  };
  // Declared outside the block on purpose. A future from std::async waits for its task when
  // destroyed, so inside the block it would be destroyed before the writer lock and wait for an
  // update that needs that lock.
  std::future<std::string> waiting;
  {
    tallow::db::DataTableWriterLock writer(first);
    waiting = std::async(std::launch::async, [&] { return update(first); });
    // Runs on this thread while the first table is locked; if the lock covered other tables too,
    // the test would hang here.
    EXPECT_THAT(update(second), HasSubstr(R"("recognitionMode":"auto")"));
    // Still held: the first table's update cannot have answered.
    EXPECT_NE(waiting.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  }
  EXPECT_THAT(waiting.get(), HasSubstr(R"("pipelineVersion":"1"})"));
  // An id of one space is refused as empty, so blanks do not count as an id.
  EXPECT_EQ(call("update_data_table_extraction_profile",
                 R"({"params":{"dataTableResourceId":" ","profile":["x","y",false,"",""]}})"),
            "error: dataTableResourceId 不能为空");
}

TEST_F(ExtractionCommandsTest, RecognitionUpsertKeepsWhatIsNotGiven) {
  const auto upsert = [&](const std::string& params) {
    return call("upsert_recognition_result", R"({"params":)" + params + "}");
  };
  const auto get = [&] { return call("get_recognition_result", R"({"resourceId":")" + file_a + "\"}"); };
  // COALESCE keeps a NULL index text apart from an empty one, which the checks below rely on.
  const auto fts = [&] {
    auto conn = db->lock();
    return conn->query_row(
        "SELECT COALESCE(structured_text, '<null>') FROM resources_fts WHERE resource_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, file_a);
  };
  EXPECT_EQ(get(), "null");
  const std::string before_fts = fts();
  // No structuredData is given here, so the search text has to stay as it was, while the empty
  // summary is stored as "" and not as null.
  EXPECT_EQ(upsert(R"({"resourceId":")" + file_a + R"(","summary":"","fileHash":"h1"})"), "null");
  EXPECT_EQ(fts(), before_fts);
  EXPECT_THAT(get(), ::testing::MatchesRegex(
                         R"re(\{"file_id":"[^"]+","summary":"","structured_data":null,)re"
                         R"re("data_table_meta":null,"file_hash":"h1","created_at":"[^"]+",)re"
                         R"re("updated_at":"[^"]+"\})re"));
  // The array form fills the parameters by position: resource, summary, structured data. The null
  // summary and the absent file hash leave "" and "h1" from the first call in place.
  EXPECT_EQ(upsert(R"([")" + file_a +
                   R"(",null,"{\"extracted_fields\":[{\"field_name\":\"金额\",\"value\":12.5}]}"])"),
            "null");
  // The numeric value 12.5 leaves nothing after the colon; the line holds only the field's name.
  EXPECT_EQ(fts(), "金额: \n");
  EXPECT_THAT(get(), HasSubstr(R"("summary":"","structured_data":"{\"extracted_fields\")"));
  EXPECT_THAT(get(), HasSubstr(R"("file_hash":"h1")"));
  // An empty string counts as given, unlike null or an absent key, so it clears the search text.
  EXPECT_EQ(upsert(R"({"resourceId":")" + file_a + R"(","structuredData":""})"), "null");
  EXPECT_EQ(fts(), "");
  EXPECT_THAT(upsert(R"({"resourceId":"nope"})"),
              ::testing::StartsWith("error: INSERT file_recognition_results 失败: FOREIGN KEY"));
  EXPECT_EQ(call("get_recognition_result", R"({"resourceId":"nope"})"), "null");
  // Trailing elements may be left out, as the three-element call above shows, but an array without
  // the resource id is refused, and so is a fifth element.
  EXPECT_EQ(upsert("[]"),
            "error: invalid args `params` for command `upsert_recognition_result`: invalid length "
            "0, expected struct UpsertRecognitionParams with 4 elements");
  EXPECT_EQ(upsert(R"(["a",null,null,null,null])"),
            "error: invalid args `params` for command `upsert_recognition_result`: invalid length "
            "5, expected fewer elements in array");
  // A data table's own row keeps its meta.
  const std::string table = create();
  EXPECT_EQ(upsert(R"({"resourceId":")" + table + R"(","summary":"s"})"), "null");
  EXPECT_THAT(call("get_recognition_result", R"({"resourceId":")" + table + "\"}"),
              HasSubstr(R"("data_table_meta":"{)"));
}

TEST_F(ExtractionCommandsTest, AlreadyExtractedNeedsALiveRangeInsideTheDataArea) {
  const std::string table = create();
  // Two rows from file_a give the link a range of two rows, which the changes below push out of
  // the data area and back.
  ASSERT_THAT(append(table, {{"a", "1", "x"}, {"b", "2", "y"}}, file_a), HasSubstr("row_count"));
  const auto status = [&](const std::string& file, const std::string& extra = "") {
    return call("check_extraction_status", R"({"workspaceId":")" + workspace +
                                               R"(","fileResourceId":")" + file + "\"" + extra +
                                               "}");
  };
  const auto extracted = [&](const std::string& file, const std::string& extra = "") {
    return status(file, extra).find(R"("already_extracted":true)") != std::string::npos;
  };
  EXPECT_TRUE(extracted(file_a));
  EXPECT_TRUE(extracted(file_a, R"(,"dataTableResourceId":")" + table + "\""));
  // An empty table id still acts as a filter and matches no table; only leaving the key out asks
  // about all tables.
  EXPECT_FALSE(extracted(file_a, R"(,"dataTableResourceId":"")"));
  EXPECT_FALSE(extracted(file_b));
  // Another workspace: the current hash is unknown, the link still counts.
  EXPECT_THAT(call("check_extraction_status",
                   R"({"workspaceId":"x","fileResourceId":")" + file_a + "\"}"),
              HasSubstr(R"("already_extracted":true,"file_hash_changed":true,"stored_hash":null,)"
                        R"("current_hash":null})"));
  struct Change {
    const char* sql;
    bool extracted;
  };
  // The changes add up, so their order matters: one that breaks the link is followed by one that
  // mends it. For instance, end_row + 1 reaches past the last data row and gives false, then
  // end_row - 1 brings the range back and gives true. The last change is not undone.
  for (const Change& c : std::initializer_list<Change>{
           {"UPDATE data_table_file_rows SET end_row = end_row + 1", false},
           {"UPDATE data_table_file_rows SET end_row = end_row - 1", true},
           {"UPDATE data_table_file_rows SET row_count = 0", false},
           {"UPDATE data_table_file_rows SET row_count = 2", true},
           {"UPDATE resources SET deleted_at = 't' WHERE kind = 'file' AND name LIKE '%.xlsx'",
            false},
           {"UPDATE resources SET deleted_at = NULL", true},
           {"UPDATE resources SET deleted_at = 't' WHERE name = 'a.pdf'", false},
           {"UPDATE resources SET deleted_at = NULL", true},
           {"UPDATE file_recognition_results SET data_table_meta = NULL", false},
       }) {
    SCOPED_TRACE(c.sql);
    db->lock()->execute(c.sql);
    EXPECT_EQ(extracted(file_a), c.extracted);
  }
  // Missing meta merely means not extracted, but meta that cannot be parsed makes the command
  // fail.
  db->lock()->execute("UPDATE file_recognition_results SET data_table_meta = '{'");
  EXPECT_THAT(status(file_a), ::testing::StartsWith("error: 解析 data_table_meta JSON 失败: "));
}

}  // namespace
}  // namespace tallow::commands::data_table
