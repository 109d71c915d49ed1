#include "base/file_scope.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_out_of_scope(const std::string& path) {
  throw Error("路径不在允许的范围内: " + path);
}

// `path` made absolute, with every link along it followed: dangling ones too, since a writer that
// follows links creates its file where they point. "." and ".." parts are settled as the system
// settles them, on the real folder reached so far. Past 40 links (a loop) the rest stays as
// written: opening such a path fails anyway.
fs::path resolve_links(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal();
  const fs::path relative = absolute.relative_path();
  std::deque<fs::path> rest(relative.begin(), relative.end());
  fs::path done = absolute.root_path();
  for (int links = 0; !rest.empty();) {
    const fs::path part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      done = done.parent_path();
      continue;
    }
    fs::path next = done / part;
    std::error_code link_ec;
    if (links < 40 && fs::is_symlink(fs::symlink_status(next, link_ec)) && !link_ec) {
      const fs::path target = fs::read_symlink(next, link_ec);
      if (!link_ec) {
        ++links;
        if (target.is_absolute()) done = target.root_path();
        const fs::path below = target.relative_path();
        rest.insert(rest.begin(), below.begin(), below.end());
        continue;
      }
    }
    done = std::move(next);
  }
  return done;
}

bool within(const fs::path& path, const fs::path& root) {
  return !root.empty() && (path == root || lies_inside(path, root));
}

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return fs::path(home);
  if (const passwd* entry = ::getpwuid(::getuid());
      entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return fs::path(entry->pw_dir);
  }
  return std::nullopt;
}

// A file a desktop starts as an application when it is opened or placed among the launchers.
bool names_launcher(const fs::path& path) {
  constexpr std::string_view kSuffix = ".desktop";
  const std::string name = path.filename().string();
  return name.size() >= kSuffix.size() &&
         equals_ignore_ascii_case(std::string_view(name).substr(name.size() - kSuffix.size()),
                                  kSuffix);
}

}  // namespace

FileScope current_file_scope(const fs::path& data_root, std::vector<fs::path> open_folders) {
  FileScope scope{data_root, temp_directory(), home_folder(), std::move(open_folders), {}};
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path != nullptr ? path : ""; !rest.empty();) {
    const std::size_t colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // A relative entry names whatever folder a shell happens to be in: nothing to judge here.
    if (entry.starts_with('/')) scope.command_folders.emplace_back(entry);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (scope.home) scope.command_folders.push_back(*scope.home / "bin");
  return scope;
}

ResolvedFileScope::ResolvedFileScope(const FileScope& scope) {
  if (!scope.data_root.empty()) data_root_ = resolve_links(scope.data_root);
  if (!scope.temp_dir.empty()) temp_dir_ = resolve_links(scope.temp_dir);
  if (scope.home) home_ = resolve_links(*scope.home);
  for (const fs::path& folder : scope.open_folders) {
    if (!folder.empty()) open_folders_.push_back(resolve_links(folder));
  }
  for (const fs::path& folder : scope.command_folders) {
    if (!folder.empty()) command_folders_.push_back(resolve_links(folder));
  }
}

bool ResolvedFileScope::admits(const fs::path& resolved, FileAccess access) const {
  if (within(resolved, data_root_)) {
    for (const fs::path& open : open_folders_) {
      if (within(resolved, open)) return true;
    }
    // A temporary folder that holds the data root does not open the data root to itself.
    return lies_inside(temp_dir_, data_root_) && within(resolved, temp_dir_);
  }
  if (access == FileAccess::Import) return true;
  // Where the temporary folder and the home hold one another, the inner one decides.
  const bool in_temp = within(resolved, temp_dir_);
  bool open = in_temp;
  if (home_ && within(resolved, *home_) && !(in_temp && lies_inside(temp_dir_, *home_))) {
    // The home's hidden folders hold keys and settings (.ssh, .gnupg, .config).
    const fs::path below = resolved.lexically_relative(*home_);
    open = below.empty() || below == "." || below.begin()->native().empty() ||
           below.begin()->native()[0] != '.';
  }
  if (!open) return false;
  if (access != FileAccess::Write) return true;
  if (names_launcher(resolved)) return false;
  for (const fs::path& folder : command_folders_) {
    if (resolved.parent_path() == folder) return false;
  }
  return true;
}

fs::path confine_to_file_scope(const FileScope& scope, const std::string& given,
                               FileAccess access) {
  if (given.empty() || given.front() != '/') throw_out_of_scope(given);
  const fs::path normal = fs::path(given).lexically_normal();
  for (const fs::path& part : normal) {
    if (part == "..") throw_out_of_scope(given);
  }
  const ResolvedFileScope resolved_scope(scope);
  fs::path resolved = resolve_links(normal);
  if (!resolved_scope.admits(resolved, access)) throw_out_of_scope(given);
  // A writer that replaces a link at the path renames onto the link itself, not onto its target.
  if (access == FileAccess::Write && normal.has_filename() &&
      !resolved_scope.admits(resolve_links(normal.parent_path()) / normal.filename(),
                             access)) {
    throw_out_of_scope(given);
  }
  return resolved;
}

}  // namespace tallow::base
