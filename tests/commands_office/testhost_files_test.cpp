// Stored-file copies and backup recovery through the test host: paths outside the allowed places
// refused first, each failure answered with its own error text, links replaced rather than
// followed, and the listing and restore of backups beside a stored file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "json/codec.h"
#include "support/scoped_env.h"
#include "support/temp_files.h"
#include "commands_office/office_testhost.h"
#include "support/testhost_client.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;
using testing::first;
using testing::js;
using testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates missing parent folders first, so tests can name nested paths freely.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  base::write_file_atomic(path, bytes);
}

// A signed-in host with a workspace holding Report.docx (3 bytes) and a folder.
struct Catalogue {
  // Stays the first member: the initialiser of `outside` asks the host for its data folder, and
  // members are initialised in the order of their declaration.
  Testhost host;
  std::string ws, file, folder;
  fs::path blob;  // Report.docx's stored file
  fs::path outside = host.xdg_data_home() / "in";  // a place the host may read

  Catalogue() {
    // The profile must be switched in before the workspace and its resources can be made.
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    // The bytes are the characters "123", which later tests expect to find in an untouched file or
    // in a snapshot of it.
    file = first(host.invoke("import_resources",
                             R"({"params":{"workspaceId":")" + ws +
                                 R"(","files":[{"fileName":"Report.docx","bytes":[49,50,51]}]}})"),
                 "id");
    // The folder serves the refusals of commands that work only on files.
    folder = first(host.invoke("create_resource", R"({"params":{"workspaceId":")" + ws +
                                                      R"(","name":"F","type":"folder"}})"),
                   "id");
    blob = first(host.invoke("resolve_blob_path",
                             R"({"workspaceId":")" + ws + R"(","resourceId":")" + file + R"("})"),
                 "value");
  }
  // Gives the two id members without braces, so a caller can add further members and wrap them as
  // its command needs.
  std::string ids(const std::string& id) const {
    return R"("workspaceId":")" + ws + R"(","resourceId":")" + id + R"(")";
  }
};

TEST(TesthostFilesTest, OverwriteReplacesOnlyTheStoredFile) {
  Catalogue c;
  const fs::path source = c.outside / "new.docx";
  write(source, "hello");
  // The path is judged by where it lies, whether or not a file exists there.
  EXPECT_EQ(c.host.invoke("overwrite_resource_blob",
                          "{" + c.ids(c.file) + R"(,"sourcePath":"/etc/passwd"})"),
            R"({"ok":false,"error":"路径不在允许的范围内: /etc/passwd"})");
  // From here on the source is an allowed, existing file, so the refusal can only come from the
  // target resource.
  EXPECT_EQ(c.host.invoke("overwrite_resource_blob",
                          "{" + c.ids(c.folder) + R"(,"sourcePath":)" + js(source.string()) + "}"),
            R"({"ok":false,"error":"overwrite_resource_blob: only file kind supported, got folder"})");
  // The id is real but belongs to another workspace, and that counts as not found.
  EXPECT_EQ(c.host.invoke("overwrite_resource_blob",
                          R"({"workspaceId":"other","resourceId":")" + c.file +
                              R"(","sourcePath":)" + js(source.string()) + "}"),
            R"({"ok":false,"error":"overwrite_resource_blob: resource not found: workspace=other, id=)" +
                c.file + R"("})");
  // This path is allowed but names no file, so it gets a different error from the forbidden one
  // above.
  EXPECT_EQ(c.host.invoke("overwrite_resource_blob", "{" + c.ids(c.file) + R"(,"sourcePath":)" +
                                                         js((c.outside / "none").string()) + "}"),
            R"({"ok":false,"error":"源文件不存在: )" + (c.outside / "none").string() + R"("})");
  // The value is the number of bytes written: 5 for "hello".
  EXPECT_EQ(c.host.invoke("overwrite_resource_blob",
                          "{" + c.ids(c.file) + R"(,"sourcePath":)" + js(source.string()) + "}"),
            R"({"ok":true,"value":5})");
  EXPECT_EQ(testing::read_file(c.blob), "hello");
}

TEST(TesthostFilesTest, CloneAndCopy) {
  Catalogue c;
  const fs::path source = c.outside / "s.docx";
  write(source, "abcd");
  // The name holds a colon to show the two uses of a name: the catalogue keeps "a:b.docx" as
  // given, while the stored file is called a_b.docx.
  const std::string reply = c.host.invoke(
      "clone_resource_as_new_file",
      "{" + c.ids(c.file) + R"(,"newName":"a:b.docx","sourcePath":)" + js(source.string()) + "}");
  EXPECT_THAT(reply, HasSubstr(R"(","newName":"a:b.docx","bytes":4}})"));
  const std::string id = first(reply, "newResourceId");
  // Resolving the new id shows that the clone has its own entry and stored file.
  const std::string stored = first(
      c.host.invoke("resolve_blob_path", "{" + c.ids(id) + "}"), "value");
  EXPECT_THAT(stored, ::testing::EndsWith("/a_b.docx"));
  EXPECT_EQ(testing::read_file(stored), "abcd");
  // The clone needs the parent of the original, so an unknown original fails at that lookup and
  // the database's text is passed on.
  EXPECT_THAT(c.host.invoke("clone_resource_as_new_file", "{" + c.ids("nope") +
                                                              R"(,"newName":"x","sourcePath":)" +
                                                              js(source.string()) + "}"),
              HasSubstr(R"("error":"查询原资源 parent_id 失败: Query returned no rows"})"));

  // A link at the target is replaced, not written through.
  const fs::path victim = c.outside / "victim.txt";
  // The link points at this file; if the copy wrote through the link, "keep" would be overwritten.
  write(victim, "keep");
  const fs::path target = c.outside / "deep" / "t.docx";
  fs::create_directories(target.parent_path());
  fs::create_symlink(victim, target);
  EXPECT_EQ(c.host.invoke("copy_office_file", R"({"sourcePath":)" + js(source.string()) +
                                                  R"(,"targetPath":)" + js(target.string()) + "}"),
            R"({"ok":true,"value":)" + js(target.string()) + "}");
  // The three checks belong together: the target is no longer a link, it has the new bytes, and
  // the file it used to point at is unchanged.
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_file(target), "abcd");
  EXPECT_EQ(testing::read_file(victim), "keep");
  // The target has to lie in an allowed place just as a source does.
  EXPECT_EQ(c.host.invoke("copy_office_file", R"({"sourcePath":)" + js(source.string()) +
                                                  R"(,"targetPath":"/etc/x.docx"})"),
            R"({"ok":false,"error":"路径不在允许的范围内: /etc/x.docx"})");
}

TEST(TesthostFilesTest, BackupsAreListedNewestFirstAndRestoredAfterASnapshot) {
  Catalogue c;
  // Backups live in the same folder as the stored file, so the test can plant its own there. Only
  // the first two names fit; the pre-restore copy and the lower-case "report" must be left out of
  // the listing.
  const fs::path dir = c.blob.parent_path();
  write(dir / "Report.bak-1.docx", "one");
  write(dir / "Report.bak-2.docx", "second");
  write(dir / "Report.pre-restore-3.docx", "x");
  write(dir / "report.bak-4.docx", "x");
  // Both files were written moments apart, so one is moved back two hours to give the order by
  // modification time a clear answer.
  fs::last_write_time(dir / "Report.bak-1.docx", fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string listing =
      c.host.invoke("recovery_list_backups", "{" + c.ids(c.file) + "}");
  // The times vary, so only their form is checked. regex_match has to cover the whole reply, which
  // means an extra entry or a different order fails. The sizes are those of "second" (6) and "one"
  // (3).
  const std::regex shape(
      R"re(\{"ok":true,"value":\{"originalFileName":"Report.docx","backups":\[\{"fileName":"Report.bak-2.docx","sizeBytes":6,"modifiedAt":"[0-9-]+T[0-9:]+Z"\},\{"fileName":"Report.bak-1.docx","sizeBytes":3,"modifiedAt":"[0-9-]+T[0-9:]+Z"\}\]\}\})re");
  EXPECT_TRUE(std::regex_match(listing, shape)) << listing;
  // A folder isn't refused here; it simply has no backups.
  EXPECT_EQ(c.host.invoke("recovery_list_backups", "{" + c.ids(c.folder) + "}"),
            R"({"ok":true,"value":{"originalFileName":"F","backups":[]}})");

  // js() encodes the name, so the backslash in one of the bad names reaches the command as a real
  // character.
  const auto restore = [&](const std::string& name) {
    return c.host.invoke("recovery_restore_backup",
                         R"({"params":{)" + c.ids(c.file) + R"(,"backupFileName":)" + js(name) + "}}");
  };
  // Characters are checked before the name's form: "a/Report.bak-1.docx" also lacks the right
  // beginning, yet it is refused for its slash.
  for (const char* bad : {"Report.bak-1..docx", "a/Report.bak-1.docx", "Report.bak-1\\.docx"}) {
    EXPECT_EQ(restore(bad), R"({"ok":false,"error":"backupFileName 含非法路径字符"})") << bad;
  }
  // The required beginning and ending come from the resource's own name, Report.docx, so a backup
  // of another document or type can't be restored over it.
  EXPECT_EQ(restore("Other.bak-1.docx"),
            R"({"ok":false,"error":"backupFileName 必须以 `Report.bak-` 开头,当前: Other.bak-1.docx"})");
  EXPECT_EQ(restore("Report.bak-1.xlsx"),
            R"({"ok":false,"error":"backupFileName 必须以 `.docx` 结尾,当前: Report.bak-1.xlsx"})");
  // This name passes every rule, so the file's existence is checked last.
  EXPECT_EQ(restore("Report.bak-9.docx"),
            R"({"ok":false,"error":".bak 文件不存在: )" + (dir / "Report.bak-9.docx").string() + R"("})");
  const std::string restored = restore("Report.bak-2.docx");
  // The snapshot's name has a varying part, so only the text on either side of it is compared.
  EXPECT_THAT(restored, StartsWith(R"({"ok":true,"value":{"restored":true,"preRestoreSnapshot":"Report.pre-restore-)"));
  EXPECT_THAT(restored, HasSubstr(R"(.docx","bytesRestored":6}})"));
  EXPECT_EQ(testing::read_file(c.blob), "second");
  // The content from before the restore survives in the snapshot, which makes the restore itself
  // reversible.
  EXPECT_EQ(testing::read_file(dir / first(restored, "preRestoreSnapshot")), "123");
  // With the stored file gone there is nothing to snapshot: the reply says null, and the restore
  // still goes ahead.
  fs::remove(c.blob);
  EXPECT_EQ(restore("Report.bak-1.docx"),
            R"({"ok":true,"value":{"restored":true,"preRestoreSnapshot":null,"bytesRestored":3}})");

  // What a restore changed in the row is in the manifest at once: the next start rewrites none.
  c.host.stop();
  // Starts a second host on the same data folder, after the first has stopped, and captures its
  // stderr to read the start-up summary.
  Testhost again({.xdg_data_home = c.host.xdg_data_home(), .capture_stderr = true});
  ASSERT_THAT(again.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  // The summary may arrive after the reply to the switch, so the test waits for it before looking
  // at the count.
  ASSERT_TRUE(again.wait_stderr(" data tables")) << again.stderr_text();
  EXPECT_THAT(again.stderr_text(), HasSubstr("; wrote 0 manifests;"));
}

TEST(TesthostFilesTest, EmptyOfficeFilesFillTheResourcesStoredFile) {
  Catalogue c;
  // The file name contains a slash on purpose; the last check of this test shows that no folder is
  // made from it.
  const auto init = [&](const std::string& id, const std::string& extension) {
    return c.host.invoke("init_empty_office_blob",
                         R"({"params":{)" + c.ids(id) + R"(,"fileName":"ignored/name","extension":)" +
                             js(extension) + "}}");
  };
  // The extension must be lower case and without a dot, and the refusal echoes it as given.
  for (const char* bad : {"DOCX", ".docx", "doc"}) {
    EXPECT_EQ(init(c.file, bad), std::string(R"({"ok":false,"error":"不支持的扩展名 `)") + bad +
                                     R"(`;仅支持 docx / xlsx / pptx"})");
  }
  // None of the refused requests touched the stored file.
  EXPECT_EQ(testing::read_file(c.blob), "123");
  EXPECT_EQ(init(c.folder, "docx"),
            R"({"ok":false,"error":"init_empty_office_blob: only file kind supported, got folder"})");
  EXPECT_EQ(init("nope", "docx"), R"({"ok":false,"error":"init_empty_office_blob: resource not found: workspace=)" +
                                      c.ws + R"(, id=nope"})");
  // All three types go into the same resource, whose stored path stays Report.docx: the extension
  // chooses the content and doesn't rename the file.
  for (const char* extension : {"pptx", "xlsx", "docx"}) {
    const std::string reply = init(c.file, extension);
    std::smatch m;
    // Asserts the match, because m[1] below has nothing to compare if the reply has no size.
    ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"re("sizeBytes":([0-9]+)\}\})re"))) << reply;
    EXPECT_EQ(std::to_string(fs::file_size(c.blob)), m[1].str()) << extension;
    // "PK" opens a zip archive, the container of all three formats.
    EXPECT_EQ(testing::read_file(c.blob).substr(0, 2), "PK");
  }
  // Each earlier document stayed beside the stored file as a backup.
  const std::string listing = c.host.invoke("recovery_list_backups", "{" + c.ids(c.file) + "}");
  // Counts the backup names in the raw reply, moving on one character after each find so that the
  // same one isn't found twice.
  std::size_t backups = 0;
  for (std::size_t at = listing.find("Report.bak-"); at != std::string::npos;
       at = listing.find("Report.bak-", at + 1)) {
    ++backups;
  }
  // Sets only a lower bound, so the test doesn't depend on one backup being kept for each of the
  // three calls.
  EXPECT_GE(backups, 1u) << listing;
  EXPECT_FALSE(fs::exists(c.blob.parent_path() / "ignored"));
}

TEST(TesthostFilesTest, LegacyConversionIsCachedUntilTheStoredFileChanges) {
  base::TempDir tmp = base::TempDir::create("legacy-e2e-");
  const fs::path soffice = tmp.path() / "soffice";
  // A shell script plays the converter. It shifts through its arguments, remembers the one after
  // --outdir and stops at the last, the input: with --outdir /t /x/old.doc it writes /t/old.docx.
  // Each call also adds a line to "runs", which lets the test count real conversions.
  write(soffice, std::string("#!/bin/sh\n") +
                 R"(while [ $# -gt 1 ]; do [ "$1" = --outdir ] && out=$2; shift; done)" "\n"
                 "echo run >> " + (tmp.path() / "runs").string() + "\n" +
                 R"(printf PKconverted > "$out/$(basename "$1" .doc).docx")" + "\n");
  // Without the execute permission the script couldn't be started as a program.
  fs::permissions(soffice, fs::perms::owner_all);
  // Both variables are set before any host is started below, so that the hosts find the script and
  // keep their cache inside the temporary folder.
  testing::ScopedEnv use("TALLOWMERE_SOFFICE", soffice.c_str());
  testing::ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "cache").c_str());
  // Uses a host where nobody has signed in, which shows that the target format is checked before
  // the profile. Upper case is refused.
  EXPECT_EQ(Testhost().invoke("convert_legacy_office",
                              R"({"workspaceId":"w","resourceId":"r","targetFormat":"DOCX"})"),
            R"x({"ok":false,"error":"不支持的 target_format: DOCX(仅支持 docx/xlsx/pptx)"})x");
  Catalogue c;
  const std::string doc = first(
      c.host.invoke("import_resources", R"({"params":{"workspaceId":")" + c.ws +
                                            R"(","files":[{"fileName":"old.doc","bytes":[1,2]}]}})"),
      "id");
  const auto convert = [&](const std::string& id) {
    return c.host.invoke("convert_legacy_office",
                         "{" + c.ids(id) + R"(,"targetFormat":"docx"})");
  };
  EXPECT_EQ(convert(c.folder), R"({"ok":false,"error":"ploverkit: only file kind supported, got folder"})");
  // The first conversion really runs; its cached copy is named after the resource's id and not
  // after old.doc.
  const std::string converted = convert(doc);
  EXPECT_THAT(converted, HasSubstr(R"(/.velko/legacy_cache/)" + doc + R"(.docx","cached":false}})"));
  const std::string out = first(converted, "outPath");
  EXPECT_EQ(testing::read_file(out), "PKconverted");
  EXPECT_THAT(convert(doc), HasSubstr(R"("cached":true}})"));
  // A stored file newer than the copy is converted again.
  fs::last_write_time(out, fs::last_write_time(c.blob.parent_path().parent_path() / doc / "old.doc") -
                               std::chrono::hours(1));
  // The copy was dated one hour before old.doc, which lies in a folder named after its resource's
  // id, so the cache entry counts as stale.
  EXPECT_THAT(convert(doc), HasSubstr(R"("cached":false}})"));
  // Two lines mean two runs: the first conversion and the stale one. Neither the cached answer nor
  // the refusals started the converter.
  EXPECT_EQ(testing::read_file(tmp.path() / "runs"), "run\nrun\n");
}

}  // namespace
}  // namespace tallow
