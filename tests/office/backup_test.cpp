// Backups before an edit: their names from the edge list, the copy and its retries, the restore.
#include "office/backup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"
#include "support/storage_testing.h"
#include "support/temp_files.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The name is split at the last dot, so archive.tar.docx keeps archive.tar as its stem, and the
// extension keeps its case. A leading dot belongs to the stem, a trailing dot is dropped, and a
// path without a file name falls back to doc.
TEST(BackupTest, NamesFollowTheDocumentsStemAndExtension) {
  struct Case {
    const char* document;
    std::uint64_t millis;
    const char* name;
  };
  const Case cases[] = {
      {"/b/Report.docx", 1700000000123, "Report.bak-1700000000123.docx"},
      {"/b/notes", 5, "notes.bak-5"},
      {"/b/archive.tar.docx", 5, "archive.tar.bak-5.docx"},
      {"/b/Data.XLSX", 5, "Data.bak-5.XLSX"},
      {"/b/.profile", 5, ".profile.bak-5"},
      {"/b/ends.", 5, "ends.bak-5"},
      {"/b/Report.docx", 0, "Report.bak-0.docx"},  // a clock before 1970
      {"/", 7, "doc.bak-7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backup_file_name(c.document, c.millis), c.name) << c.document;
  }
  EXPECT_EQ(split_file_name("a.b.docx").stem, "a.b");
  EXPECT_EQ(split_file_name("a.b.docx").extension, "docx");
}

TEST(BackupTest, CopyBesideTheDocumentAndRestoreOverIt) {
  base::TempDir tmp = base::TempDir::create("office-backup-");
  const fs::path doc = tmp.path() / "Report.docx";
  testing::write_file(doc, "v1");
  // 1700000000 seconds and 123456789 nanoseconds give 1700000000123 milliseconds: the remainder is
  // cut off, not rounded.
  base::ManualClock clock(base::Timestamp{1700000000, 123456789});
  {
    base::ScopedClockOverride use(clock);
    const fs::path backup = backup_office_file_before_edit(doc);
    EXPECT_EQ(backup, tmp.path() / "Report.bak-1700000000123.docx");
    EXPECT_EQ(testing::read_file(backup), "v1");
    testing::write_file(doc, "edited");
    EXPECT_TRUE(restore_office_file_from_backup(backup, doc));
    EXPECT_EQ(testing::read_file(doc), "v1");
    EXPECT_TRUE(fs::exists(backup));  // a restore leaves the backup
    // Ten seconds before 1970 would be a negative count, and the name uses 0 instead.
    clock.set(base::Timestamp{-10, 0});
    EXPECT_EQ(backup_office_file_before_edit(doc), tmp.path() / "Report.bak-0.docx");
  }
  // A missing backup is answered with false, not an exception, and the document must keep its
  // content.
  EXPECT_FALSE(restore_office_file_from_backup(tmp.path() / "missing", doc));
  EXPECT_EQ(testing::read_file(doc), "v1");
}

// The copy fails the same way on each attempt, so the retries run out and the error carries the
// text of the fifth. On Linux, error 21 means that the path is a directory.
TEST(BackupTest, FiveFailedAttemptsAnswerTheLast) {
  base::TempDir tmp = base::TempDir::create("office-backup-");
  const fs::path doc = tmp.path() / "folder.docx";  // a folder cannot be copied as a file
  fs::create_directories(doc);
  try {
    backup_office_file_before_edit(doc);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_THAT(e.text(), StartsWith("backup attempt 5: "));
    EXPECT_THAT(e.text(), HasSubstr("(os error 21)"));
  }
  // No partial backup is left to be listed.
  std::size_t entries = 0;
  // The one entry expected is folder.docx itself. A second would be a leftover from a failed
  // attempt.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace tallow::office
