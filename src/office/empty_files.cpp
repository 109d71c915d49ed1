/*
 * Creates an empty Office document and stores it as the content of an existing file resource. The
 * bytes are made first, then the row is looked up to find the target path, earlier content is
 * backed up, the file is written and the row is updated last. The database lock is held from
 * before the lookup to the end.
 */
#include "office/empty_files.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>

#include "base/error.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/backup.h"
#include "office/docx_writer.h"
#include "office/office_output.h"
#include "office/pptx_writer.h"
#include "office/xlsx_writer.h"
#include "sqlite/connection.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_RECORD(EmptyOfficeBlobReply, "EmptyOfficeBlobReply",
                          field("resourceId", &EmptyOfficeBlobReply::resource_id),
                          field("sizeBytes", &EmptyOfficeBlobReply::size_bytes))

namespace {

namespace fs = std::filesystem;

std::string empty_xlsx() {
  xlsx::Workbook book;
  book.add_worksheet("Sheet1");
  return book.to_bytes();
}

// The match is exact, so "DOCX" is refused. Choosing a maker first lets the three formats share
// one error wrapper, which names the extension.
std::string empty_document(const std::string& extension) {
  using Maker = std::string (*)();
  Maker make = nullptr;
  if (extension == "docx") {
    make = &write_empty_docx_package;
  } else if (extension == "xlsx") {
    make = &empty_xlsx;
  } else if (extension == "pptx") {
    make = &write_empty_pptx_package;
  } else {
    throw Error(fmt::format("不支持的扩展名 `{}`;仅支持 docx / xlsx / pptx", extension));
  }
  try {
    return make();
  } catch (const Error& e) {
    throw Error(fmt::format("生成空 .{} 失败: {}", extension, e.text()));
  }
}

// The resource's stored file, from its row.
fs::path stored_file(sqlite::Connection& conn, const fs::path& profile_dir,
                     const InitEmptyOfficeBlobParams& params) {
  const std::optional<ResourceKindName> row =
      find_resource_kind_name(conn, params.workspace_id, params.resource_id);
  if (!row) {
    throw Error(fmt::format("init_empty_office_blob: resource not found: workspace={}, id={}",
                            params.workspace_id, params.resource_id));
  }
  if (row->kind != "file") {
    throw Error("init_empty_office_blob: only file kind supported, got " + row->kind);
  }
  return office_output_blob_path(profile_dir, params.workspace_id, params.resource_id, row->name);
}

// A missing file or a failed query counts as holding nothing. The final !ec matters: on error
// file_size returns the largest value, which would pass the > 0 test.
bool holds_bytes(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

}  // namespace

EmptyOfficeBlobReply init_empty_office_blob(const db::DbState& db, db::ProfileState& profile,
                                            const InitEmptyOfficeBlobParams& params) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  // Made before the lookup and any disk change, so an unsupported extension is reported first and
  // leaves the earlier file as it was.
  const std::string bytes = empty_document(params.extension);
  const fs::path target = stored_file(*conn, profile_dir, params);
  // An earlier document stays recoverable through backup recovery.
  if (holds_bytes(target)) backup_office_file_before_edit(target);
  // The file comes before the row: if writing throws, the row keeps its old size and time.
  write_office_output(target, bytes);
  record_office_output(*conn, profile_dir, params.workspace_id, params.resource_id, bytes.size());
  return {params.resource_id, bytes.size()};
}

}  // namespace tallow::office
