// Imports through the test host into a data root that cannot take them: a small tmpfs filled up
// or a workspace folder bound read-only. A failure to write on our side fails the whole import
// with its cause and leaves nothing of it; a source that cannot be read is only passed over, and
// the reply lists it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/fs.h"
#include "context/app_config.h"
#include "data_root/workspace_layout.h"
#include "support/scratch_mount.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

namespace fs = std::filesystem;
using tallow::testing::ReadOnlyBind;
using tallow::testing::ScratchMount;
using tallow::testing::Testhost;
using ::testing::HasSubstr;

constexpr std::uintmax_t kMiB = 1024 * 1024;

// Takes the first "id" in the reply. Without a match m[1] is an empty string, which SetUp checks
// for. The raw string needs its own delimiter because the pattern contains a parenthesis followed
// by a quote.
std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

// Texts are quoted but not escaped, so they must hold no quotes, backslashes or control
// characters. An output longer than the opening bracket means an element is already there and a
// comma is due; an empty list gives [].
std::string json_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (const std::string& t : texts) out += (out.size() > 1 ? ",\"" : "\"") + t + "\"";
  return out + "]";
}

// The data root lives on a 24 MiB mount and the sources on the ordinary disk, so filling the mount
// affects only the side being written to. Members are destroyed in reverse order of declaration,
// so the host goes before the mount it works on.
class ImportFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    std::optional<ScratchMount> mount = ScratchMount::mount(24 * kMiB, why);
    // Where the mount cannot be made the test is skipped with the reason, not failed.
    if (!mount) GTEST_SKIP() << why;
    mount_.emplace(std::move(*mount));
    host_.emplace(tallow::testing::TesthostOptions{.xdg_data_home = mount_->path()});
    ASSERT_THAT(host_->invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws_ = first_id(host_->invoke("create_workspace", R"({"params":{"name":"W"}})"));
    ASSERT_FALSE(ws_.empty());
    // The test works out this path itself. Finding the folder there proves that the host really
    // writes to the mount, without which filling it up would show nothing.
    profile_ = mount_->path() / std::string(tallow::context::kIdentifier) / "profiles" / "user-9";
    ASSERT_TRUE(fs::is_directory(profile_));
    // Ten files of 1 MiB each, on the ordinary disk.
    for (int i = 0; i < 10; ++i) {
      const fs::path file = sources_.path() / ("part-" + std::to_string(i) + ".bin");
      // Each file repeats its own letter, a to j. Together they take 10 MiB, which fits an empty
      // mount but not the 3 MiB left by the failure cases.
      tallow::testing::write_file(file, std::string(kMiB, static_cast<char>('a' + i)));
      files_.push_back(file.string());
    }
  }

  // Fills the data root's file system up to `free` bytes left.
  void leave_free(std::uintmax_t free) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(mount_->path().c_str(), &st), 0);
    // f_bavail counts blocks of f_frsize bytes. With 20 MiB available and 3 MiB to leave, the
    // filler takes 17 MiB.
    const std::uintmax_t available = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
    // Keeps the unsigned subtraction below from wrapping and the length above zero, which
    // posix_fallocate requires.
    ASSERT_GT(available, free);
    tallow::base::UniqueFd fd(
        ::open((mount_->path() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    // Reserves real blocks, where merely setting the file's length would leave a sparse file and
    // the space free. The error is the return value, not errno.
    ASSERT_EQ(::posix_fallocate(fd.get(), 0, static_cast<off_t>(available - free)), 0);
  }
  // Removing a missing file is no error, so this can also run after a read-only case, which makes
  // no filler.
  void free_up() { fs::remove(mount_->path() / "filler"); }

  std::string invoke(const std::string& command, const std::string& args) {
    return host_->invoke(command, args);
  }

  std::string import_paths(const std::vector<std::string>& paths, bool with_relative_paths) {
    std::vector<std::string> relative;
    // Each file is placed under one folder, so part-0.bin becomes in/part-0.bin. Without relative
    // paths the argument is sent as null.
    for (const std::string& p : paths) relative.push_back("in/" + fs::path(p).filename().string());
    return invoke("import_files_from_paths",
                  R"({"workspaceId":")" + ws_ + R"(","parentId":null,"paths":)" +
                      json_list(paths) + R"(,"relativePaths":)" +
                      (with_relative_paths ? json_list(relative) : "null") + "}");
  }
  std::string import_bytes(std::uintmax_t size) {
    // The content travels in contentsBase64, and the file entry's own bytes array stays empty.
    return invoke("import_resources",
                  R"({"params":{"workspaceId":")" + ws_ +
                      R"(","files":[{"fileName":"big.bin","bytes":[]}]},"contentsBase64":[")" +
                      tallow::base::base64_encode(std::string(size, 'z')) + R"("]})");
  }

  // What is there of the catalogue's imports: the resource count, the stored-file folders, the
  // imports' private folders and any temporary file in the workspace folder.
  std::string catalogue() {
    const std::string health = invoke("db_health", "{}");
    std::smatch m;
    std::regex_search(health, m, std::regex(R"re("resources":(\d+))re"));
    std::string out = "resources " + m[1].str() + ";";
    // With an error code the iterators do not throw on opening: a folder that is not there simply
    // adds nothing to the text.
    std::error_code ec;
    const fs::path root = tallow::data_root::build_workspace_dir(profile_, ws_);
    for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
      const std::string name = e.path().filename().string();
      // Stored files count by their place directly under the stored-files folder, leftovers by
      // their name at any depth.
      if (e.path().parent_path() == root / tallow::data_root::kStoredFilesFolder ||
          name.find(".tmp") != std::string::npos || name.find("importing") != std::string::npos) {
        out += " " + e.path().lexically_relative(root).string();
      }
    }
    for (const auto& e : fs::directory_iterator(profile_, ec)) {
      if (e.path().filename().string().starts_with(".import-")) out += " " + e.path().string();
    }
    return out;
  }

  std::optional<ScratchMount> mount_;
  std::optional<Testhost> host_;
  std::string ws_;
  fs::path profile_;
  // Made when the fixture is constructed, so it is ready before SetUp writes the sources.
  tallow::base::TempDir sources_ = tallow::base::TempDir::create("import-sources-");
  std::vector<std::string> files_;
};

TEST_F(ImportFailuresTest, AFailureToWriteFailsTheWholeImportAndLeavesNothing) {
  // Taken before any import, so it is the state each failed import has to return to.
  const std::string seen = catalogue();
  const std::string refused = "io: " + tallow::base::os_error_text(EROFS);
  struct Case {
    const char* what;
    bool read_only;  // the workspace folder bound read-only, else 3 MiB left free
    // Held as a function because it must run only after the disk has been filled or the folder
    // bound. The 4 MiB import exceeds the 3 MiB left, while the read-only one is 1 MiB and would
    // fit, so only the binding can refuse it.
    std::function<std::string()> import;
    std::string error;
  } cases[] = {
      {"ten files, 3 MiB free", false, [&] { return import_paths(files_, false); }, "io: 磁盘空间不足"},
      {"ten files at their relative paths, 3 MiB free", false,
       [&] { return import_paths(files_, true); }, "io: 磁盘空间不足"},
      {"a file's bytes, 3 MiB free", false, [&] { return import_bytes(4 * kMiB); },
       "io: 磁盘空间不足"},
      {"ten files, the workspace read-only", true, [&] { return import_paths(files_, false); },
       refused},
      {"a file's bytes, the workspace read-only", true, [&] { return import_bytes(kMiB); }, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared outside the branch so that the binding lasts through the import.
    std::optional<ReadOnlyBind> bind;
    if (c.read_only) {
      std::string why;
      std::optional<ReadOnlyBind> made =
          ReadOnlyBind::over(tallow::data_root::build_workspace_dir(profile_, ws_), why);
      if (!made) GTEST_SKIP() << why;
      bind.emplace(std::move(*made));
    } else {
      leave_free(3 * kMiB);
    }
    EXPECT_EQ(c.import(), R"({"ok":false,"error":")" + c.error + R"("})");
    // The binding and the filler both go before the catalogue is read, so it is compared under the
    // same conditions as the first reading, and the next case starts from a writable mount with
    // room.
    bind.reset();
    free_up();
    EXPECT_EQ(catalogue(), seen);
  }
  // With room again the same import goes through whole.
  const std::string done = import_paths(files_, false);
  EXPECT_THAT(done, HasSubstr(R"("skipped":[]})"));
  for (const std::string& file : files_) {
    EXPECT_THAT(done, HasSubstr("\"name\":\"" + fs::path(file).filename().string() + "\""));
  }
}

TEST_F(ImportFailuresTest, SourcesThatCannotBeReadAreSkippedAndListed) {
  const fs::path pipe = sources_.path() / "pipe";
  // A pipe exists and has metadata but is no regular file; the link below points nowhere, so
  // following it fails with ENOENT. That gives two different reasons for skipping.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path gone = sources_.path() / "gone";
  fs::create_symlink(sources_.path() / "nowhere", gone);
  // One readable file among the three is enough for the import to succeed and list the rest.
  const std::string reply = import_paths({files_[0], pipe.string(), gone.string()}, false);
  EXPECT_THAT(reply, HasSubstr(R"("name":"part-0.bin")"));
  // The skipped entries are expected in the order the paths were given.
  EXPECT_THAT(reply, HasSubstr(R"("skipped":[{"path":")" + pipe.string() +
                               R"(","reason":"read failed: not a regular file"},{"path":")" +
                               gone.string() + R"(","reason":"metadata failed: )" +
                               tallow::base::os_error_text(ENOENT) + R"("}]}})"));
  // Nothing readable at all fails as before.
  EXPECT_EQ(import_paths({pipe.string()}, true),
            R"x({"ok":false,"error":"all paths failed to read (none imported)"})x");
}

}  // namespace
