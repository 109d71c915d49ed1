/*
 * Maps the profile commands' records to JSON by pairing each C++ member with its key. The key
 * strings are the contract with the interface: renaming a member leaves the JSON alone, but
 * changing a string changes what callers must send or read. Each definition belongs to a
 * declaration in the header.
 */
#include "profiles/profile_records.h"

namespace tallow::profiles {

// Given {"profileKey": "user-local"}, profile_key becomes "user-local". The mapping does not judge
// the form of the key; validate_profile_key does, and bind_pending_legacy calls it before it
// builds a folder path from the key.
TALLOW_JSON_DEFINE_RECORD(SwitchProfileRequest, "SwitchProfileRequest",
                          field("profileKey", &SwitchProfileRequest::profile_key))

TALLOW_JSON_DEFINE_RECORD(SwitchProfileReply, "SwitchProfileReply",
                          field("ok", &SwitchProfileReply::ok),
                          field("pendingLegacyAvailable",
                                &SwitchProfileReply::pending_legacy_available))

TALLOW_JSON_DEFINE_RECORD(ActiveProfileReply, "ActiveProfileReply",
                          field("profileKey", &ActiveProfileReply::profile_key))

TALLOW_JSON_DEFINE_RECORD(LegacyBindingStatus, "LegacyBindingStatus",
                          field("hasPending", &LegacyBindingStatus::has_pending),
                          field("alreadyBound", &LegacyBindingStatus::already_bound))

TALLOW_JSON_DEFINE_RECORD(BindLegacyRequest, "BindLegacyRequest",
                          field("profileKey", &BindLegacyRequest::profile_key))

TALLOW_JSON_DEFINE_RECORD(BindLegacyReply, "BindLegacyReply",
                          field("moved", &BindLegacyReply::moved))

TALLOW_JSON_DEFINE_RECORD(DbHealthReport, "DbHealthReport",
                          field("schemaVersion", &DbHealthReport::schema_version),
                          field("workspaces", &DbHealthReport::workspaces),
                          field("resources", &DbHealthReport::resources),
                          field("resourceMetadata", &DbHealthReport::resource_metadata),
                          field("pathHistory", &DbHealthReport::path_history),
                          field("aiJobs", &DbHealthReport::ai_jobs),
                          field("crossSpaceRefs", &DbHealthReport::cross_space_refs),
                          field("ftsRows", &DbHealthReport::fts_rows),
                          field("metaOperations", &DbHealthReport::meta_operations),
                          field("dbPath", &DbHealthReport::db_path))

}  // namespace tallow::profiles
