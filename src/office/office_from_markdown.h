#pragma once
// A new Word, Excel or PowerPoint file in a workspace, made from a Markdown text.
#include "office/office_params.h"
#include "office/office_replies.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

// Converts the text (the tool makes PowerPoint files; nothing is locked meanwhile), then creates
// the file resource under `parent_folder_id`, stores the bytes as its file, records size and time
// and, when `source_canvas_id` is given, marks the row as an office output of that canvas (a
// failure of that mark is dropped). Throws, in this order: Error "markdown 内容不能为空",
// "不支持的格式 `{format}`;v0.8.0 支持 `docx` / `xlsx` / `pptx`", "生成 .{format} 失败: {detail}",
// "fileName 必须以 .{format} 结尾,当前: {fileName}", the active profile's error, "db lock
// poisoned: {text}", "建资源失败: {text}" (no row), and write_office_output's and
// record_office_output's texts (the row then stays).
OfficeCreationResult create_office_from_markdown(const db::DbState& db, db::ProfileState& profile,
                                                 const CreateOfficeFromMarkdownParams& params);

}  // namespace tallow::office
