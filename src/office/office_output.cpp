#include "office/office_output.h"

#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "mutations/resource_manifest.h"
#include "sqlite/connection.h"

namespace tallow::office {

namespace fs = std::filesystem;

std::optional<ResourceKindName> find_resource_kind_name(sqlite::Connection& conn,
                                                        std::string_view workspace_id,
                                                        std::string_view resource_id) {
  try {
    return queries::find_resource_kind_and_name(conn, workspace_id, resource_id);
  } catch (const Error&) {
    return std::nullopt;
  }
}

fs::path office_output_blob_path(const fs::path& profile_dir, std::string_view workspace_id,
                                 std::string_view resource_id, std::string_view file_name) {
  return data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, file_name);
}

void write_office_output(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) {
    throw Error("mkdir " + path.parent_path().string() + " failed: " +
                base::os_error_text(ec.value()));
  }
  try {
    base::write_file_atomic(path, bytes);
  } catch (const Error& e) {
    throw Error("write " + path.string() + " failed: " + e.text());
  }
}

std::string record_office_output(sqlite::Connection& conn, const fs::path& profile_dir,
                                 std::string_view workspace_id, std::string_view resource_id,
                                 std::uint64_t size) {
  std::string now = base::now_utc_seconds_z();
  try {
    conn.execute(
        "UPDATE resources SET size_bytes = ?1, updated_at = ?2 WHERE id = ?3 AND workspace_id = ?4",
        static_cast<std::int64_t>(size), now, resource_id, workspace_id);
  } catch (const Error& e) {
    throw Error("UPDATE resources failed: " + e.text());
  }
  try {
    mutations::refresh_resource_manifest(conn, profile_dir, resource_id);
  } catch (const Error&) {
    // The recovery pass after every activation rewrites a manifest that differs from its row.
  }
  return now;
}

}  // namespace tallow::office
