#pragma once
// A valid empty Word, Excel or PowerPoint file put into the stored file of an existing resource.
#include <cstdint>
#include <string>

#include "json/codec.h"
#include "office/office_params.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

struct EmptyOfficeBlobReply {
  std::string resource_id;
  std::uint64_t size_bytes = 0;
};
TALLOW_JSON_DECLARE_RECORD(EmptyOfficeBlobReply);

// Makes the empty document for `extension` ("docx", "xlsx" with one sheet "Sheet1", "pptx" with
// one blank slide) and writes it, whole or not at all, to the stored file of file resource
// `resource_id` (named from its row); a stored file holding bytes is first kept beside itself
// under a backup name. Records the size and "…Z" time in the row. Throws the active profile's
// error, Error "db lock poisoned: {text}", "不支持的扩展名 `{ext}`;仅支持 docx / xlsx / pptx",
// "生成空 .{ext} 失败: {text}", "init_empty_office_blob: resource not found: workspace={ws},
// id={id}", "init_empty_office_blob: only file kind supported, got {kind}", the backup's error,
// and write_office_output's and record_office_output's texts.
EmptyOfficeBlobReply init_empty_office_blob(const db::DbState& db, db::ProfileState& profile,
                                            const InitEmptyOfficeBlobParams& params);

}  // namespace tallow::office
