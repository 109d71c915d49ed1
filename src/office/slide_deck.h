#pragma once
// A new PowerPoint file in a workspace from a list of slides, written by the system's own writer.
#include "office/office_params.h"
#include "office/office_replies.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

// Builds the package, creates the file resource under `parent_folder_id` (the root when none),
// stores the package as its file and records the size. Throws the active profile's error, Error
// "db lock poisoned: {text}", "生成 PPTX 失败: {text}", "创建资源失败: {text}" (no file is
// written), and write_office_output's and record_office_output's texts (the row then stays).
PptxBuildResult build_pptx_from_slides(const db::DbState& db, db::ProfileState& profile,
                                       const BuildPptxFromSlidesParams& params);

}  // namespace tallow::office
