#pragma once
// Recognition results of files (one file_recognition_results row per resource, shared with the
// data table metas), the content hash of a stored file, and whether a file still needs
// extraction. Stored files are hashed with DbState released, so a large file holds up no other
// command. Every failure throws tallow::Error with the text named beside the function; a poisoned
// DbState gives "db lock poisoned: …".
#include <optional>
#include <string>
#include <vector>

#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::app {
class App;
}

namespace tallow::data_table {

// One recognition row, snake_case keys, all seven always written.
struct RecognitionResult {
  std::string file_id;
  std::optional<std::string> summary;
  std::optional<std::string> structured_data;  // the stored JSON text, as one string
  std::optional<std::string> data_table_meta;  // the stored JSON text, as one string
  std::optional<std::string> file_hash;
  std::string created_at;
  std::string updated_at;

  bool operator==(const RecognitionResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RecognitionResult);

// Array form: one to four values, missing trailing ones not given.
struct UpsertRecognitionParams {
  std::string resource_id;
  std::optional<std::string> summary;
  std::optional<std::string> structured_data;
  std::optional<std::string> file_hash;

  bool operator==(const UpsertRecognitionParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpsertRecognitionParams);

struct ExtractionStatus {
  bool already_extracted = false;
  bool file_hash_changed = true;  // false only when both hashes are there and equal
  std::optional<std::string> stored_hash;
  std::optional<std::string> current_hash;

  bool operator==(const ExtractionStatus&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionStatus);

// Steps a prepared one-column query and collects its non-NULL texts in row order; the first read
// error is thrown as the database gave it.
std::vector<std::string> collect_text_column_values(sqlite::Statement& stmt);

// The SHA-256 (64 lower-case hex digits) of the stored file of a file resource of the workspace.
// Throws the active profile's text ("请先登录后再操作本地文件", …), "查询 resources 失败: …",
// "compute_file_hash: resource not found: workspace={}, id={}", "compute_file_hash: only file
// kind supported, got {kind}", "compute_file_hash: blob file not found at {path}" or
// "compute_file_hash: sha256 failed: {io error}".
std::string compute_file_hash(app::App& app, const db::DbState& db,
                              const std::string& workspace_id, const std::string& resource_id);

// The resource's recognition row, or none. Throws "查询 recognition_result 失败: …".
std::optional<RecognitionResult> get_recognition_result(const db::DbState& db,
                                                        const std::string& resource_id);

// Amends the resource's row (each given value replaces the stored one, absent ones stay) or
// creates it (no meta, both times now); then, when structured data was given, sets the
// resource's searchable structured text, ignoring a failure of that last step. Throws "查询
// file_recognition_results 失败: …", "UPDATE file_recognition_results 失败: …" or "INSERT
// file_recognition_results 失败: …" (an unknown resource among them).
void upsert_recognition_result(const db::DbState& db, const UpsertRecognitionParams& params);

// Whether a live data table (the given one, else any the file has rows in) holds a live range
// of the file inside its data area, and the stored against the current hash of the file. Any
// failure to compute the current hash makes it null. Throws "prepare 抽取状态候选查询失败: …",
// "query 抽取状态候选失败: …", "读取抽取状态候选失败: …", the meta load's texts, "查询有效抽取关联
// 失败: …" or "查询 file_recognition_results.file_hash 失败: …".
ExtractionStatus check_extraction_status(app::App& app, const db::DbState& db,
                                         const std::string& workspace_id,
                                         const std::string& file_resource_id,
                                         const std::optional<std::string>& data_table_resource_id);

}  // namespace tallow::data_table
