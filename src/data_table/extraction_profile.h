#pragma once
// A data table's extraction settings, carried whole inside its stored meta under the key
// "extraction_profile". Its keys are camelCase there too. The core never interprets the settings:
// it validates them on update, stores them and hands them back.
#include <optional>
#include <string>

#include "data_table/auto_apply_config.h"
#include "data_table/profile_dir_source.h"
#include "json/codec.h"

namespace tallow::app {
class App;
}

namespace tallow::db {
class DbState;
}

namespace tallow::data_table {

struct ExtractionProfile {
  std::string recognition_mode;
  std::string structuring_mode;
  bool allow_vision_escalation = false;
  std::string preprocessing_version;
  std::string pipeline_version;
  std::optional<AutoApplyConfig> auto_apply;  // absent and null are none; none is not written

  bool operator==(const ExtractionProfile&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionProfile);

struct UpdateExtractionProfileParams {
  std::string data_table_resource_id;
  ExtractionProfile profile;

  bool operator==(const UpdateExtractionProfileParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateExtractionProfileParams);

// Checks the modes against their vocabularies (byte for byte), the two versions for blankness
// and, with a gate, its three ratios for their ranges; throws the first failing check's text:
// "无效 recognitionMode: {}", "无效 structuringMode: {}", "preprocessingVersion 不能为空",
// "pipelineVersion 不能为空", "autoApply.rolloutPercentage 必须在 0..100",
// "autoApply.minCalibratedConfidence 必须在 0..1" or "autoApply.maxObservedErrorRate 必须在 0..1".
// Normalises nothing.
void validate_extraction_profile(const ExtractionProfile& profile);

// Replaces the table's stored profile as a whole and stamps the meta's updated_at, holding the
// table's writer lock from the meta's read to its save (unfinished commits of the table are put
// back first); answers the profile. Throws "数据表有未恢复的提交，提交日志 {id}: {message}", "db lock
// poisoned: …", the meta load's texts, "数据表元数据不存在" or the meta save's texts; a failure
// leaves the stored meta as it was.
ExtractionProfile store_extraction_profile_in_meta(const ProfileDirSource& profile_dir,
                                                   const db::DbState& db,
                                                   const std::string& data_table_resource_id,
                                                   const ExtractionProfile& profile);

// The stored profile of the table; none when it has no meta or no profile. Throws "db lock
// poisoned: …" or the meta load's texts.
std::optional<ExtractionProfile> get_data_table_extraction_profile(
    const db::DbState& db, const std::string& data_table_resource_id);

// Refuses a blank id ("dataTableResourceId 不能为空") and an invalid profile before any lock is
// taken, then stores the profile (untrimmed id) and answers it.
ExtractionProfile update_data_table_extraction_profile(
    app::App& app, const db::DbState& db, const UpdateExtractionProfileParams& params);

}  // namespace tallow::data_table
