// The freedesktop shell against stand-ins: `gio`, `xdg-open` and `lp` first on PATH record their
// arguments (so the tests see one argument, never a shell line), and a file manager of the test's
// own answers on a private session bus.
#include "platform/linux/linux_desktop_shell.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Stand-in programs in a folder of their own: each appends "argc=N" and one line per argument to
// <folder>/<name>.log; a file <name>.fail makes it print its content to stderr and exit 3.
class FakeTools {
 public:
  FakeTools() {
    for (const char* name : {"gio", "xdg-open", "lp"}) {
      const fs::path tool = dir_.path() / name;
      // The folder and the name go into the script inside single quotes, so the shell takes them
      // as they are; the path itself must hold no single quote. The log is written before the
      // .fail check, so a run that fails is logged too.
      testing::write_file(
          tool, "#!/bin/sh\nd='" + dir_.path().string() + "'\nn='" + name +
                    "'\n{ echo \"argc=$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } "
                    ">> \"$d/$n.log\"\nif [ -f \"$d/$n.fail\" ]; then cat \"$d/$n.fail\" >&2; "
                    "exit 3; fi\n");
      fs::permissions(tool, fs::perms::owner_all);
    }
    // The fakes come first so their names win over installed programs; the system folders stay
    // because the script's own cat, and dbus-daemon in FileManagerBus, are looked up on this PATH.
    path_ = dir_.path().string() + ":/usr/bin:/bin";
  }
  const char* path() const { return path_.c_str(); }
  // Nothing removes the .fail file again, so each later run of `name` in the same test exits 3;
  // checks of a good run go before this call.
  void fail(const std::string& name, const std::string& text) {
    testing::write_file(dir_.path() / (name + ".fail"), text);
  }
  std::string log(const std::string& name) const {
    return testing::read_file(dir_.path() / (name + ".log"));
  }
  // The log once it holds `lines` lines (detached starts write it a moment later).
  std::string wait_log(const std::string& name, int lines) const {
    // At most 500 rounds of 10 ms, about 5 s. One start with one argument logs two lines, argc=1
    // and the target, so a second start is awaited with 4: the log grows over the whole test.
    for (int i = 0; i < 500; ++i) {
      const std::string text = log(name);
      if (std::count(text.begin(), text.end(), '\n') >= lines) return text;
      std::this_thread::sleep_for(10ms);
    }
    return log(name);
  }

 private:
  base::TempDir dir_ = base::TempDir::create("fake-tools-");
  std::string path_;
};

// GLib percent-escapes the name, a space becoming %20, which is the form expected in
// FileManagerBus::calls(). The path must be absolute: for a relative one GLib returns null, from
// which no string can be built.
std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text(uri);
  g_free(uri);
  return text;
}

// A private session bus with a file manager that records what it was asked to show.
class FileManagerBus {
 public:
  FileManagerBus() {
    base::ProcessOptions daemon;
    // --fork sends the daemon to the background, so run_process can return while the bus lives on,
    // and --print-pid puts on stdout the pid that the destructor needs.
    daemon.argv = {"dbus-daemon", "--session", "--fork", "--print-pid",
                   "--address=unix:path=" + (dir_.path() / "bus").string()};
    const base::ProcessResult started = base::run_process(daemon);
    pid_ = std::atoi(started.stdout_data.c_str());
    address_ = "unix:path=" + (dir_.path() / "bus").string();
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mutex_);
    // The predicate also covers a name granted before the wait begins. If the name is never
    // granted, this gives up after 10 s with owned_ still false, which the test asserts on.
    ready_.wait_for(lock, 10s, [this] { return owned_; });
  }
  // The order matters: quitting the loop lets serve() close its connection, the join waits for
  // that, and only then does the daemon go. pid_ is 0 when the daemon printed no number, and
  // kill(0) would signal the test's whole process group.
  ~FileManagerBus() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }
  bool owned() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
      "</method><method name='ShowItems'><arg type='as' direction='in'/>"
      "<arg type='s' direction='in'/></method></interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* bus = static_cast<FileManagerBus*>(self);
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    std::string line = method;
    for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
      const gchar* uri = nullptr;
      // "&s" borrows the string from `uris` without a copy, so it is appended to the line before
      // `uris` is released.
      g_variant_get_child(uris, i, "&s", &uri);
      line += std::string(" ") + uri;
    }
    g_variant_unref(uris);
    {
      std::lock_guard lock(bus->mutex_);
      bus->calls_.push_back(line);
    }
    // Answered after the call is recorded, so a caller that waits for the reply finds it in
    // calls(). Null stands for an empty result, as neither method returns a value.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static void on_name(GDBusConnection*, const gchar*, gpointer self) {
    auto* bus = static_cast<FileManagerBus*>(self);
    std::lock_guard lock(bus->mutex_);
    bus->owned_ = true;
    bus->ready_.notify_all();
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    // GDBus delivers its callbacks to the context that is the thread default when the object is
    // registered and the name is requested, so this push comes first; on_call and on_name then run
    // on this thread.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection != nullptr) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
      static const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
      // The object is in place before the name is requested, so whoever sees the name owned can
      // already call it.
      g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                        info->interfaces[0], &vtable, this, nullptr, nullptr);
      g_bus_own_name_on_connection(connection, "org.freedesktop.FileManager1",
                                   G_BUS_NAME_OWNER_FLAGS_NONE, &on_name, nullptr, this, nullptr);
      g_main_loop_run(loop_);
      g_dbus_node_info_unref(info);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  base::TempDir dir_ = base::TempDir::create("fm-bus-");
  int pid_ = 0;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  bool owned_ = false;
  std::vector<std::string> calls_;
};

// Member order counts: `path` needs `tools` built, and the shell is made with the fakes already on
// PATH.
struct LinuxShell : ::testing::Test {
  FakeTools tools;
  testing::ScopedEnv path{"PATH", tools.path()};
  base::TempDir files = base::TempDir::create("shell-files-");
  std::shared_ptr<DesktopShell> shell = make_linux_desktop_shell({1000ms, 5000ms, 5000ms});
  // A name a command interpreter would act on; it must arrive as this one file.
  fs::path file = files.path() / "a & b %c ^(d) $(x) 'q'.txt";

  LinuxShell() { testing::write_file(file, "x"); }
};

TEST_F(LinuxShell, OpenersGetTheTargetAsOneArgument) {
  shell->open_with_default_app(file.string());
  // Two arguments, the verb and the whole path: had a shell split the name, argc and the lines
  // would differ.
  EXPECT_EQ(tools.log("gio"), "argc=2\nopen\n" + file.string() + "\n");
  shell->open_with_default_app("https://example.com/?a=1&b=2");
  shell->start_with_default_app(file.string());
  EXPECT_EQ(tools.wait_log("xdg-open", 2), "argc=1\n" + file.string() + "\n");
  EXPECT_EQ(shell->opener_label(), "gio open");

  tools.fail("gio", "gio: file: no application is registered");
  try {
    shell->open_with_default_app(file.string());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "gio exited with status 3: gio: file: no application is registered");
  }
  // Covers the fixture's PATH until the test ends. A detached start still reports a missing
  // program at once, by throwing.
  testing::ScopedEnv empty_path("PATH", "/nonexistent");
  try {
    shell->start_with_default_app(file.string());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "xdg-open not found on PATH");
  }
}

TEST_F(LinuxShell, PrintingGoesToLp) {
  EXPECT_EQ(shell->print_file(file), std::nullopt);
  EXPECT_EQ(tools.log("lp"), "argc=1\n" + file.string() + "\n");
  tools.fail("lp", "lp: Error - No default destination.");
  EXPECT_EQ(shell->print_file(file), "打印失败: lp exited with status 3: lp: Error - No default destination.");
  testing::ScopedEnv empty_path("PATH", "/nonexistent");
  EXPECT_EQ(shell->print_file(file), "没有关联的应用程序");
}

TEST_F(LinuxShell, WithoutAFileManagerFoldersOpenWithXdgOpen) {
  // Both places a D-Bus client looks for the session bus are overridden, so a real file manager on
  // the machine cannot answer.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  testing::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  shell->show_folder(files.path());
  EXPECT_EQ(tools.wait_log("xdg-open", 2), "argc=1\n" + files.path().string() + "\n");
  // Revealing a file opens its folder; the file itself is never started.
  shell->reveal_file(file);
  EXPECT_EQ(tools.wait_log("xdg-open", 4),
            "argc=1\n" + files.path().string() + "\nargc=1\n" + files.path().string() + "\n");
}

TEST_F(LinuxShell, TheFileManagerOnTheSessionBusShowsAndSelects) {
  FileManagerBus bus;
  ASSERT_TRUE(bus.owned());
  testing::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str());
  shell->show_folder(files.path());
  shell->reveal_file(file);
  // Read without waiting: this relies on both shell calls returning only after the file manager
  // has answered, by which time on_call has recorded them.
  EXPECT_EQ(bus.calls(), (std::vector<std::string>{"ShowFolders " + uri_of(files.path()),
                                                   "ShowItems " + uri_of(file)}));
  // One start after them, as a marker: a stray start of xdg-open by either call, begun before
  // it, would show in the log ahead of it.
  shell->start_with_default_app("marker");
  EXPECT_EQ(tools.wait_log("xdg-open", 2), "argc=1\nmarker\n");
}

}  // namespace
}  // namespace tallow::platform
