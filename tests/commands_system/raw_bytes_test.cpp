/*
 * Exercises reading and writing whole files as raw bytes, and the clipboard commands that carry
 * file lists. The first three tests call the base functions directly with a scope built from the
 * fixture's own folders, through two helpers that turn results and errors into text. The later
 * ones go through the commands by name, so they also cover how bytes and paths travel as JSON.
 */
#include <sys/stat.h>

#include "base/file_bytes.h"
#include "commands_system/system_fixture.h"
#include "json/byte_array.h"

namespace tallow::commands::system {
namespace {

// Raw bytes with a scope of the test's own folders: the data root with the profile's workspaces
// open, a temporary folder and a home with its bin folder on PATH.
struct RawBytes : SystemFixture {
  std::filesystem::path temp = tmp.path() / "tmp";
  std::filesystem::path home = tmp.path() / "home";
  std::filesystem::path workspaces = profile_dir / "workspaces";
  // Built from the fields above, so it must stay declared after them. It is also built before the
  // constructor body creates the folders.
  base::FileScope scope{data_root, temp, home, {workspaces}, {home / "bin"}};

  RawBytes() {
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(home / ".ssh");
  }
  // Gives the content as a JSON array of numbers, or the error text behind "error: ", so that
  // success and refusal can both be checked with one string comparison.
  std::string read(const std::string& path) {
    try {
      std::string out;
      json::encode(json::ByteArray{base::read_file_bytes(scope, path)}, out);
      return out;
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
  // Returns "null" on success, the same text the write command answers with.
  std::string write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    try {
      base::write_file_bytes(scope, path, bytes);
      return "null";
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
};

TEST_F(RawBytes, WritesAndReadsWholeFiles) {
  // Neither "new" nor "deeper" exists yet, so the write has to create the parents.
  const std::string path = (temp / "new" / "deeper" / "t.bin").string();
  // The values sit at the edges of a byte: 127 and 128 would show a mix-up of signed and unsigned,
  // and 0 a text that ends early.
  EXPECT_EQ(write(path, {0, 1, 127, 128, 255}), "null");
  EXPECT_EQ(read(path), "[0,1,127,128,255]");
  EXPECT_EQ(write(path, {9}), "null");  // a shorter content leaves no old tail
  EXPECT_EQ(read(path), "[9]");
  // Empty content is a valid write and leaves an empty file, not an error.
  EXPECT_EQ(write(path, {}), "null");
  EXPECT_EQ(read(path), "[]");

  // A replaced file keeps its permissions.
  const std::string secret = (home / "Documents" / "key.txt").string();
  EXPECT_EQ(write(secret, {1}), "null");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  EXPECT_EQ(write(secret, {2, 3}), "null");
  struct stat info {};
  ASSERT_EQ(::stat(secret.c_str(), &info), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(read(secret), "[2,3]");

  const std::string in_root =
      (data_root::build_workspace_dir(profile_dir, workspace) / "exports" / "a.json").string();
  EXPECT_EQ(write(in_root, {'{', '}'}), "null");
  EXPECT_EQ(read(in_root), "[123,125]");
}

TEST_F(RawBytes, PathsOutsideTheScopeAreRefused) {
  testing::write_file(home / ".ssh" / "id_ed25519", "key");
  testing::write_file(tmp.path() / "elsewhere" / "x", "x");
  // Both links stand at places that look harmless by name but lead into .ssh, so a check on the
  // path's spelling alone would let them through.
  std::filesystem::create_symlink(home / ".ssh" / "id_ed25519", temp / "innocent");
  std::filesystem::create_directory_symlink(home / ".ssh", home / "Documents-link");
  const std::string refused[] = {
      "relative/file.txt",
      "",
      "/etc/passwd",
      (home / ".ssh" / "id_ed25519").string(),
      (home / ".config" / "new.conf").string(),
      (temp / "innocent").string(),
      (home / "Documents-link" / "id_ed25519").string(),
      (temp / ".." / "elsewhere" / "x").string(),
      (tmp.path() / "elsewhere" / "x").string(),
      // The data root outside the workspaces: keys, databases and their journals.
      (data_root / "keys" / "ai-vendor.key").string(),
      (data_root / "memory_exports" / "a.json").string(),
      (profile_dir / "index.sqlite-wal").string(),
      (profile_dir / "ai-vendor-keys.json").string(),
  };
  // Reading and writing must give the same refusal, with the path repeated exactly as it was
  // passed in, even when it is empty or holds "..".
  for (const std::string& path : refused) {
    EXPECT_EQ(read(path), "error: 路径不在允许的范围内: " + path) << path;
    EXPECT_EQ(write(path, {1}), "error: 路径不在允许的范围内: " + path) << path;
  }
  // The refused writes, including the one through the link, left the key's content alone.
  EXPECT_EQ(testing::read_file(home / ".ssh" / "id_ed25519"), "key");
  // A command by name on PATH, a desktop launcher: readable, never written.
  testing::write_file(home / "bin" / "ls", "#!/bin/sh");
  for (const std::filesystem::path& path : {home / "bin" / "ls", home / "Desktop" / "x.desktop"}) {
    EXPECT_EQ(write(path.string(), {1}), "error: 路径不在允许的范围内: " + path.string()) << path;
  }
  EXPECT_EQ(read((home / "bin" / "ls").string()), "[35,33,47,98,105,110,47,115,104]");
  // The refusal comes before the file or its folder is made.
  EXPECT_FALSE(std::filesystem::exists(home / "Desktop" / "x.desktop"));
}

TEST_F(RawBytes, FailuresCarryTheSystemText) {
  const std::string missing = (temp / "missing.bin").string();
  EXPECT_EQ(read(missing), "error: 读取文件失败 " + missing + ": No such file or directory (os error 2)");
  testing::write_file(temp / "plain", "x");
  // A regular file stands where the parent folder should be, so the error names that parent and
  // not the target.
  const std::string under_file = (temp / "plain" / "child.bin").string();
  EXPECT_EQ(write(under_file, {1}),
            "error: 创建父目录失败 " + (temp / "plain").string() + ": Not a directory (os error 20)");
  std::filesystem::create_directories(temp / "dir");
  EXPECT_EQ(read((temp / "dir").string()),
            "error: 读取文件失败 " + (temp / "dir").string() + ": Is a directory (os error 21)");
}

TEST_F(RawBytes, CommandsCarryBytesAsArrays) {
  // The commands do not receive this fixture's scope, so the path lies in the profile's own
  // workspace.
  const std::string path =
      (data_root::build_workspace_dir(profile_dir, workspace) / "t.bin").string();
  EXPECT_EQ(call("write_file_bytes", R"({"path":)" + quoted(path) + R"(,"bytes":[104,105]})"),
            "null");
  EXPECT_EQ(call("read_file_bytes", R"({"path":)" + quoted(path) + "}"), "[104,105]");
  // 256 is one more than a byte can hold. The arguments are refused as a whole, so the file still
  // holds 104 and 105, which is "hi".
  const std::string bad = call("write_file_bytes", R"({"path":)" + quoted(path) + R"(,"bytes":[256]})");
  EXPECT_TRUE(bad.starts_with("error: invalid args `bytes` for command `write_file_bytes`")) << bad;
  EXPECT_EQ(testing::read_file(path), "hi");
}

TEST_F(RawBytes, ClipboardFileLists) {
  EXPECT_EQ(call("read_clipboard_file_paths", "{}"), "[]");
  EXPECT_EQ(call("write_clipboard_file_paths", R"({"paths":[]})"), "error: paths is empty");
  // The empty list was turned down before the clipboard was touched.
  EXPECT_EQ(clipboard->writes(), 0);
  EXPECT_EQ(call("write_clipboard_file_paths", R"({"paths":["/a b/c.txt","/d"]})"), "null");
  EXPECT_EQ(clipboard->paths(), (std::vector<std::string>{"/a b/c.txt", "/d"}));
  EXPECT_EQ(call("read_clipboard_file_paths", "{}"), R"(["/a b/c.txt","/d"])");

  // This one failure means that there is nothing to read and gives an empty list. Other read
  // failures, like the next one, are reported with a prefix.
  clipboard->fail_reads("Element not found (os error 1168)");
  EXPECT_EQ(call("read_clipboard_file_paths", "{}"), "[]");
  clipboard->fail_reads("the clipboard's owner did not answer within 5 s");
  EXPECT_EQ(call("read_clipboard_file_paths", "{}"),
            "error: read clipboard CF_HDROP failed: the clipboard's owner did not answer within 5 s");
  // A write failure passes through with its text unchanged, unlike a read failure.
  clipboard->fail_writes("OpenClipboard failed");
  EXPECT_EQ(call("write_clipboard_file_paths", R"({"paths":["/x"]})"),
            "error: OpenClipboard failed");
}

}  // namespace
}  // namespace tallow::commands::system
