#pragma once
// The records the profile commands take and answer with.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::profiles {

// Argument "req" of switch_data_profile; also accepted as an array holding the one string.
struct SwitchProfileRequest {
  std::string profile_key;

  bool operator==(const SwitchProfileRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SwitchProfileRequest);

struct SwitchProfileReply {
  bool ok = true;
  bool pending_legacy_available = false;

  bool operator==(const SwitchProfileReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SwitchProfileReply);

struct ActiveProfileReply {
  std::optional<std::string> profile_key;  // null when no profile is active

  bool operator==(const ActiveProfileReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ActiveProfileReply);

struct LegacyBindingStatus {
  bool has_pending = false;
  bool already_bound = false;

  bool operator==(const LegacyBindingStatus&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(LegacyBindingStatus);

// Argument "req" of bind_pending_legacy, decoded like SwitchProfileRequest.
struct BindLegacyRequest {
  std::string profile_key;

  bool operator==(const BindLegacyRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BindLegacyRequest);

struct BindLegacyReply {
  bool moved = false;

  bool operator==(const BindLegacyReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BindLegacyReply);

struct DbHealthReport {
  std::int32_t schema_version = 0;
  std::int64_t workspaces = 0;
  std::int64_t resources = 0;
  std::int64_t resource_metadata = 0;
  std::int64_t path_history = 0;
  std::int64_t ai_jobs = 0;
  std::int64_t cross_space_refs = 0;
  std::int64_t fts_rows = 0;
  std::int64_t meta_operations = 0;
  std::string db_path;

  bool operator==(const DbHealthReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DbHealthReport);

}  // namespace tallow::profiles
