#include "mutations/import_paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>
#include <variant>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/file_scope.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/mime_types.h"
#include "base/parallel.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "mutations/catalog_error.h"
#include "mutations/import_blobs.h"
#include "mutations/stored_files.h"

namespace tallow::mutations {

namespace fs = std::filesystem;

namespace {

// The private folder's list of the stored-file folders the batch makes, one name a line.
constexpr std::string_view kClaimsFile = "claims";

// Threads that copy an import's files.
constexpr std::size_t kCopyThreads = 4;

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

// One path to read, or what went wrong before it could be.
struct Source {
  fs::path path;
  std::string name;
  std::optional<std::string> relative_path;
  std::string failure;  // "metadata failed: …" or, after the copy, "read failed: …"
  std::optional<std::int64_t> size;
  std::string resource_id;
  fs::path copy;
};

// Ids for `count` resources, from one read of the random source.
std::vector<std::string> new_ids(std::size_t count) {
  std::vector<std::uint8_t> bytes(count * 16);
  base::fill_random(bytes);
  std::vector<std::string> ids;
  ids.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, 16> one{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, one.begin());
    ids.push_back(base::format_uuid_v4(one));
  }
  return ids;
}

// The root's stored-files folder, made when missing; none when the root has no folder.
std::optional<fs::path> stored_files_folder(const fs::path& profile_dir, std::string_view root_id) {
  try {
    const fs::path root = data_root::build_workspace_dir(profile_dir, root_id);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return std::nullopt;
    fs::path folder = root / data_root::kStoredFilesFolder;
    fs::create_directories(folder, ec);
    if (ec) return std::nullopt;
    return folder;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Copies `source` into a new stored-file folder under its final name: no row names the folder
// until the import commits, so a failed or killed import leaves only a folder that its batch, or
// the recovery pass, removes.
void copy_into_new_folder(const fs::path& profile_dir, std::string_view root_id, Source& source) {
  const fs::path final_path =
      data_root::build_resource_blob_path(profile_dir, root_id, source.resource_id, source.name);
  const fs::path folder = final_path.parent_path();
  if (::mkdir(folder.c_str(), 0777) != 0) throw base::CopyTargetError(errno);
  source.copy = final_path;
  try {
    source.size = static_cast<std::int64_t>(base::copy_file_new(source.path, source.copy));
  } catch (...) {
    ::rmdir(folder.c_str());
    throw;
  }
}

// Runs `copy` for every source; a read failure is recorded in its source, a failure to write
// our copy stops the copies and is thrown. The copies are spread over a few threads: each waits
// mostly on the file system, and only the making of their folders in the one stored-files folder
// queues on that folder's lock.
template <typename Copy>
void copy_all(std::vector<Source>& sources, const Copy& copy) {
  base::run_in_parallel(sources.size(), kCopyThreads, [&](std::size_t i) {
    Source& source = sources[i];
    if (!source.failure.empty()) return;
    try {
      copy(source);
    } catch (const base::CopyTargetError&) {
      throw;
    } catch (const Error& e) {
      source.failure = "read failed: " + e.text();
    }
  });
}

class Reader {
 public:
  Reader(const fs::path& profile_dir, std::string_view root_id, std::string_view log_prefix)
      : profile_dir_(profile_dir),
        root_id_(root_id),
        folder_(base::TempDir::create_in(profile_dir, kImportStagingFolderPrefix)),
        lock_(open_folder(folder_.path())),
        prefix_(log_prefix) {
    if (!lock_ || ::flock(lock_.get(), LOCK_SH) != 0) throw base::OsError(errno);
  }

  void add(fs::path path, std::string name, std::optional<std::string> relative_path) {
    sources_.push_back({std::move(path), std::move(name), std::move(relative_path), {}, {}, {}, {}});
  }

  void add_failure(fs::path path, std::string failure) {
    sources_.push_back({std::move(path), {}, {}, std::move(failure), {}, {}, {}});
  }

  LocalFilesBatch finish(std::chrono::steady_clock::time_point started) {
    LocalFilesBatch batch;
    batch.profile_dir = profile_dir_;
    if (stored_files_folder(profile_dir_, root_id_)) {
      copy_to_stored_folders();
    } else {
      copy_to_private_folder();
    }
    std::size_t failures = 0;
    for (Source& source : sources_) {
      if (!source.failure.empty()) {
        ++failures;
        base::write_stderr_line(
            fmt::format("{} skip '{}' ({})\n", prefix_, source.path.string(), source.failure));
        batch.skipped.push_back({source.path.string(), std::move(source.failure)});
        continue;
      }
      const bool placed = !source.resource_id.empty();
      std::optional<std::string> mime = guess_mime_type(source.name);
      batch.items.push_back({std::move(source.name), std::move(mime), source.size,
                             std::move(source.relative_path), std::nullopt,
                             placed ? std::nullopt : std::optional(source.copy),
                             placed ? std::optional(source.resource_id) : std::nullopt,
                             placed ? std::optional(source.copy) : std::nullopt});
    }
    if (batch.items.empty()) throw Error("all paths failed to read (none imported)");
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    base::write_stderr_line(
        fmt::format("{} scan+read done: {} files ok, {} io failures, {:.1f}s elapsed\n", prefix_,
                    batch.items.size(), failures, elapsed.count()));
    batch.folder = std::move(folder_);
    batch.folder_lock = std::move(lock_);
    return batch;
  }

 private:
  // Each copy goes to a new stored-file folder, listed in the private folder before any is made.
  void copy_to_stored_folders() {
    const std::vector<std::string> ids = new_ids(sources_.size());
    std::string claims;
    for (std::size_t i = 0; i < sources_.size(); ++i) {
      if (!sources_[i].failure.empty()) continue;
      sources_[i].resource_id = ids[i];
      claims += ids[i];
      claims.push_back('\n');
    }
    base::write_file_atomic(folder_.path() / kClaimsFile, claims, 0600, base::Flush::No);
    try {
      copy_all(sources_, [&](Source& s) { copy_into_new_folder(profile_dir_, root_id_, s); });
    } catch (...) {
      for (Source& s : sources_) {
        if (s.failure.empty() && !s.copy.empty()) remove_stored_folder(s.copy.parent_path());
      }
      throw;
    }
    for (Source& s : sources_) {
      if (!s.failure.empty()) s.resource_id.clear();
    }
  }

  void copy_to_private_folder() {
    for (std::size_t i = 0; i < sources_.size(); ++i) sources_[i].copy = folder_.path() / std::to_string(i);
    copy_all(sources_, [](Source& s) {
      s.size = static_cast<std::int64_t>(base::copy_file_new(s.path, s.copy));
    });
  }

  void remove_stored_folder(const fs::path& stored_folder) noexcept {
    std::error_code ec;
    remove_tree_inside_workspaces(profile_dir_, stored_folder, ec);
  }

  fs::path profile_dir_;
  std::string root_id_;
  base::TempDir folder_;
  base::UniqueFd lock_;
  std::string prefix_;
  std::vector<Source> sources_;
};

// The walk follows no link below `root`, so an entry lies at `real_root` + its place below.
void walk_folder(Reader& reader, const fs::path& root, const fs::path& real_root,
                 const base::ResolvedFileScope& scope) {
  const std::string root_name = last_component(root, "folder");
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    const fs::path below_root = path.lexically_relative(root);
    if (!scope.admits(real_root / below_root, base::FileAccess::Import)) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    if (!fs::is_regular_file(it->symlink_status(type_ec)) || type_ec) continue;
    std::string name = last_component(path, "unnamed");
    std::string below = base::to_utf8_lossy(below_root.string());
    for (char& c : below) {
      if (c == '\\') c = '/';
    }
    if (below.empty() || below == ".") below = name;
    reader.add(path, std::move(name), root_name + "/" + below);
  }
}

// The path with its links followed, or the reason it is not read.
std::variant<fs::path, std::string> confined(const base::FileScope& scope,
                                             const std::string& path) {
  try {
    return base::confine_to_file_scope(scope, path, base::FileAccess::Import);
  } catch (const Error& e) {
    return e.text();
  }
}

}  // namespace

LocalFilesBatch::~LocalFilesBatch() {
  for (const ImportItem& item : items) {
    if (!item.placed_file) continue;
    std::error_code ec;
    remove_tree_inside_workspaces(profile_dir, item.placed_file->parent_path(), ec);
  }
}

std::optional<base::UniqueFd> claim_import_staging_folder(const fs::path& folder) {
  base::UniqueFd fd = open_folder(folder);
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
  return fd;
}

std::set<std::string> import_claimed_stored_folders(const fs::path& profile_dir) {
  std::set<std::string> claimed;
  std::error_code ec;
  for (fs::directory_iterator it(profile_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(kImportStagingFolderPrefix)) continue;
    // A folder without a list (yet) has made no stored-file folder.
    std::ifstream list(it->path() / kClaimsFile);
    for (std::string line; std::getline(list, line);) claimed.insert(std::move(line));
  }
  return claimed;
}

namespace {

LocalFilesBatch read_all(const base::FileScope& scope, const fs::path& profile_dir,
                         std::string_view root_id, const std::vector<std::string>& paths,
                         const std::optional<std::vector<std::string>>& relative_paths) {
  const auto started = std::chrono::steady_clock::now();
  if (relative_paths) {
    Reader reader(profile_dir, root_id, "[import_files_from_paths fast]");
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::variant<fs::path, std::string> real = confined(scope, paths[i]);
      if (auto* refused = std::get_if<std::string>(&real)) {
        reader.add_failure(paths[i], std::move(*refused));
        continue;
      }
      const std::string& relative = (*relative_paths)[i];
      reader.add(paths[i], last_component(paths[i], "unnamed"),
                 relative.empty() ? std::nullopt : std::optional(relative));
    }
    return reader.finish(started);
  }
  const base::ResolvedFileScope resolved_scope(scope);
  Reader reader(profile_dir, root_id, "[import_files_from_paths]");
  for (const std::string& path : paths) {
    std::variant<fs::path, std::string> real = confined(scope, path);
    if (auto* refused = std::get_if<std::string>(&real)) {
      reader.add_failure(path, std::move(*refused));
      continue;
    }
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) {
      reader.add_failure(path, "metadata failed: " + base::os_error_text(ec.value()));
    } else if (fs::is_directory(status)) {
      walk_folder(reader, path, std::get<fs::path>(real), resolved_scope);
    } else {
      reader.add(path, last_component(path, "unnamed"), std::nullopt);
    }
  }
  return reader.finish(started);
}

}  // namespace

LocalFilesBatch read_local_paths(const base::FileScope& scope, const fs::path& profile_dir,
                                 std::string_view root_id, const std::vector<std::string>& paths,
                                 const std::optional<std::vector<std::string>>& relative_paths) {
  if (paths.empty()) return {};
  if (relative_paths && relative_paths->size() != paths.size()) {
    throw Error(fmt::format("relative_paths length ({}) != paths length ({})",
                            relative_paths->size(), paths.size()));
  }
  try {
    return read_all(scope, profile_dir, root_id, paths, relative_paths);
  } catch (const base::OsError& e) {
    // A source's failure only skips it: what reaches here is our side (the private folder, its
    // list, a copy or its folder), and the reading left nothing of the import behind.
    throw CatalogError::io_failure(e.code());
  }
}

}  // namespace tallow::mutations
