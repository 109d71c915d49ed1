/*
 * Checks, stores and reads the extraction profile kept inside a data table's metadata. An update
 * is validated first, without a lock, and then written by store_extraction_profile_in_meta, which
 * takes the table's writer lock, lets unfinished commits recover and only then takes the database
 * lock to load, change and save the metadata. Reading needs the database lock alone.
 */
#include "data_table/extraction_profile.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/error.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/extraction_commit.h"
#include "data_table/meta_storage.h"
#include "db/data_table_write_lock.h"
#include "db/profile_state.h"
#include "db/state.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(ExtractionProfile, "ExtractionProfile",
                          field("recognitionMode", &ExtractionProfile::recognition_mode),
                          field("structuringMode", &ExtractionProfile::structuring_mode),
                          field("allowVisionEscalation",
                                &ExtractionProfile::allow_vision_escalation),
                          field("preprocessingVersion", &ExtractionProfile::preprocessing_version),
                          field("pipelineVersion", &ExtractionProfile::pipeline_version),
                          defaulted("autoApply", &ExtractionProfile::auto_apply).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(UpdateExtractionProfileParams, "UpdateExtractionProfileParams",
                          field("dataTableResourceId",
                                &UpdateExtractionProfileParams::data_table_resource_id),
                          field("profile", &UpdateExtractionProfileParams::profile))

namespace {

// Compares whole strings exactly, so "Auto" or "auto " does not match "auto". The array size is
// deduced from the argument, so a mode added to a list needs no count to be changed.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// Written as one conjunction so that NaN fails it.
bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

// Throws at the first rule that fails, so a profile with several bad values reports only one of
// them. The messages name the JSON keys, not the C++ members.
void validate_extraction_profile(const ExtractionProfile& profile) {
  static constexpr std::string_view kRecognitionModes[] = {"auto", "vision", "layout_ocr",
                                                           "native_parse"};
  static constexpr std::string_view kStructuringModes[] = {"llm_full", "rules_then_llm",
                                                           "rules_only"};
  if (!one_of(profile.recognition_mode, kRecognitionModes)) {
    throw Error(fmt::format("无效 recognitionMode: {}", profile.recognition_mode));
  }
  if (!one_of(profile.structuring_mode, kStructuringModes)) {
    throw Error(fmt::format("无效 structuringMode: {}", profile.structuring_mode));
  }
  // Trimming serves the check alone: a version made only of whitespace is refused, while one with
  // spaces around it is stored as given.
  if (base::trim(profile.preprocessing_version).empty()) {
    throw Error("preprocessingVersion 不能为空");
  }
  if (base::trim(profile.pipeline_version).empty()) throw Error("pipelineVersion 不能为空");
  // The gate is optional; without it the range checks below have nothing to look at and the
  // profile is valid.
  if (!profile.auto_apply) return;
  const AutoApplyConfig& gate = *profile.auto_apply;
  // The rollout is on a scale of 0 to 100, while the two limits below are fractions: 95 passes
  // here but is refused as a confidence, where 0.95 is meant. Both ends of each range are allowed.
  if (!within(gate.rollout_percentage, 0, 100)) {
    throw Error("autoApply.rolloutPercentage 必须在 0..100");
  }
  if (!within(gate.min_calibrated_confidence, 0, 1)) {
    throw Error("autoApply.minCalibratedConfidence 必须在 0..1");
  }
  if (!within(gate.max_observed_error_rate, 0, 1)) {
    throw Error("autoApply.maxObservedErrorRate 必须在 0..1");
  }
}

// Does not validate, so a caller has to run validate_extraction_profile first, as
// update_data_table_extraction_profile does.
ExtractionProfile store_extraction_profile_in_meta(const ProfileDirSource& profile_dir,
                                                   const db::DbState& db,
                                                   const std::string& data_table_resource_id,
                                                   const ExtractionProfile& profile) {
  db::DataTableWriterLock writer(data_table_resource_id);
  // Has to come before the load below. Undoing a commit can put back the metadata of its snapshot,
  // which would overwrite a profile saved earlier. It is given db itself, so it runs before this
  // function takes the database lock. If it throws, nothing is stored.
  recover_unfinished_commits_of_table(profile_dir, db, data_table_resource_id);
  auto conn = db::lock_db(db);
  // The metadata is loaded and saved whole under one hold of the lock, so the other fields are
  // written back as they were just read. Unlike the getter, a missing record is an error here and
  // none is created.
  auto meta = load_data_table_meta(*conn, data_table_resource_id);
  if (!meta) throw Error("数据表元数据不存在");
  meta->extraction_profile = profile;
  meta->updated_at = base::now_rfc3339_utc();
  save_data_table_meta(*conn, data_table_resource_id, *meta);
  return profile;
}

// None has two meanings that the caller can't tell apart: the table has no metadata, or its
// metadata has no profile.
std::optional<ExtractionProfile> get_data_table_extraction_profile(
    const db::DbState& db, const std::string& data_table_resource_id) {
  auto conn = db::lock_db(db);
  auto meta = load_data_table_meta(*conn, data_table_resource_id);
  if (!meta) return std::nullopt;
  return std::move(meta->extraction_profile);
}

ExtractionProfile update_data_table_extraction_profile(
    app::App& app, const db::DbState& db, const UpdateExtractionProfileParams& params) {
  // Refuses a blank id before any lock is taken. The id is passed on untrimmed, so surrounding
  // spaces remain part of the lookup.
  if (base::trim(params.data_table_resource_id).empty()) {
    throw Error("dataTableResourceId 不能为空");
  }
  validate_extraction_profile(params.profile);
  return store_extraction_profile_in_meta(db::active_profile_dir_source(app), db,
                                          params.data_table_resource_id, params.profile);
}

}  // namespace tallow::data_table
