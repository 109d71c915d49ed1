// The GTK clipboard's file lists with `xclip` as the program on the other side, on Xvfb.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "platform/gtk/gtk_host.h"
#include "support/storage_testing.h"

namespace tallow::platform {
namespace {

using namespace std::chrono_literals;

std::string xclip_out(const std::string& target) {
  base::ProcessOptions o;
  o.argv = {"xclip", "-o", "-selection", "clipboard", "-t", target};
  o.inherit_env = true;
  o.timeout = 10s;
  const base::ProcessResult r = base::run_process(o);
  return r.success() ? r.stdout_data : "<xclip failed: " + r.stderr_data + ">";
}

// Puts `content` on the clipboard as `target`, owned by a detached xclip.
void xclip_in(const base::TempDir& dir, const std::string& target, const std::string& content) {
  const auto file = dir.path() / "offer";
  testing::write_file(file, content);
  base::DetachedOptions o;
  o.argv = {"xclip", "-i", "-selection", "clipboard", "-t", target, file.string()};
  o.inherit_env = true;
  base::spawn_detached(o);
}

// Reads until the list equals `expected` or 5 s passed (the peer takes the clipboard a moment
// after it started).
std::vector<std::string> read_until(FileClipboard& clipboard,
                                    const std::vector<std::string>& expected) {
  std::vector<std::string> got;
  for (int i = 0; i < 50; ++i) {
    got = clipboard.read_file_paths();
    if (got == expected) break;
    std::this_thread::sleep_for(100ms);
  }
  return got;
}

TEST(FileClipboardDisplay, FileListsTravelBothWaysWithXclip) {
  static int argc = 1;
  static char name[] = "display_tests";
  static char* args[] = {name, nullptr};
  static char** argv = args;
  std::unique_ptr<Host> host = make_gtk_host(argc, argv);
  std::shared_ptr<FileClipboard> clipboard = host->file_clipboard();
  base::TempDir dir = base::TempDir::create("clipboard-test-");
  std::function<void()> steps = [&] {
    clipboard->write_file_paths({"/tmp/a b/c.txt", "/tmp/ü.txt"});
    EXPECT_EQ(xclip_out("text/uri-list"),
              "file:///tmp/a%20b/c.txt\r\nfile:///tmp/%C3%BC.txt\r\n");
    EXPECT_EQ(xclip_out("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b/c.txt\nfile:///tmp/%C3%BC.txt");
    const std::string targets = xclip_out("TARGETS");
    EXPECT_NE(targets.find("text/uri-list"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << targets;
    // Our own list reads back as it was written.
    EXPECT_EQ(clipboard->read_file_paths(),
              (std::vector<std::string>{"/tmp/a b/c.txt", "/tmp/ü.txt"}));

    // Another program's lists: a cut in the file managers' form, then a plain URI list; only
    // local files count.
    xclip_in(dir, "x-special/gnome-copied-files",
             "cut\nfile:///x/y%20z\nhttps://example.com/not-local\nfile:///w");
    EXPECT_EQ(read_until(*clipboard, {"/x/y z", "/w"}),
              (std::vector<std::string>{"/x/y z", "/w"}));
    xclip_in(dir, "text/uri-list", "# a comment\r\nfile:///p/q\r\n");
    EXPECT_EQ(read_until(*clipboard, {"/p/q"}), (std::vector<std::string>{"/p/q"}));
    // Text is no file list.
    xclip_in(dir, "UTF8_STRING", "/just/some/text");
    EXPECT_EQ(read_until(*clipboard, {}), std::vector<std::string>{});
  };
  std::thread worker;
  const int code = host->run([&] {
    worker = std::thread([&] {
      steps();
      host->quit(0);
    });
  });
  worker.join();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace tallow::platform
