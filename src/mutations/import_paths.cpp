#include "mutations/import_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <system_error>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/mime_types.h"
#include "base/stderr_line.h"
#include "base/unicode.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// The last component of `path` (trailing separators ignored), or `fallback` when there is none or
// it is not valid UTF-8.
std::string last_component(const fs::path& path, std::string_view fallback) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = fs::path(text).filename().string();
  if (name.empty() || name == "/" || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    return std::string(fallback);
  }
  return name;
}

std::optional<std::string> guess_mime_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return base::mime_type_for_extension(name.substr(dot + 1));
}

// The folder opened for its lock; an empty handle when it cannot be opened.
base::UniqueFd open_folder(const fs::path& folder) {
  return base::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

class Reader {
 public:
  Reader(const fs::path& profile_dir, std::string_view log_prefix)
      : folder_(base::TempDir::create_in(profile_dir, ".import-")),
        lock_(open_folder(folder_.path())),
        prefix_(log_prefix) {
    if (!lock_ || ::flock(lock_.get(), LOCK_SH) != 0) throw base::OsError(errno);
  }

  // Copies `path` into the private folder and adds it as a file named `name`.
  void read(const fs::path& path, std::string name, std::optional<std::string> relative_path) {
    const fs::path copy = folder_.path() / std::to_string(items_.size() + failures_);
    try {
      const std::uint64_t size = base::copy_file_new(path, copy);
      std::optional<std::string> mime = guess_mime_type(name);
      items_.push_back({std::move(name), std::move(mime), static_cast<std::int64_t>(size),
                        std::move(relative_path), std::nullopt, copy});
    } catch (const Error& e) {
      skip(path, "read failed", e.text());
    }
  }

  void skip(const fs::path& path, std::string_view what, std::string_view error) {
    ++failures_;
    base::write_stderr_line(
        fmt::format("{} skip '{}' ({}: {})\n", prefix_, path.string(), what, error));
  }

  LocalFilesBatch finish(std::chrono::steady_clock::time_point started) {
    if (items_.empty()) throw Error("all paths failed to read (none imported)");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    base::write_stderr_line(
        fmt::format("{} scan+read done: {} files ok, {} io failures, {:.1f}s elapsed\n", prefix_,
                    items_.size(), failures_, elapsed.count()));
    return {std::move(items_), std::move(folder_), std::move(lock_)};
  }

 private:
  base::TempDir folder_;
  base::UniqueFd lock_;
  std::string prefix_;
  std::vector<ImportItem> items_;
  std::size_t failures_ = 0;
};

void walk_folder(Reader& reader, const fs::path& root) {
  const std::string root_name = last_component(root, "folder");
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    const fs::path& path = it->path();
    std::string name = last_component(path, "unnamed");
    std::string below = base::to_utf8_lossy(path.lexically_relative(root).string());
    for (char& c : below) {
      if (c == '\\') c = '/';
    }
    if (below.empty() || below == ".") below = name;
    reader.read(path, std::move(name), root_name + "/" + below);
  }
}

}  // namespace

std::optional<base::UniqueFd> claim_import_staging_folder(const fs::path& folder) {
  base::UniqueFd fd = open_folder(folder);
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}

LocalFilesBatch read_local_paths(const fs::path& profile_dir, const std::vector<std::string>& paths,
                                 const std::optional<std::vector<std::string>>& relative_paths) {
  if (paths.empty()) return {};
  if (relative_paths && relative_paths->size() != paths.size()) {
    throw Error(fmt::format("relative_paths length ({}) != paths length ({})",
                            relative_paths->size(), paths.size()));
  }
  const auto started = std::chrono::steady_clock::now();
  if (relative_paths) {
    Reader reader(profile_dir, "[import_files_from_paths fast]");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const std::string& relative = (*relative_paths)[i];
      reader.read(paths[i], last_component(paths[i], "unnamed"),
                  relative.empty() ? std::nullopt : std::optional(relative));
    }
    return reader.finish(started);
  }
  Reader reader(profile_dir, "[import_files_from_paths]");
  for (const std::string& path : paths) {
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
      reader.skip(path, "metadata failed", base::os_error_text(ec.value()));
    } else if (fs::is_directory(status)) {
      walk_folder(reader, path);
    } else {
      reader.read(path, last_component(path, "unnamed"), std::nullopt);
    }
  }
  return reader.finish(started);
}

}  // namespace tallow::mutations
