/*
 * Judges how well a data table's visible fields are set up for AI extraction, and from that which
 * finished extractions are worth repeating. The judgement ends in a revision, a hash over the mode
 * and the visible fields, which stands for the current strategy. The recommendation list computes
 * it afresh and compares it, along with the file hash, to what each source file's latest task
 * recorded. The computation takes an open connection and no lock, so both public readers lock
 * first and then call it within their own hold.
 */
#include "auto_extraction/readiness.h"

#include <optional>

#include "base/error.h"
#include "base/hash.h"
#include "data_table/meta_storage.h"
#include "data_table/source_rows.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

TALLOW_JSON_DEFINE_RECORD(
    DataTableStrategyReadiness, "DataTableStrategyReadiness",
    field("dataTableResourceId", &DataTableStrategyReadiness::data_table_resource_id),
    field("visibleFieldCount", &DataTableStrategyReadiness::visible_field_count),
    field("aiExtractionFieldCount", &DataTableStrategyReadiness::ai_extraction_field_count),
    field("coverage", &DataTableStrategyReadiness::coverage),
    field("sufficient", &DataTableStrategyReadiness::sufficient),
    field("strategyMode", &DataTableStrategyReadiness::strategy_mode),
    field("strategyRevision", &DataTableStrategyReadiness::strategy_revision))

TALLOW_JSON_DEFINE_RECORD(ReextractRecommendation, "ReextractRecommendation",
                          field("taskId", &ReextractRecommendation::task_id),
                          field("sourceFileResourceId",
                                &ReextractRecommendation::source_file_resource_id),
                          field("strategyChanged", &ReextractRecommendation::strategy_changed),
                          field("fileHashChanged", &ReextractRecommendation::file_hash_changed),
                          field("message", &ReextractRecommendation::message))

namespace {

// Looked for anywhere in a field's comment; a field counts once however often the marker appears.
constexpr std::string_view kAiExtractionMarker = "【AI提取】";

}  // namespace

DataTableStrategyReadiness compute_data_table_strategy_readiness(sqlite::Connection& conn,
                                                                 std::string_view data_table_id) {
  const std::optional<data_table::DataTableMeta> meta =
      data_table::load_data_table_meta(conn, data_table_id);
  // This also ends list_reextract_recommendations, which computes the readiness before it looks at
  // any task.
  if (!meta) throw Error(std::string(kNotADataTable));

  DataTableStrategyReadiness r;
  r.data_table_resource_id = std::string(data_table_id);
  std::string fingerprint;
  for (const data_table::MetaField& f : meta->fields) {
    // Hidden fields count neither towards coverage nor towards the revision, so editing one
    // recommends nothing.
    if (!f.visible) continue;
    ++r.visible_field_count;
    if (f.comment && f.comment->find(kAiExtractionMarker) != std::string::npos) {
      ++r.ai_extraction_field_count;
    }
    // The zero byte after each part keeps boundaries apart: without it, name "ab" with type "c"
    // would hash like name "a" with type "bc". Fields enter in meta order, so reordering them
    // changes the revision too. A missing comment and an empty one give the same text.
    fingerprint.append(f.name).push_back('\0');
    fingerprint.append(f.type).push_back('\0');
    fingerprint.append(f.comment.value_or("")).push_back('\0');
  }
  // Guards the division; a table without visible fields ends up generic.
  if (r.visible_field_count > 0) {
    r.coverage = static_cast<double>(r.ai_extraction_field_count) /
                 static_cast<double>(r.visible_field_count);
  }
  // Half is enough: 2 marked fields of 4 give 0.5 and "configured", 1 of 3 gives about 0.33 and
  // "generic".
  r.sufficient = r.visible_field_count > 0 && r.coverage >= 0.5;
  r.strategy_mode = r.sufficient ? "configured" : "generic";
  r.strategy_revision = base::sha256_hex(r.strategy_mode + fingerprint);
  return r;
}

DataTableStrategyReadiness get_data_table_strategy_readiness(const db::DbState& db,
                                                             std::string_view data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  return compute_data_table_strategy_readiness(*conn, data_table_id);
}

std::vector<ReextractRecommendation> list_reextract_recommendations(
    const db::DbState& db, std::string_view data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  const std::string revision =
      compute_data_table_strategy_readiness(*conn, data_table_id).strategy_revision;
  sqlite::Statement stmt;
  try {
    // Takes the newest task per source file, with the larger id winning when created_at is equal.
    // The inner search ignores status, so if a file's newest task is still unfinished, its older
    // finished one is not offered instead and the file is left out. The LEFT JOIN keeps files that
    // have no recognition result; their current hash is then NULL.
    stmt = conn->prepare(
        "SELECT t.id, t.source_file_resource_id, t.strategy_revision, t.source_file_hash,"
        " fr.file_hash"
        " FROM data_table_auto_extraction_tasks t"
        " JOIN resources r ON r.id = t.source_file_resource_id AND r.deleted_at IS NULL"
        " LEFT JOIN file_recognition_results fr ON fr.file_id = t.source_file_resource_id"
        " WHERE t.data_table_resource_id = ?1"
        " AND t.status IN ('succeeded', 'failed', 'cancelled')"
        " AND NOT EXISTS (SELECT 1 FROM data_table_auto_extraction_tasks n"
        "   WHERE n.data_table_resource_id = t.data_table_resource_id"
        "   AND n.source_file_resource_id = t.source_file_resource_id"
        "   AND (n.created_at > t.created_at OR (n.created_at = t.created_at AND n.id > t.id)))"
        " ORDER BY t.created_at DESC");
  } catch (const sqlite::SqliteError& e) {
    throw Error("prepare reextract recommendations failed: " + e.text());
  }
  try {
    stmt.bind_all(data_table_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("query reextract recommendations failed: " + e.text());
  }
  std::vector<ReextractRecommendation> out;
  // The entry is appended only after its columns are read, so a row that fails midway leaves
  // nothing half-filled in the list.
  data_table::for_each_readable_row(stmt, [&](sqlite::Statement& row) {
    ReextractRecommendation rec;
    rec.task_id = row.get<std::string>(0);
    rec.source_file_resource_id = row.get<std::string>(1);
    const auto task_revision = row.get<std::string>(2);
    const auto task_hash = row.get<std::optional<std::string>>(3);
    const auto current_hash = row.get<std::optional<std::string>>(4);
    rec.strategy_changed = task_revision != revision;
    // A change is claimed only when both hashes are known; a missing one on either side counts as
    // unchanged.
    rec.file_hash_changed = task_hash && current_hash && *task_hash != *current_hash;
    if (!rec.strategy_changed && !rec.file_hash_changed) return;
    if (rec.strategy_changed) rec.message = "策略已更新，推荐按当前策略重抽";
    // When both reasons hold, the strategy sentence comes first and the separator joins the two;
    // with the file reason alone, no separator is written.
    if (rec.file_hash_changed) {
      if (!rec.message.empty()) rec.message += "；";
      rec.message += "文件内容已变化，推荐重抽";
    }
    out.push_back(std::move(rec));
  });
  return out;
}

}  // namespace tallow::auto_extraction
