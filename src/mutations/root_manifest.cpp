/*
 * Writes a root's manifest text to disk, either under a given file name in `.velko` or at the path
 * stored for the root. Both ways resolve the path inside the root's folder, create missing folders
 * and replace the file atomically, so a reader finds the old text or the new one, not a part.
 */
#include "mutations/root_manifest.h"

#include <fmt/format.h>

#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "mutations/resource_rows.h"

namespace tallow::mutations {

void write_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                         std::string_view file_name, std::string_view text) {
  const std::filesystem::path velko = resolve_workspace_path(profile_dir, root_id, ".velko");
  std::error_code ec;
  std::filesystem::create_directories(velko, ec);
  if (ec) {
    throw Error(fmt::format("failed to create dir {}: {}", velko.string(),
                            base::os_error_text(ec.value())));
  }
  const std::filesystem::path file = velko / file_name;
  try {
    base::write_file_atomic(file, text);
  } catch (const base::OsError& e) {
    throw Error(fmt::format("failed to write manifest {}: {}", file.string(), e.text()));
  }
}

void rewrite_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                           std::string_view manifest_path, std::string_view text) {
  std::filesystem::path file;
  try {
    file = resolve_workspace_path(profile_dir, root_id, manifest_path);
  } catch (const Error& e) {
    throw Error(fmt::format("failed to write manifest {}: {}", manifest_path, e.text()));
  }
  std::error_code ec;
  // `ec` is deliberately not examined: without the folder the write below fails and throws the one
  // error text this function promises.
  std::filesystem::create_directories(file.parent_path(), ec);
  try {
    base::write_file_atomic(file, text);
  } catch (const base::OsError& e) {
    throw Error(fmt::format("failed to write manifest {}: {}", file.string(), e.text()));
  }
}

}  // namespace tallow::mutations
