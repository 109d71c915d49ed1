/*
 * Expands a list of given paths into one flat list of files. All the paths are checked against the
 * scope first; after that each one is looked up, and a path that is no folder is listed as itself,
 * while a folder is handed to a FolderWalk that recurses through it. The walks share one output
 * vector and one entry counter, so the limit holds for the whole call and not for each path.
 */
#include "mutations/dropped_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/unicode.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(ExpandedPath, "ExpandedPath", field("absPath", &ExpandedPath::abs_path),
                          field("relativePath", &ExpandedPath::relative_path))

namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_too_many() { throw Error("展开的路径过多（超过 100000 项）"); }

std::string text_of(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

// Walks one dropped folder: depth first, a folder before its contents, entries in the order the
// file system lists them; links, unreadable entries and entries outside the scope are skipped.
// The walk follows no link, so an entry lies where its folder's real place and its name say.
class FolderWalk {
 public:
  FolderWalk(const base::ResolvedFileScope& scope, std::string display_name,
             std::vector<ExpandedPath>& out, std::size_t& seen, std::size_t max_entries)
      : scope_(scope),
        display_name_(std::move(display_name)),
        out_(out),
        seen_(seen),
        max_(max_entries) {}

  // `folder` is the path as it was given and supplies the reported absolute path; `real_folder` is
  // its confined place and serves the scope check alone. `relative` is empty at the top, so "sub"
  // holding "a.txt" in a folder dropped as "docs" gives "sub/a.txt" here and "docs/sub/a.txt" in
  // the result.
  void walk(const fs::path& folder, const fs::path& real_folder, const std::string& relative) {
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened sets `ec` and yields no entries; an error while advancing
    // ends this folder alone, and what was already listed stays.
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      // Counted before the filters below, so folders, links and refused entries use up the limit
      // too. With a limit of 3, the fourth entry met throws even if no file was listed.
      if (++seen_ > max_) throw_too_many();
      std::error_code type_ec;
      // The status of the entry itself, not of a link's target: a link is then neither a folder
      // nor a regular file and falls through both branches.
      const fs::file_status status = it->symlink_status(type_ec);
      if (type_ec) continue;
      const fs::path real = real_folder / it->path().filename();
      if (!scope_.admits(real, base::FileAccess::Read)) continue;
      const std::string name = text_of(it->path().filename());
      const std::string entry_relative = relative.empty() ? name : relative + "/" + name;
      if (fs::is_directory(status)) {
        walk(it->path(), real, entry_relative);
      } else if (fs::is_regular_file(status)) {
        out_.push_back({text_of(it->path()), display_name_ + "/" + entry_relative});
      }
    }
  }

 private:
  const base::ResolvedFileScope& scope_;
  std::string display_name_;
  std::vector<ExpandedPath>& out_;
  std::size_t& seen_;
  std::size_t max_;
};

// The last component as text, or none when there is none or it is not UTF-8.
std::optional<std::string> last_component(const fs::path& path) {
  fs::path name = path.filename();
  if (name.empty()) name = path.parent_path().filename();  // "a/b/" names b
  const std::string& bytes = name.native();
  if (bytes.empty() || bytes == "/" || !base::is_valid_utf8(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<ExpandedPath> expand_paths_recursive(const base::FileScope& scope,
                                                 const std::vector<std::string>& paths,
                                                 std::size_t max_entries) {
  for (const std::string& given : paths) {
    base::confine_to_file_scope(scope, given, base::FileAccess::Read);
  }
  const base::ResolvedFileScope resolved_scope(scope);
  std::vector<ExpandedPath> out;
  std::size_t seen = 0;
  for (const std::string& given : paths) {
    struct stat info {};
    if (::stat(given.c_str(), &info) != 0) {
      // Saved at once, because building the message may change errno.
      const int err = errno;
      base::write_stderr_line("[expand_paths_recursive] skip '" + given +
                              "' (metadata: " + base::os_error_text(err) + ")\n");
      continue;
    }
    const fs::path path(given);
    if (!S_ISDIR(info.st_mode)) {
      if (++seen > max_entries) throw_too_many();
      // A path that is no folder gets just its own name, without a folder in front, or an empty
      // text when that name is not valid UTF-8.
      out.push_back({given, last_component(path).value_or("")});
      continue;
    }
    // "folder" stands in for a name that is missing or not UTF-8, as when "/" is given, so the
    // relative paths still start with a component.
    FolderWalk walk(resolved_scope, last_component(path).value_or("folder"), out, seen,
                    max_entries);
    walk.walk(path, base::confine_to_file_scope(scope, given, base::FileAccess::Read), "");
  }
  return out;
}

}  // namespace tallow::mutations
