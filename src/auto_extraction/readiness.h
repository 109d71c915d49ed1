#pragma once
// A data table's extraction strategy: whether enough of its visible fields carry the AI
// extraction marker in their comments ("configured") or not ("generic"), and a fingerprint of the
// visible field definitions. Every queued task records both, and the fingerprint is part of the
// task's unique key, so a changed strategy queues files again and an unchanged one does not.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::auto_extraction {

inline constexpr std::string_view kNotADataTable =
    "target resource is not a data table or its metadata is unavailable";

struct DataTableStrategyReadiness {
  std::string data_table_resource_id;
  std::uint64_t visible_field_count = 0;
  std::uint64_t ai_extraction_field_count = 0;
  double coverage = 0.0;
  bool sufficient = false;
  std::string strategy_mode;      // "configured" or "generic"
  std::string strategy_revision;  // SHA-256, 64 lower-case hex digits
};
TALLOW_JSON_DECLARE_RECORD(DataTableStrategyReadiness);

struct ReextractRecommendation {
  std::string task_id;
  std::string source_file_resource_id;
  bool strategy_changed = false;
  bool file_hash_changed = false;
  std::string message;
};
TALLOW_JSON_DECLARE_RECORD(ReextractRecommendation);

// Reads the table's meta on `conn`, whose caller holds it (loading the meta refreshes the field
// registry, a write). Throws the meta load's error, or kNotADataTable when there is no meta.
DataTableStrategyReadiness compute_data_table_strategy_readiness(sqlite::Connection& conn,
                                                                 std::string_view data_table_id);

// The same under the DbState lock. Throws "db lock poisoned: …" or the computation's error.
DataTableStrategyReadiness get_data_table_strategy_readiness(const db::DbState& db,
                                                             std::string_view data_table_id);

// For each live source file of the table whose newest task is finished: advice to extract again
// when the strategy revision or the file's recognised hash changed since, newest first. Throws
// the readiness's errors, "prepare reextract recommendations failed: …" or
// "query reextract recommendations failed: …"; unreadable rows are skipped.
std::vector<ReextractRecommendation> list_reextract_recommendations(
    const db::DbState& db, std::string_view data_table_id);

}  // namespace tallow::auto_extraction
