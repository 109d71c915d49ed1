/*
 * Stores or clears the archival text of one resource and then refreshes its manifest. The row is
 * looked up first, the text checked next and the profile folder asked for last, so a failure in
 * any of these leaves the database untouched.
 */
#include "file_metadata/archival_json.h"

#include "base/error.h"
#include "base/unicode.h"
#include "mutations/resource_manifest.h"
#include "sqlite/sqlite.h"

namespace tallow::file_metadata {

ArchivalJsonRecord set_resource_archival_json(
    sqlite::Connection& conn, const std::function<std::filesystem::path()>& profile_dir,
    std::string_view workspace_id, std::string_view resource_id, std::string_view archival_json) {
  std::int64_t count = 0;
  try {
    count = conn.query_row(
        "SELECT COUNT(*) FROM resources WHERE id = ?1 AND workspace_id = ?2",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, resource_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("SELECT resources failed: ") + e.what());
  }
  if (count == 0)
    throw Error("resource not found: ws=" + std::string(workspace_id) +
                ", res=" + std::string(resource_id));
  std::optional<std::string> value;
  // Blank text leaves value empty, which stores NULL. The size is tested only for other text and
  // counts untrimmed bytes: 65536 are accepted, 65537 refused.
  if (!base::trim(archival_json).empty()) {
    if (archival_json.size() > kArchivalJsonLimit)
      throw Error("archival_json too large: " + std::to_string(archival_json.size()) +
                  " bytes > 65536 bytes limit");
    value = std::string(archival_json);
  }
  const std::filesystem::path dir = profile_dir();
  try {
    conn.execute("UPDATE resources SET archival_json = ?1 WHERE id = ?2 AND workspace_id = ?3",
                 value, resource_id, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string("UPDATE resources.archival_json failed: ") + e.what());
  }
  // Runs after the update so that the manifest picks up the new value.
  mutations::refresh_resource_manifests_quietly(conn, dir, {std::string(resource_id)});
  return {std::string(resource_id), std::move(value)};
}

}  // namespace tallow::file_metadata
