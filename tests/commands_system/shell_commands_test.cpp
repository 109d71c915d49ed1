/*
 * Drives the commands that hand paths, stored files, web addresses and print jobs to the desktop,
 * and checks both the reply and what reached the recording shell. A test sends a command name with
 * JSON arguments through the fixture's call(), which gives the reply as text, failures starting
 * with "error: ". The shell's recorded calls pile up for the length of a test, so later checks
 * have to allow for the earlier ones. Failures are armed with shell->fail() after the cases that
 * need the same operation to succeed.
 */
#include "commands/system/shell_commands.h"

#include "commands_system/system_fixture.h"

namespace tallow::commands::system {
namespace {

using Call = platform::FakeDesktopShell::Call;
using ShellCommands = SystemFixture;

TEST_F(ShellCommands, OpenPathShowsFoldersAndRevealsFilesWithoutStartingThem) {
  const std::string folder = tmp.path().string();
  // Spaces, &, %, ^ and parentheses mean something to command interpreters; the comparison of
  // recorded calls shows that the path arrives unaltered.
  const std::string file = (tmp.path() / "a & b %c ^(d).txt").string();
  testing::write_file(file, "x");
  EXPECT_EQ(call("open_path_in_explorer", R"({"path":)" + quoted(folder) + "}"), "null");
  EXPECT_EQ(call("open_path_in_explorer", R"({"path":)" + quoted(file) + "}"), "null");
  // No "open" call is recorded, which is the proof that the file was shown in its folder and not
  // started.
  EXPECT_EQ(shell->calls(), (std::vector<Call>{{"show_folder", folder}, {"reveal_file", file}}));

  // The error quotes the path just as it was sent, still relative.
  EXPECT_EQ(call("open_path_in_explorer", R"({"path":"./no/such place"})"),
            "error: path does not exist: ./no/such place");
  shell->fail("reveal_file", "xdg-open not found on PATH");
  EXPECT_EQ(call("open_path_in_explorer", R"({"path":)" + quoted(file) + "}"),
            "error: open path '" + file + "': xdg-open not found on PATH");
}

TEST_F(ShellCommands, RevealShowsTheStoredFileOrTheFolder) {
  const std::string stored = file("report.pdf", "%PDF");
  // Without bytes, file() adds the catalogue row but writes no blob, so this resource is known and
  // yet has nothing on disk.
  const std::string gone = file("gone.txt");
  const std::string empty_folder = folder("Empty");
  EXPECT_EQ(call("reveal_resource_in_file_manager", ids(stored)), "null");
  EXPECT_EQ(call("reveal_resource_in_file_manager", ids(empty_folder)), "null");
  // A folder exists in the catalogue, not as a directory of its own, so what is shown is the
  // directory of the whole workspace.
  EXPECT_EQ(shell->calls(),
            (std::vector<Call>{
                {"reveal_file", blob_path(stored, "report.pdf").string()},
                {"show_folder", data_root::build_workspace_dir(profile_dir, workspace).string()}}));

  EXPECT_EQ(call("reveal_resource_in_file_manager", ids(gone)),
            "error: blob file missing on disk: " + blob_path(gone, "gone.txt").string());
  EXPECT_EQ(call("reveal_resource_in_file_manager", ids("nope")),
            "error: resource not found: workspace=" + workspace + ", id=nope");
  shell->fail("reveal_file", "no file manager");
  EXPECT_EQ(call("reveal_resource_in_file_manager", ids(stored)),
            "error: failed to reveal file: no file manager");
  // The reveal failure armed above is still in force, so getting the sign-in message shows that
  // the profile is checked before the shell is used.
  sign_out();
  EXPECT_EQ(call("reveal_resource_in_file_manager", ids(stored)), "error: 请先登录后再操作本地文件");
}

TEST_F(ShellCommands, LocalAppTriesTheWaitingOpenerThenTheDetachedOne) {
  // A name a command interpreter would act on reaches the opener as that very file.
  const std::string name = "a & b %c ^(d) $(x).txt";
  const std::string id = file(name, "text");
  const std::string path = blob_path(id, name).string();
  EXPECT_EQ(call("open_resource_in_local_app", ids(id)), "null");
  EXPECT_EQ(shell->calls(), (std::vector<Call>{{"open", path}}));

  // An armed failure stays for later calls. With "open" failing, the command goes on to "start",
  // which still works here, so the reply is null.
  shell->fail("open", "gio exited with status 2: no application");
  EXPECT_EQ(call("open_resource_in_local_app", ids(id)), "null");
  shell->fail("start", "xdg-open not found on PATH");
  EXPECT_EQ(call("open_resource_in_local_app", ids(id)),
            "error: failed to open '" + path +
                "' with system default app (fake open: gio exited with status 2: no application, "
                "cmd start: xdg-open not found on PATH)");
  // One "open" from the first request, then "open" and "start" from both later ones: 1 + 2 + 2 =
  // 5.
  EXPECT_EQ(shell->calls().size(), 5u);

  EXPECT_EQ(call("open_resource_in_local_app", ids(folder("Docs"))),
            "error: open_resource_in_local_app: only file kind supported, got folder");
  const std::string gone = file("gone.txt");
  EXPECT_EQ(call("open_resource_in_local_app", ids(gone)),
            "error: blob file missing on disk: " + blob_path(gone, "gone.txt").string());
}

TEST_F(ShellCommands, ExternalAddressesAreHttpOnly) {
  struct Case {
    std::string sent;
    std::string reply;
    // Empty when the address must not reach the shell.
    std::optional<std::string> opened;
  };
  const Case cases[] = {
      {" \u3000https://example.com/a?b=1\n", "null", "https://example.com/a?b=1"},
      {"http://", "null", "http://"},
      {"HTTPS://example.com", "error: 仅允许 http(s) 协议,收到: HTTPS://example.com", {}},
      {" file:///etc/passwd ", "error: 仅允许 http(s) 协议,收到: file:///etc/passwd", {}},
      {"javascript:alert(1)", "error: 仅允许 http(s) 协议,收到: javascript:alert(1)", {}},
  };
  for (const Case& c : cases) {
    const std::size_t before = shell->calls().size();
    EXPECT_EQ(call("open_external_url", R"({"url":)" + quoted(c.sent) + "}"), c.reply) << c.sent;
    if (c.opened) {
      // Asserted because back() on an empty list would be undefined.
      ASSERT_EQ(shell->calls().size(), before + 1) << c.sent;
      EXPECT_EQ(shell->calls().back(), (Call{"open", *c.opened}));
    } else {
      EXPECT_EQ(shell->calls().size(), before) << c.sent;
    }
  }
  shell->fail("open", "gio not found on PATH");
  EXPECT_EQ(call("open_external_url", R"({"url":"https://a.example"})"),
            "error: 打开 URL 失败: gio not found on PATH");
}

TEST_F(ShellCommands, PrintReportsEveryRequestInOrder) {
  const std::string a = file("a.txt", "a");
  const std::string docs = folder("Docs");
  const std::string gone = file("gone.txt");
  // Stored in the second workspace while id_list() names the first, so it is reported like an
  // unknown id.
  const std::string elsewhere = file("b.txt", "b", std::nullopt, &other_workspace);
  EXPECT_EQ(call("print_resources", id_list({})), R"({"printed":[],"failed":[]})");
  // The folder turns up in neither list: it is passed over without counting as a failure. The
  // repeated id is printed twice, and the failures keep the order of the request.
  EXPECT_EQ(call("print_resources", id_list({a, docs, "nope", elsewhere, gone, a})),
            R"({"printed":["a.txt","a.txt"],"failed":[{"resource_id":"nope","reason":"resource not found"},{"resource_id":")" +
                elsewhere + R"(","reason":"resource not found"},{"resource_id":")" + gone +
                R"(","reason":"blob file missing: )" + blob_path(gone, "gone.txt").string() +
                R"("}]})");
  EXPECT_EQ(shell->calls(), (std::vector<Call>{{"print", blob_path(a, "a.txt").string()},
                                               {"print", blob_path(a, "a.txt").string()}}));

  shell->fail("print", "没有关联的应用程序");
  // A shell failure belongs to one resource and lands in "failed" with the shell's own text; the
  // command itself still succeeds. Being signed out, below, fails the whole command instead.
  EXPECT_EQ(call("print_resources", id_list({a})),
            R"({"printed":[],"failed":[{"resource_id":")" + a +
                R"(","reason":"没有关联的应用程序"}]})");
  sign_out();
  EXPECT_EQ(call("print_resources", id_list({a})), "error: 请先登录后再操作本地文件");
}

}  // namespace
}  // namespace tallow::commands::system
