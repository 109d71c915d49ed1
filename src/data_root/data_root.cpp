/*
 * Decides which folder holds the application's data and gets it ready for use. resolve_data_root
 * finds the executable and hands it to resolve_data_root_for, which tries the portable folder
 * first and falls back to the per-user one when PortableUnavailable is thrown. The first portable
 * use copies the per-user tree, and two marker files tell a finished copy from an interrupted one.
 * Resolving does not create the per-user folder, so ensure_data_root or ensure_profile_folder has
 * to run before anything is written there. The last functions sort errno values into write
 * refusals, which get a readable message, and other system errors.
 */
#include "data_root/data_root.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "base/fs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "context/app_config.h"

namespace tallow::data_root {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWriteProbe = ".write_probe";
// Found without `.portable_v1`, this name means a copy that did not finish: the folder is emptied
// and the copy starts over.
constexpr std::string_view kMigrating = ".migrating";
// Once this exists the folder is used as it stands: neither the clean-up nor the migration runs
// again.
constexpr std::string_view kPortableMarker = ".portable_v1";
constexpr std::string_view kMarkerVersion = "v0.20.13";

std::string ec_text(const std::error_code& ec) { return base::os_error_text(ec.value()); }

// "Exists": the file system reports metadata for the path, following links.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Creates or truncates `path` with `bytes`. Returns the error text, empty on success.
std::string write_small_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A stream need not set errno, so EIO stands in when it is 0 and the failure still has a system
  // error to name.
  if (!out) return base::os_error_text(errno != 0 ? errno : EIO);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a failed write may show only now; the stream has to be tested
  // again afterwards.
  out.close();
  if (!out) return base::os_error_text(errno != 0 ? errno : EIO);
  return {};
}

// Removes everything inside `folder`, keeping the folder itself: the user made it to ask for
// portable mode, so it must survive a clean-up.
void clear_directory(const fs::path& folder, std::error_code& ec) {
  ec.clear();
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    // remove_all deletes a symbolic link itself, not its target, so nothing outside the folder is
    // lost.
    fs::remove_all(entry.path(), ec);
    if (ec) return;
  }
}

std::string portable_marker_text(const fs::path& app_data) {
  const std::int64_t seconds = base::now_utc().seconds;
  // A clock set before 1970 gives negative seconds, which are recorded as 0.
  return fmt::format("migrated_from={}\nmigrated_at={}\nversion={}\n", display_path(app_data),
                     seconds < 0 ? 0 : seconds, kMarkerVersion);
}

// Keeps a source's own markers out of the copy. A copied `.portable_v1` would arrive before the
// tree is complete and make an interrupted copy look finished.
bool skipped_name(const fs::path& name) {
  return name == kMigrating || name == kPortableMarker || name == kWriteProbe;
}

}  // namespace

std::string display_path(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

fs::path app_data_dir() {
  fs::path base;
  // An empty or relative value is ignored: with XDG_DATA_HOME=data and HOME=/home/u the base
  // becomes /home/u/.local/share.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = fs::path(home) / ".local" / "share";
  } else {
    throw Error("Unknown path");
  }
  return base / std::string(context::kIdentifier);
}

fs::path current_executable() {
  std::error_code ec;
  // The kernel's link names the program file itself, so a start through a symbolic link still
  // leads to the folder where the real file lies.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw base::OsError(ec.value());
  return exe;
}

bool data_root_has_existing_data(const fs::path& folder) {
  static constexpr std::array<std::string_view, 4> kNames = {"index.sqlite", "profiles",
                                                             "workspaces", "backend-data"};
  for (std::string_view name : kNames) {
    // One of the names is enough. A folder with none of them counts as having no data, whatever
    // else it holds, and is not migrated.
    if (present(folder / name)) return true;
  }
  return false;
}

bool directory_is_empty(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  return it == fs::directory_iterator();
}

void copy_directory_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  if (!present(destination)) {
    fs::create_directories(destination, ec);
    if (ec) throw Error(fmt::format("创建目录失败 {}: {}", display_path(destination), ec_text(ec)));
  }
  fs::directory_iterator it(source, ec);
  if (ec) throw Error(fmt::format("读取目录失败 {}: {}", display_path(source), ec_text(ec)));
  // The step is taken at the top so that its error meets the check below and becomes an Error; the
  // first round skips it because the iterator already stands on the first entry.
  for (bool first = true;; first = false) {
    if (!first) it.increment(ec);
    if (ec) throw Error(fmt::format("读取条目失败: {}", ec_text(ec)));
    if (it == fs::directory_iterator()) break;
    // This reference points into the iterator and is good only until the next increment.
    const fs::path& from = it->path();
    const fs::path name = from.filename();
    if (skipped_name(name)) continue;
    const fs::path target = destination / name;

    // Asks about the entry itself, so a link is recognised before the folder test could treat it
    // as the folder it points to.
    const fs::file_status own = fs::symlink_status(from, ec);
    if (ec) throw Error(fmt::format("读取条目失败: {}", ec_text(ec)));
    if (fs::is_symlink(own)) {
      // A link is never followed into a folder: the copy must not reach outside the tree.
      const fs::file_status followed = fs::status(from, ec);
      if (ec || !fs::is_regular_file(followed)) {
        ec.clear();
        continue;
      }
      fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
      if (ec) throw Error(fmt::format("复制链接目标失败 {}: {}", display_path(from), ec_text(ec)));
      continue;
    }
    if (fs::is_directory(own)) {
      copy_directory_tree(from, target);
      continue;
    }
    // Overwriting lets a copy into a partly filled destination go through. Sockets and pipes also
    // end up here; copy_file refuses them, which ends the whole copy.
    fs::copy_file(from, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw Error(fmt::format("复制文件失败 {}: {}", display_path(from), ec_text(ec)));
  }
}

void migrate_app_data_to_portable_root(const fs::path& app_data, const fs::path& portable) {
  std::error_code ec;
  fs::create_directories(portable, ec);
  if (ec) throw Error(fmt::format("创建便携目录失败: {}", ec_text(ec)));
  // The marker goes down before the first file, so a process killed during the copy leaves a
  // folder that prepare_portable_data_root recognises as incomplete.
  if (std::string err = write_small_file(portable / kMigrating, "migrating"); !err.empty()) {
    throw Error(fmt::format("写 migrating 标记失败: {}", err));
  }
  copy_directory_tree(app_data, portable);
  // Written only after the whole tree has arrived, since from here on the copy counts as complete.
  if (std::string err =
          write_small_file(portable / kPortableMarker, portable_marker_text(app_data));
      !err.empty()) {
    throw Error(fmt::format("写 portable 标记失败: {}", err));
  }
  // The result is ignored: beside `.portable_v1` a leftover `.migrating` has no effect.
  fs::remove(portable / kMigrating, ec);
}

fs::path prepare_portable_data_root(const fs::path& app_data, const fs::path& executable) {
  const fs::path parent = executable.parent_path();
  if (parent.empty()) throw PortableUnavailable("无法获取 exe 父目录");
  const fs::path portable = parent / "data";

  // Portable mode is the user's choice, made by creating the folder; it is never created here.
  std::error_code ec;
  if (!fs::is_directory(fs::status(portable, ec))) {
    throw PortableUnavailable(fmt::format("便携目录不存在: {}", display_path(portable)));
  }

  const fs::path probe = portable / kWriteProbe;
  // Tries a real write instead of reading permission bits, so a read-only mount is noticed too.
  if (std::string err = write_small_file(probe, "probe"); !err.empty()) {
    throw PortableUnavailable(fmt::format("便携目录不可写: {}", err));
  }
  // The probe has to go before the emptiness test below, or it would count as content and prevent
  // the migration.
  fs::remove(probe, ec);

  if (present(portable / kMigrating) && !present(portable / kPortableMarker)) {
    // An earlier copy was cut short: start again from an empty folder.
    clear_directory(portable, ec);
    if (ec) throw PortableUnavailable(fmt::format("清理中断的便携目录失败: {}", ec_text(ec)));
  }

  // A folder that already holds something is used as it is, without a copy or a marker, so the
  // user's files there are not mixed with migrated ones.
  if (!present(portable / kPortableMarker) && directory_is_empty(portable) &&
      data_root_has_existing_data(app_data)) {
    try {
      migrate_app_data_to_portable_root(app_data, portable);
    } catch (const Error& e) {
      clear_directory(portable, ec);  // best effort; a leftover `.migrating` is cleaned next time
      throw PortableUnavailable(fmt::format("迁移失败: {}", e.text()));
    }
  }
  return portable;
}

fs::path resolve_data_root_for(const fs::path& executable) {
  fs::path app_data;
  try {
    // Worked out before the portable folder is tried, so a process without a usable XDG_DATA_HOME
    // or HOME fails here even when a portable folder exists.
    app_data = app_data_dir();
  } catch (const Error& e) {
    throw Error(fmt::format("无法获取 app_data_dir: {}", e.text()));
  }
  try {
    return prepare_portable_data_root(app_data, executable);
  } catch (const PortableUnavailable&) {
    // No log sink is installed; the reason has no visible effect.
    return app_data;
  }
}

fs::path resolve_data_root() {
  fs::path exe;
  try {
    exe = current_executable();
  } catch (const Error&) {
    // Without the executable's folder there is no portable folder: an empty parent is refused.
  }
  return resolve_data_root_for(exe);
}

void ensure_data_root(const fs::path& root) {
  std::error_code ec;
  // An existing root keeps its mode; 0700 is given only to one made below.
  if (fs::is_directory(fs::status(root, ec))) return;
  if (root.has_parent_path()) {
    fs::create_directories(root.parent_path(), ec);
    if (ec) throw base::OsError(ec.value());
  }
  // mkdir sets the mode as it creates, so the folder is at no moment open to others. EEXIST is
  // accepted because another process may have made it since the test above; the last check then
  // rejects a plain file of that name.
  if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) throw base::OsError(errno);
  if (!fs::is_directory(fs::status(root, ec))) throw base::OsError(ENOTDIR);
}

void ensure_profile_folder(const fs::path& root, const fs::path& dir) {
  try {
    ensure_data_root(root);
  } catch (const base::OsError& e) {
    throw_folder_error(root, e.code());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw_folder_error(dir, ec.value());
}

bool is_write_refusal(int code) noexcept {
  return code == EROFS || code == EACCES || code == EPERM;
}

int folder_write_refusal(const fs::path& folder) noexcept {
  // AT_EACCESS tests the effective user, as a real write would. Making an entry in a folder needs
  // search permission as well as write, hence both bits.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
  return is_write_refusal(errno) ? errno : 0;
}

std::string unwritable_folder_text(const fs::path& path, int code) {
  // Climbs to the nearest existing folder: for /a/b/c with only /a present, the message names /a.
  // The climb ends at the latest when no relative part is left.
  fs::path folder = path;
  while (!present(folder) && folder.has_relative_path()) folder = folder.parent_path();
  return fmt::format("数据目录不可写: {}（{}）", display_path(folder), base::os_error_text(code));
}

void throw_folder_error(const fs::path& path, int code) {
  if (is_write_refusal(code)) throw Error(unwritable_folder_text(path, code));
  throw base::OsError(code);
}

}  // namespace tallow::data_root
