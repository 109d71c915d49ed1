/*
 * Carries out desktop requests by two routes: a D-Bus call to the file manager for showing folders
 * and files, and command-line programs for opening and printing. Showing tries the bus first and
 * starts a detached opener when no reply comes back. Programs that are waited for go through one
 * runner, which turns a timeout, a kill or a failing status into an Error; printing converts that
 * Error into a returned text. The shell object holds nothing but its timeouts.
 */
#include "platform/linux/linux_desktop_shell.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"

namespace tallow::platform {
namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
constexpr const char* kOpener = "gio";
constexpr const char* kDetachedOpener = "xdg-open";
constexpr const char* kPrinter = "lp";
constexpr std::size_t kToolOutputCap = 64 * 1024;

// The session bus as the desktop announces it; never autolaunched (no bus: no file manager).
std::optional<std::string> session_bus_address() {
  // An empty variable counts as unset, so the lookup goes on to the socket in the runtime
  // directory.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      address != nullptr && *address != '\0') {
    return std::string(address);
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative directory is refused, since the socket path would then depend on the working
  // directory.
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
  // Commas, semicolons and some other characters have a meaning in D-Bus addresses, so the path is
  // escaped. GLib allocates the result, hence the g_free after it is copied.
  gchar* escaped = g_dbus_address_escape_value(socket.c_str());
  std::string address = std::string("unix:path=") + escaped;
  g_free(escaped);
  return address;
}

std::optional<std::string> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  // g_filename_to_uri accepts only absolute paths and percent-encodes what a URI cannot hold, so a
  // space becomes %20.
  gchar* uri = g_filename_to_uri(std::filesystem::absolute(path).c_str(), nullptr, &error);
  g_clear_error(&error);
  if (uri == nullptr) return std::nullopt;
  std::string text(uri);
  g_free(uri);
  return text;
}

// Calls `method` of the file manager with one item; false when no file manager took it.
bool ask_file_manager(const char* method, const std::filesystem::path& item,
                      std::chrono::milliseconds timeout) {
  const std::optional<std::string> address = session_bus_address();
  const std::optional<std::string> uri = file_uri(item);
  if (!address || !uri) return false;
  GError* error = nullptr;
  // This opens a private connection rather than GLib's shared one, so closing it below disturbs no
  // other user of the bus. The message-bus flag makes GLib send the Hello call that a bus expects
  // first.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (bus == nullptr) return false;
  const gchar* uris[] = {uri->c_str(), nullptr};
  // "^as" reads the C array up to its null entry, which is why `uris` ends with nullptr. A null
  // reply covers an absent service, an error answer and an expired timeout alike, so callers fall
  // back in all three cases.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kFileManagerName, kFileManagerPath, kFileManagerName, method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(timeout.count()), nullptr, &error);
  g_clear_error(&error);
  const bool taken = reply != nullptr;
  if (reply != nullptr) g_variant_unref(reply);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return taken;
}

std::filesystem::path find_tool(const char* name) {
  if (std::optional<std::filesystem::path> found = base::find_executable_on_path(name)) {
    return *found;
  }
  throw Error(std::string(name) + " not found on PATH");
}

// Trailing breaks and spaces go first, so "a\nb\n" gives "b" and not an empty string. Text made
// only of those characters gives an empty result.
std::string last_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  const std::size_t cut = text.rfind('\n');
  return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Runs a tool to its end. Throws Error with why it failed.
void run_tool(const char* name, std::vector<std::string> args, std::chrono::milliseconds limit) {
  base::ProcessOptions options;
  options.argv.push_back(find_tool(name).string());
  for (std::string& arg : args) options.argv.push_back(std::move(arg));
  options.inherit_env = true;  // the desktop's session: display, bus, locale
  options.timeout = limit;
  options.stdout_cap = kToolOutputCap;
  options.stderr_cap = kToolOutputCap;
  const base::ProcessResult result = base::run_process(options);
  if (result.success()) return;
  // Tested before the exit code so that a timeout gets its own message. The division drops
  // fractions: 30,000 ms reads "30 s", 1,500 ms reads "1 s".
  if (result.timed_out) {
    throw Error(std::string(name) + " did not finish within " +
                std::to_string(limit.count() / 1000) + " s");
  }
  std::string why = last_line(result.stderr_data);
  // The last line of stderr is preferred; stdout stands in only when stderr is blank.
  if (why.empty()) why = last_line(result.stdout_data);
  // Without an exit code the text says the tool was killed. With status 1 and a last line "no such
  // file", `lp` yields "lp exited with status 1: no such file".
  std::string text = std::string(name) + (result.exit_code
                                              ? " exited with status " +
                                                    std::to_string(*result.exit_code)
                                              : std::string(" was killed"));
  if (!why.empty()) text += ": " + why;
  throw Error(text);
}

// A missing program throws in find_tool before anything is started. The exit status is not
// collected, so a failure after the launch goes unreported.
void start_tool(const char* name, const std::string& target) {
  base::DetachedOptions options;
  options.argv = {find_tool(name).string(), target};
  options.inherit_env = true;
  base::spawn_detached(options);
}

class LinuxDesktopShell final : public DesktopShell {
 public:
  explicit LinuxDesktopShell(LinuxShellOptions options) : options_(options) {}

  void show_folder(const std::filesystem::path& folder) override {
    if (ask_file_manager("ShowFolders", folder, options_.bus_timeout)) return;
    start_tool(kDetachedOpener, folder.string());
  }

  void reveal_file(const std::filesystem::path& file) override {
    if (ask_file_manager("ShowItems", file, options_.bus_timeout)) return;
    // Made absolute first, because the parent of a bare name such as "a.txt" is an empty path.
    std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
    start_tool(kDetachedOpener, folder.string());
  }

  void open_with_default_app(std::string_view target) override {
    run_tool(kOpener, {"open", std::string(target)}, options_.opener_timeout);
  }

  void start_with_default_app(std::string_view target) override {
    start_tool(kDetachedOpener, std::string(target));
  }

  std::string_view opener_label() const override { return "gio open"; }

  std::optional<std::string> print_file(const std::filesystem::path& file) override {
    // Looked up ahead of run_tool so that a missing `lp` gets its own answer instead of being
    // reported as a failed print.
    if (!base::find_executable_on_path(kPrinter)) return std::string("没有关联的应用程序");
    try {
      run_tool(kPrinter, {file.string()}, options_.print_timeout);
    } catch (const Error& e) {
      return "打印失败: " + std::string(e.text());
    }
    return std::nullopt;
  }

 private:
  LinuxShellOptions options_;
};

}  // namespace

std::shared_ptr<DesktopShell> make_linux_desktop_shell(LinuxShellOptions options) {
  return std::make_shared<LinuxDesktopShell>(options);
}

}  // namespace tallow::platform
