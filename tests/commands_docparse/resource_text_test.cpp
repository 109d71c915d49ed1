/*
 * Exercises the commands that read and write a stored file's text and the one that copies its size
 * and modification time back into the catalogue row. The tests compare the reply with the row
 * itself, which row_of reads straight from the database. Changes made outside the application are
 * imitated by writing the stored file and setting its time directly. Error texts, size limits and
 * the order of checks are compared word for word.
 */
#include "mutations/resource_text.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "commands_docparse/docparse_fixture.h"
#include "json/reader.h"

namespace tallow::commands::docparse {
namespace {

using mutations::kMaxResourceTextBytes;
using ResourceText = DocParseFixture;

// Gives size and time as one text, such as 15|2025-03-01T08:05:09Z. In SQLite, joining NULL to a
// text gives NULL, so IFNULL keeps the time visible when the size is unset. It takes the database
// lock, so the caller must not hold it.
std::string row_of(DocParseFixture& f, const std::string& id) {
  auto conn = f.db->lock();
  return testing::query_text(
      *conn, "SELECT IFNULL(size_bytes, 'NULL') || '|' || updated_at FROM resources WHERE id = '" +
                 id + "'");
}

// The text is encoded as a JSON string first, so newlines and quotes in the content survive.
std::string content_args(const DocParseFixture& f, const std::string& id, const std::string& text) {
  std::string encoded;
  json::encode(text, encoded);
  return f.ids(id, ",\"content\":" + encoded);
}

// Tests the shape, not the date: 2025-03-01T08:05:09Z has 20 characters with T at index 10. A
// fraction or a numeric offset would change the length.
bool is_seconds_z(const std::string& time) {
  return time.size() == 20 && time[10] == 'T' && time.back() == 'Z';
}

TEST_F(ResourceText, WritesReadsAndRereads) {
  const std::string id = file("notes.md");
  // No stored file yet: read gives nothing, reread refuses, write creates folder and file.
  EXPECT_EQ(call("read_resource_text", ids(id)), "\"\"");
  EXPECT_EQ(call("reread_resource_metadata", ids(id)),
            "error: blob file missing on disk: notes.md");
  const json::Value written =
      json::parse(call("write_resource_text", content_args(*this, id, "# 标题\n正文")));
  EXPECT_EQ(written.find("resourceId")->as_string(), id);
  // The size is in bytes: 2 for the mark and blank, 6 for 标题, 1 for the newline and 6 for 正文.
  EXPECT_EQ(written.find("sizeBytes")->as_uint(), 15u);
  EXPECT_TRUE(written.find("changed")->as_bool());
  const std::string time = written.find("updatedAt")->as_string();
  EXPECT_TRUE(is_seconds_z(time)) << time;
  EXPECT_EQ(row_of(*this, id), "15|" + time);
  EXPECT_EQ(call("read_resource_text", ids(id)), "\"# 标题\\n正文\"");

  // Reread records the file's own modification time, and reports no change a second time.
  const std::filesystem::path blob = blob_path(id, "notes.md");
  // The literal is split because the c of "changed" is a hex digit and would be taken into the
  // escape before it. Three bytes of mark and 15 of text make the 18 expected below.
  testing::write_file(blob,
                      "\xEF\xBB\xBF"
                      "changed outside");
  // The first entry is the access time, which is left alone; the second is the modification time
  // that the command reads.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1740816309, 0}};  // 2025-03-01T08:05:09Z
  ASSERT_EQ(::utimensat(AT_FDCWD, blob.c_str(), times, 0), 0);
  EXPECT_EQ(call("reread_resource_metadata", ids(id)),
            R"({"resourceId":")" + id +
                R"(","sizeBytes":18,"updatedAt":"2025-03-01T08:05:09Z","changed":true})");
  EXPECT_EQ(call("reread_resource_metadata", ids(id)),
            R"({"resourceId":")" + id +
                R"(","sizeBytes":18,"updatedAt":"2025-03-01T08:05:09Z","changed":false})");
  // A byte order mark stays in the text.
  EXPECT_EQ(call("read_resource_text", ids(id)),
            "\"\xEF\xBB\xBF"
            "changed outside\"");
}

TEST_F(ResourceText, LimitsAndBadContent) {
  const std::string id = file("big.txt");
  const std::string limit(kMaxResourceTextBytes, 'a');
  EXPECT_TRUE(json::parse(call("write_resource_text", content_args(*this, id, limit)))
                  .find("changed")
                  ->as_bool());
  // The two extra bytes are the quotes around the JSON string; the letter a needs no escaping.
  EXPECT_EQ(call("read_resource_text", ids(id)).size(), kMaxResourceTextBytes + 2);
  EXPECT_EQ(call("write_resource_text", content_args(*this, id, limit + "a")),
            "error: content too large: 10485761 bytes > 10485760 bytes limit");
  std::string chinese;
  // Three bytes each make 10485762, two over the limit, although the number of characters is far
  // below it. The limit therefore counts bytes.
  for (int i = 0; i < 3495254; ++i) chinese += "字";
  EXPECT_EQ(call("write_resource_text", content_args(*this, id, chinese)),
            "error: content too large: 10485762 bytes > 10485760 bytes limit");
  // Written directly, because the write command would refuse this length.
  testing::write_file(blob_path(id, "big.txt"), limit + "b");
  EXPECT_EQ(call("read_resource_text", ids(id)),
            "error: file too large: 10485761 bytes > 10485760 bytes limit");

  // The byte C4 opens a two-byte sequence, but E3 is not a continuation byte, so this is not valid
  // UTF-8.
  const std::string gbk = file("gbk.txt", "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(call("read_resource_text", ids(gbk)),
            "error: read gbk.txt as UTF-8 failed: stream did not contain valid UTF-8");
}

// The row's time may be stored in another form of the file's instant (an import writes a
// fraction and an offset); only a different instant, to the whole second, is a change.
TEST_F(ResourceText, RereadComparesInstantsNotTexts) {
  // The content is 4 bytes long, as is the size set for each case, so only the time can decide
  // whether something changed.
  const std::string id = file("t.txt", "same");
  struct timespec times[2] = {{0, UTIME_OMIT}, {1740816309, 700'000'000}};  // 08:05:09.7Z
  ASSERT_EQ(::utimensat(AT_FDCWD, blob_path(id, "t.txt").c_str(), times, 0), 0);
  struct Case {
    const char* stored;
    bool changed;
  };
  // 16:05:09+08:00 is the same instant as 08:05:09Z. The file's .7 second is dropped, not rounded
  // up, so 08:05:10 differs. 08:05:08.999 falls in the second before and differs too, and a time
  // without T and zone counts as a change.
  const Case cases[] = {
      {"2025-03-01T08:05:09.048337014+00:00", false},
      {"2025-03-01T16:05:09+08:00", false},
      {"2025-03-01T08:05:09Z", false},
      {"2025-03-01T08:05:10Z", true},
      {"2025-03-01T08:05:08.999+00:00", true},
      {"2025-03-01 08:05:09", true},
      {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    {
      // Sets the row anew for each case, since a change in the previous one overwrote it. The
      // scope frees the lock before the command needs it.
      auto conn = db->lock();
      conn->execute("UPDATE resources SET size_bytes = 4, updated_at = ?1 WHERE id = ?2",
                    std::string(c.stored), id);
    }
    EXPECT_EQ(call("reread_resource_metadata", ids(id)),
              R"({"resourceId":")" + id + R"(","sizeBytes":4,"updatedAt":"2025-03-01T08:05:09Z",)" +
                  R"("changed":)" + (c.changed ? "true" : "false") + "}");
    // The reply gives the file's time in the short form either way, but an unchanged row keeps its
    // stored text.
    EXPECT_EQ(row_of(*this, id),
              std::string("4|") + (c.changed ? "2025-03-01T08:05:09Z" : c.stored));
  }
}

// Failures that concern the stored file name the resource; the data root's paths stay inside.
TEST_F(ResourceText, ErrorsNameTheResourceNeverTheDataRoot) {
  // The length is given because the data contains a NUL byte, at which a plain C string would end.
  // The 8 signature bytes, the NUL and FF make 10.
  const std::string binary = file("photo.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
  const std::string missing = file("gone.txt");
  struct Case {
    const char* command;
    std::string id;
    std::string reply;
  };
  const Case cases[] = {
      {"read_resource_text", binary,
       "error: read photo.png as UTF-8 failed: stream did not contain valid UTF-8"},
      {"reread_resource_metadata", missing, "error: blob file missing on disk: gone.txt"},
      {"doc_parse_resource", missing,
       "error: doc_parse_resource: blob file not found for gone.txt"},
      {"doc_parse_resource_range", missing,
       "error: doc_parse_resource_range: blob file not found for gone.txt"},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.command, ids(c.id));
    EXPECT_EQ(reply, c.reply) << c.command;
    // The directory must not appear anywhere in the reply, even if the expected text above is
    // edited later.
    EXPECT_EQ(reply.find(profile_dir.string()), std::string::npos) << c.command;
  }
}

TEST_F(ResourceText, RowFailures) {
  const std::string folder_id = folder("Docs");
  const std::string id = file("a.txt", "x");
  for (const char* command : {"read_resource_text", "reread_resource_metadata"}) {
    EXPECT_EQ(call(command, ids(folder_id)),
              std::string("error: ") + command + ": only file kind supported, got folder");
    // Unlike the refusal of a folder, this text has no command name in front.
    EXPECT_EQ(call(command,
                   R"({"workspaceId":")" + other_workspace + R"(","resourceId":")" + id + R"("})"),
              "error: resource not found: workspace=" + other_workspace + ", id=" + id);
  }
  EXPECT_EQ(call("write_resource_text", content_args(*this, folder_id, "x")),
            "error: write_resource_text: only file kind supported, got folder");
  // A NULL size, or a time in another form, counts as changed.
  {
    auto conn = db->lock();
    conn->execute("UPDATE resources SET size_bytes = NULL WHERE id = ?1", id);
  }
  EXPECT_TRUE(json::parse(call("reread_resource_metadata", ids(id))).find("changed")->as_bool());
  // Only the size is compared, since the recorded time is that of the file just written.
  EXPECT_EQ(row_of(*this, id).substr(0, 2), "1|");
  sign_out();
  EXPECT_EQ(call("write_resource_text", content_args(*this, id, "x")),
            "error: 请先登录后再操作本地文件");
  // Still signed out, yet the answer is about the size: the content's length is checked before the
  // profile.
  EXPECT_EQ(call("write_resource_text",
                 content_args(*this, id, std::string(kMaxResourceTextBytes + 1, 'x'))),
            "error: content too large: 10485761 bytes > 10485760 bytes limit");
}

// A stored file left under an outdated name (a rename whose file step did not run) is moved to the
// expected name first.
TEST_F(ResourceText, FindsALoneStoredFileUnderAnOldName) {
  const std::string id = file("new.txt");
  // Same resource folder, different file name, so the row's new.txt does not exist until a command
  // looks for it.
  testing::write_file(blob_path(id, "old.txt"), "kept");
  EXPECT_EQ(call("read_resource_text", ids(id)), "\"kept\"");
  // Even a read moves the file, so the new name exists afterwards.
  EXPECT_TRUE(std::filesystem::exists(blob_path(id, "new.txt")));
}

}  // namespace
}  // namespace tallow::commands::docparse
