#pragma once
// Find-and-replace and formatting inside a stored Word, Excel or PowerPoint file, in place through
// the office tool: a backup first, one batch of "set" commands for the paragraphs or cells the
// tool's query finds, and the backup put back when no command took effect. Edits of one document
// run one at a time.
#include <optional>
#include <string>

#include "json/codec.h"
#include "office/office_replies.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

struct FormatOfficeParams {
  std::string workspace_id;
  std::string resource_id;
  std::string find_text;
  std::optional<bool> case_sensitive;
  std::optional<float> font_size;
  std::optional<std::string> font_color;
  std::optional<std::string> text_align;
  std::optional<float> line_height;
};
TALLOW_JSON_DECLARE_RECORD(FormatOfficeParams);

struct EditOfficeRequest {
  std::string workspace_id;
  std::string resource_id;
  std::string operation;  // must be "find_replace"
  std::optional<std::string> find_text;
  std::optional<std::string> replace_text;
  std::optional<bool> case_sensitive;
};

// Every outcome of the edit as a report ("unsupported_operation", "invalid_find",
// "unsupported_extension", "unavailable", "backup_failed", the query's or batch's error kind,
// "no_match", "all_failed", or success). Throws only the active profile's error, Error "db lock
// poisoned: {text}" and resolve_ploverkit_target_path's texts.
OfficeOperationReport edit_office_document(const db::DbState& db, db::ProfileState& profile,
                                           const EditOfficeRequest& request);

// The same flow with operation "set_format", "invalid_format" when no format is given, and the
// same format properties sent for every matching paragraph or cell. Throws as above.
OfficeOperationReport format_office_document(const db::DbState& db, db::ProfileState& profile,
                                             const FormatOfficeParams& params);

}  // namespace tallow::office
