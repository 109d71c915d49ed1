/*
 * Exercises the file system helpers on real files in a fresh TempDir per test: removal, renaming,
 * atomic and create-only writes, bounded reads, temporary names and folders, and the kind of an
 * entry. Failures are compared as errno values, which error_code_of takes from the OsError a call
 * throws. Where a leftover temporary file would matter, entries lists the folder to show there is
 * none. The TempDir test changes TMPDIR for the whole process and puts it back near its end.
 */
#include "base/fs.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_files.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed before the function returns and can
// be read or renamed at once. An existing file is truncated, and binary mode keeps the bytes
// unchanged.
void write_plain(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Lists names of one level only, links included even when they dangle. The order of
// directory_iterator is unspecified, so the names are sorted to make them comparable.
std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Gives 0 when nothing is thrown, so a call that wrongly succeeds fails the comparison with the
// expected errno. On the way it checks that what() is the text os_error_text makes for the same
// code.
int error_code_of(auto&& f) {
  try {
    f();
  } catch (const OsError& e) {
    EXPECT_EQ(e.what(), os_error_text(e.code()));
    return e.code();
  }
  return 0;
}

// The calls return nothing to check, so the folder's listing is the evidence. After the first four
// calls only "full" is left: "missing" was never there, and the link and the file are gone.
TEST(RemoveQuietly, RemovesWhatItIsAskedAndNeverFails) {
  TempDir dir = TempDir::create();
  const fs::path full = dir.path() / "full";
  fs::create_directories(full / "sub");
  write_plain(full / "sub" / "f", "x");
  write_plain(dir.path() / "file", "x");
  fs::create_symlink(full, dir.path() / "link");
  remove_quietly(dir.path() / "missing");
  remove_quietly(dir.path() / "link", Removal::Tree);  // the link goes, not what it leads to
  remove_quietly(dir.path() / "file");
  remove_quietly(full);  // a folder with content stays
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"full"});
  EXPECT_TRUE(fs::exists(full / "sub" / "f"));
  remove_quietly(full, Removal::Tree);
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(OsErrorText, MatchesTheSystemForm) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EEXIST), "File exists (os error 17)");
  // A code without a name still gets a text: the system's wording already repeats the number, and
  // the suffix adds it once more.
  EXPECT_EQ(os_error_text(9999), "Unknown error 9999 (os error 9999)");
  EXPECT_EQ(OsError(EACCES).code(), EACCES);
}

TEST(RenameNoReplace, MovesButNeverOverwrites) {
  TempDir dir = TempDir::create();
  const fs::path a = dir.path() / "a", b = dir.path() / "b", c = dir.path() / "c",
                 sub = dir.path() / "sub";
  write_plain(a, "first");
  write_plain(b, "second");
  fs::create_directory(sub);

  // A plain rename would replace b without a word. Onto a folder it would report EISDIR, while
  // here a taken name gives EEXIST whatever holds it.
  EXPECT_EQ(error_code_of([&] { rename_no_replace(a, b); }), EEXIST);
  EXPECT_EQ(error_code_of([&] { rename_no_replace(a, sub); }), EEXIST);
  EXPECT_EQ(error_code_of([&] { rename_no_replace(dir.path() / "missing", c); }), ENOENT);
  // Both contents are read after the refusals, to show that a failed move changes neither side.
  EXPECT_EQ(testing::read_file(a), "first");
  EXPECT_EQ(testing::read_file(b), "second");

  rename_no_replace(a, c);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(testing::read_file(c), "first");
  rename_no_replace(sub, dir.path() / "moved");
  EXPECT_TRUE(fs::is_directory(dir.path() / "moved"));
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir = TempDir::create();
  const fs::path target = dir.path() / "settings.json";
  write_file_atomic(target, "old");
  // The file already exists with the mode of the first write. The 0600 must still take effect,
  // which it does because a new file takes the old one's place.
  write_file_atomic(target, "new content", 0600);
  EXPECT_EQ(testing::read_file(target), "new content");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A name of the full 255 bytes still gets a temporary name that fits.
  const fs::path longest = dir.path() / std::string(255, 'n');
  // The temporary name adds a dot in front and ".tmp-" with 12 digits behind, 18 bytes in all, so
  // 255 bytes cannot be used whole. Cut to 200 bytes, the form checked by IsAtomicWriteTempName
  // comes to 1 + 200 + 5 + 12 = 218.
  write_file_atomic(longest, "x");
  EXPECT_EQ(testing::read_file(longest), "x");
  EXPECT_EQ(entries(dir.path()).size(), 2u);
}

// Opening the link for writing would have changed "outside". A rename onto the name replaces the
// link itself, so the file it led to keeps its content.
TEST(WriteFileAtomic, ReplacesALinkInsteadOfFollowingIt) {
  TempDir dir = TempDir::create();
  const fs::path outside = dir.path() / "outside", link = dir.path() / "link";
  write_plain(outside, "keep");
  fs::create_symlink(outside, link);
  write_file_atomic(link, "mine");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testing::read_file(link), "mine");
  EXPECT_EQ(testing::read_file(outside), "keep");
}

TEST(WriteFileAtomic, FailureLeavesTheOldFile) {
  TempDir dir = TempDir::create();
  // Missing parent folders are not created; the write fails instead.
  EXPECT_EQ(error_code_of([&] { write_file_atomic(dir.path() / "no" / "file", "x"); }), ENOENT);
  // A directory in the target's place: the rename fails and the temporary file is gone again.
  fs::create_directory(dir.path() / "taken");
  write_plain(dir.path() / "taken" / "inside", "kept");
  // EISDIR is what rename reports when a file is to replace a folder. By then the temporary file
  // has been written, so its absence from the listing shows that the failure path removes it.
  EXPECT_EQ(error_code_of([&] { write_file_atomic(dir.path() / "taken", "x"); }), EISDIR);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(testing::read_file(dir.path() / "taken" / "inside"), "kept");
}

// The read stops soon after the limit whatever the size measured before, so a file that grew
// past the limit since is refused without being read to its end.
TEST(ReadUpTo, StopsSoonAfterTheLimit) {
  TempDir dir = TempDir::create();
  // The bounds allow up to one step of overrun. For "grew after measuring" the file has 327,680
  // bytes and the limit is 131,072, so between 131,073 and 196,608 bytes may come back.
  constexpr std::uint64_t kStep = 64 * 1024;
  struct Case {
    const char* name;
    std::size_t size;         // the file's length
    std::uint64_t max;        // the limit
    std::uint64_t expected;   // the size the caller measured
    // A result longer than max is how a caller learns that the file is over the limit, so at least
    // max + 1 bytes must be read then. With a limit of 10, a file of 10 bytes gives 10 and one of
    // 20 gives 11.
    std::size_t least, most;  // bounds of what is read
  } cases[] = {
      {"empty", 0, 10, 0, 0, 0},
      {"at the limit", 10, 10, 10, 10, 10},
      {"at the limit, unmeasured", 10, 10, 0, 10, 10},
      {"one past", 11, 10, 11, 11, 11},
      {"measured past the limit", 20, 10, 20, 11, 11},
      {"several steps", 3 * kStep + 5, 4 * kStep, 0, 3 * kStep + 5, 3 * kStep + 5},
      {"grew after measuring", 5 * kStep, 2 * kStep, 3, 2 * kStep + 1, 3 * kStep},
      {"far past the limit", 5 * kStep, 2 * kStep, 0, 2 * kStep + 1, 3 * kStep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7);
    const fs::path file = dir.path() / "f";
    write_plain(file, content);
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    const std::string got = read_up_to(fd.get(), c.max, c.expected);
    EXPECT_GE(got.size(), c.least);
    EXPECT_LE(got.size(), c.most);
    EXPECT_EQ(got, content.substr(0, got.size()));
  }
  // Opening a folder read-only succeeds; it is the read that fails, so this reaches the error path
  // inside read_up_to.
  const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  EXPECT_EQ(error_code_of([&] { read_up_to(folder.get(), 10); }), EISDIR);
}

// Whatever already has the name (a file, a link, a folder) is left as it was; a missing folder
// fails.
TEST(WriteNewFile, WritesOnlyAtAFreeName) {
  TempDir dir = TempDir::create();
  const fs::path fresh = dir.path() / "fresh", file = dir.path() / "file",
                 link = dir.path() / "link", folder = dir.path() / "folder",
                 outside = dir.path() / "outside";
  // Three outcomes are kept apart: true for a file created, false for a name already taken, and an
  // exception for other failures such as a missing folder.
  EXPECT_TRUE(write_new_file(fresh, "new"));
  EXPECT_EQ(testing::read_file(fresh), "new");
  write_plain(file, "old");
  write_plain(outside, "keep");
  fs::create_symlink(outside, link);
  // A dangling link is the hard case: an existence check that follows links would call the name
  // free, and a plain creating open would make "nowhere" through it.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_directory(folder);
  for (const fs::path& taken : {file, link, dir.path() / "dangling", folder}) {
    SCOPED_TRACE(taken.filename().string());
    EXPECT_FALSE(write_new_file(taken, "replaced?"));
  }
  EXPECT_EQ(testing::read_file(file), "old");
  EXPECT_EQ(testing::read_file(outside), "keep");
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_EQ(error_code_of([&] { write_new_file(dir.path() / "no" / "file", "x"); }), ENOENT);
}

TEST(IsAtomicWriteTempName, ExactlyTheFormTheWriterUses) {
  // The accepted form is a dot, 1 to 200 bytes of the target's name, ".tmp-" and exactly 12
  // lowercase hexadecimal digits. The cases stand on both sides of these limits, such as 200 and
  // 201 bytes of name, or 11, 12 and 13 digits.
  const std::string longest_stem(200, 'n');
  const struct {
    std::string name;
    bool temp;
  } cases[] = {
      {".settings.json.tmp-0123456789ab", true},
      {".a.tmp-ffffffffffff", true},
      {"..tmp-0123456789ab", false},  // no target name
      {"." + longest_stem + ".tmp-0123456789ab", true},
      {"." + longest_stem + "n.tmp-0123456789ab", false},  // the writer cuts at 200 bytes
      {".a.tmp-0123456789AB", false},
      {".a.tmp-0123456789a", false},
      {".a.tmp-0123456789abc", false},
      {".a.tmp-0123456789ag", false},
      {"a.tmp-0123456789ab", false},
      {".a.tmp0123456789ab", false},
      {".a.temp-0123456789ab", false},
      {"settings.json", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_atomic_write_temp_name(c.name), c.temp) << c.name;
}

TEST(TempDir, PrivateUnderTmpdirAndRemovedWithContent) {
  // Created before TMPDIR changes, so it lies in the surrounding temporary folder and can serve as
  // the new one.
  TempDir outer = TempDir::create("outer-");
  const char* original = ::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may no longer be valid after setenv. An
  // unset variable is remembered as nullopt, so that it stays unset afterwards.
  const std::optional<std::string> saved =
      original ? std::optional<std::string>(original) : std::nullopt;
  ASSERT_EQ(::setenv("TMPDIR", outer.path().c_str(), 1), 0);
  EXPECT_EQ(temp_directory(), outer.path());
  fs::path inner_path;
  {
    TempDir inner = TempDir::create("job-");
    inner_path = inner.path();
    EXPECT_EQ(inner_path.parent_path(), outer.path());
    EXPECT_TRUE(inner_path.filename().string().starts_with("job-")) << inner_path;
    struct stat st {};
    ASSERT_EQ(::stat(inner_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(inner_path / "a" / "b");
    write_plain(inner_path / "a" / "b" / "f", "x");

    // Ownership of the folder passes to moved. At the end of the block moved is destroyed first
    // and removes the tree; inner then holds an empty path and has nothing to remove.
    TempDir moved = std::move(inner);
    EXPECT_EQ(moved.path(), inner_path);
    EXPECT_TRUE(
        inner.path().empty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  }
  EXPECT_FALSE(fs::exists(inner_path));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_directory(), fs::path("/tmp"));
  if (saved) ::setenv("TMPDIR", saved->c_str(), 1);
  // A slash in the prefix would place the folder below another one, so it is refused with EINVAL
  // rather than tried.
  EXPECT_EQ(error_code_of([] { TempDir::create("a/b"); }), EINVAL);
}

// Links are followed, so a link to a folder is a folder and a dangling link is nothing.
TEST(EntryKind, FollowsLinks) {
  TempDir dir = TempDir::create();
  const auto folder = dir.path() / "folder";
  const auto file = dir.path() / "file";
  std::filesystem::create_directories(folder);
  std::ofstream(file) << "x";
  std::filesystem::create_directory_symlink(folder, dir.path() / "to-folder");
  std::filesystem::create_symlink(file, dir.path() / "to-file");
  std::filesystem::create_symlink(dir.path() / "gone", dir.path() / "dangling");
  struct Case {
    const char* name;
    EntryKind kind;
  };
  // The path "file/below" goes through a regular file, for which the system reports ENOTDIR
  // instead of ENOENT; it must count as nothing just like a missing name.
  const Case cases[] = {{"folder", EntryKind::Folder},    {"to-folder", EntryKind::Folder},
                        {"file", EntryKind::Other},       {"to-file", EntryKind::Other},
                        {"dangling", EntryKind::None},    {"missing", EntryKind::None},
                        {"file/below", EntryKind::None}};
  for (const Case& c : cases) EXPECT_EQ(entry_kind(dir.path() / c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace tallow::base
