/*
 * Exercises the three ways of putting a file under a new name: an atomic copy, a copy to a name
 * that must be free, and an atomic link that falls back to copying. Each test starts from a fresh
 * folder with a source file and an empty output folder. Failures are turned into short texts by
 * failure_of, so that a test can tell an error on the target's side from one on the source's.
 * Counting the entries of the output folder then shows whether a temporary or partial file was
 * left behind.
 */
#include "base/file_copy.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch_mount.h"
#include "support/temp_files.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

// Replaces what the file held. The stream is a temporary, so the file is flushed and closed when
// the statement ends; write errors go unreported.
void write_plain(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Counts direct entries only, with hidden names and dangling links among them, so a leftover
// temporary file shows up whatever it is called.
std::size_t entry_count(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// The error a call throws: "target errno N" for a CopyTargetError, "errno N" for another
// OsError, its text for another Error, "" for none.
std::string failure_of(auto&& f) {
  // The first matching handler wins, so the narrower types must come first: with Error on top,
  // target and source failures would lose their errno texts. An exception of another type passes
  // through and fails the test.
  try {
    f();
  } catch (const CopyTargetError& e) {
    return "target errno " + std::to_string(e.code());
  } catch (const OsError& e) {
    return "errno " + std::to_string(e.code());
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

struct FileCopyTest : ::testing::Test {
  // Must stay ahead of src and out, whose initializers read it; members are initialized in the
  // order they are declared.
  TempDir dir = TempDir::create("file-copy-");
  fs::path src = dir.path() / "src.bin";
  fs::path out = dir.path() / "out";
  // Bigger than one read buffer, with every byte value.
  std::string bytes = [] {
    std::string s;
    // As 7 and 256 share no factor, any 256 bytes in a row hold each value once.
    for (int i = 0; i < 300'000; ++i) s.push_back(static_cast<char>(i * 7 % 256));
    return s;
  }();
  void SetUp() override {
    write_plain(src, bytes);
    fs::create_directory(out);
  }
};

TEST_F(FileCopyTest, CopiesWholeFilesUnderTheTargetNameOnly) {
  EXPECT_EQ(copy_file_atomic(src, out / "a", ExistingTarget::Fail), bytes.size());
  EXPECT_EQ(copy_file_new(src, out / "b"), bytes.size());
  write_plain(dir.path() / "empty", "");
  EXPECT_EQ(copy_file_atomic(dir.path() / "empty", out / "c", ExistingTarget::Fail), 0u);
  EXPECT_EQ(testing::read_file(out / "a"), bytes);
  EXPECT_EQ(testing::read_file(out / "b"), bytes);
  EXPECT_EQ(testing::read_file(out / "c"), "");
  EXPECT_EQ(entry_count(out), 3u);  // no temporary file left beside them
}

TEST_F(FileCopyTest, ExistingTargetsAreKeptOrReplacedNeverFollowed) {
  const fs::path outside = dir.path() / "outside.txt";
  write_plain(outside, "keep me");
  write_plain(out / "file", "old");
  fs::create_symlink(outside, out / "link");
  fs::create_symlink(dir.path() / "nowhere", out / "dangling");

  EXPECT_EQ(failure_of([&] { copy_file_atomic(src, out / "file", ExistingTarget::Fail); }),
            "target errno " + std::to_string(EEXIST));
  // The link leads nowhere, so a check that follows links would call the name free. The link
  // itself takes the name, and that has to count as existing.
  EXPECT_EQ(failure_of([&] { copy_file_atomic(src, out / "dangling", ExistingTarget::Fail); }),
            "target errno " + std::to_string(EEXIST));
  EXPECT_EQ(failure_of([&] { copy_file_new(src, out / "link"); }),
            "target errno " + std::to_string(EEXIST));
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(testing::read_file(out / "file"), "old");

  copy_file_atomic(src, out / "file", ExistingTarget::Replace);
  copy_file_atomic(src, out / "link", ExistingTarget::Replace);
  EXPECT_EQ(testing::read_file(out / "file"), bytes);
  // Replacing swaps the link itself for a regular file; the file it pointed to keeps its text, as
  // checked below.
  EXPECT_FALSE(fs::is_symlink(out / "link"));
  EXPECT_EQ(testing::read_file(out / "link"), bytes);
  EXPECT_EQ(testing::read_file(outside), "keep me");
  EXPECT_EQ(entry_count(out), 3u);
}

TEST_F(FileCopyTest, SourcesThatAreNotRegularFilesFailAndLeaveNothing) {
  const fs::path fifo = dir.path() / "fifo";
  // Nobody ever writes to this FIFO, so a plain blocking open for reading would wait forever and
  // hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(src, dir.path() / "to-src");

  struct Case {
    fs::path source;
    std::string failure;
  };
  const Case cases[] = {
      {dir.path() / "missing", "errno " + std::to_string(ENOENT)},
      {dir.path() / "folder", "errno " + std::to_string(EISDIR)},
      {fifo, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(failure_of([&] { copy_file_atomic(c.source, out / "x", ExistingTarget::Replace); }),
              c.failure);
    EXPECT_EQ(failure_of([&] { copy_file_new(c.source, out / "y"); }), c.failure);
    EXPECT_EQ(entry_count(out), 0u);
  }
  // A link given as the source is followed.
  EXPECT_EQ(copy_file_new(dir.path() / "to-src", out / "z"), bytes.size());
  // The name z now holds a good copy, so a link call that fails must leave that file in place, not
  // merely avoid leaving a new one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(failure_of([&] { link_file_atomic(c.source, out / "z"); }), c.failure);
    EXPECT_EQ(testing::read_file(out / "z"), bytes) << "the target stays";
  }
}

// A full or read-only file system under the target is the target's failure, whether the bytes
// come from another file system or the same one, and leaves no part of the copy behind.
TEST_F(FileCopyTest, FailuresOnTheTargetsSideAreToldApartFromTheSources) {
  std::string why;
  // The mount has 524288 bytes and the source 300000. Once a copy of it lies inside, at most
  // 224288 are left, so a second copy runs out of space partway.
  std::optional<testing::ScratchMount> mount = testing::ScratchMount::mount(512 * 1024, why);
  if (!mount) GTEST_SKIP() << why;
  const fs::path inside = mount->path() / "src.bin";
  write_plain(inside, bytes);
  // Shows that the first copy fitted whole, since write_plain would not report a short write.
  ASSERT_EQ(testing::read_file(inside), bytes);
  const fs::path target = mount->path() / "out";
  fs::create_directory(target);
  struct Case {
    const char* what;
    bool read_only;
    fs::path source;
    int code;
  } cases[] = {
      {"full, from another file system", false, src, ENOSPC},
      {"full, within the file system", false, inside, ENOSPC},
      {"read-only", true, src, EROFS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mount->set_read_only(c.read_only), 0);
    const std::string failure = "target errno " + std::to_string(c.code);
    EXPECT_EQ(failure_of([&] { copy_file_new(c.source, target / "a"); }), failure);
    EXPECT_EQ(failure_of([&] { copy_file_atomic(c.source, target / "b", ExistingTarget::Fail); }),
              failure);
    EXPECT_EQ(entry_count(target), 0u);
  }
  // The last case left the mount read-only. It must be writable again, so that the missing source
  // is the only thing that can fail.
  ASSERT_EQ(mount->set_read_only(false), 0);
  // The source's own failure stays the source's.
  EXPECT_EQ(failure_of([&] { copy_file_new(dir.path() / "missing", target / "a"); }),
            "errno " + std::to_string(ENOENT));
}

// Gives 0 when the file cannot be examined, so two missing files would compare equal; read the
// contents first, as the test below does.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_F(FileCopyTest, LinkedFilesReplaceTheTargetWithoutACopyWhereTheFileSystemAllows) {
  // A target already exists on purpose: link() alone refuses a name that is taken, so the call has
  // to replace it some other way.
  write_plain(out / "target", "old");
  link_file_atomic(src, out / "target");
  EXPECT_EQ(testing::read_file(out / "target"), bytes);
  EXPECT_EQ(inode_of(out / "target"), inode_of(src)) << "one file under two names";
  EXPECT_EQ(entry_count(out), 1u);  // no temporary name left
  // This removes only one of the two names; the data lives on until the last one is gone.
  fs::remove(src);
  EXPECT_EQ(testing::read_file(out / "target"), bytes) << "the target outlives the source";

  // Across file systems the bytes are copied instead (when /dev/shm is one of its own).
  struct stat here {}, shm {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(out.c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev) {
    GTEST_SKIP() << "no second file system to link across";
  }
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path elsewhere = fs::path("/dev/shm") / ("file-copy-" + std::to_string(::getpid()));
  fs::create_directory(elsewhere);
  write_plain(elsewhere / "src", "across");
  // A hard link cannot span file systems, so this call succeeds only by copying.
  link_file_atomic(elsewhere / "src", out / "target");
  EXPECT_EQ(testing::read_file(out / "target"), "across");
  EXPECT_NE(inode_of(out / "target"), inode_of(elsewhere / "src"));
  // This folder lies outside the fixture's own, so the test removes it itself.
  fs::remove_all(elsewhere);
}

}  // namespace
}  // namespace tallow::base
