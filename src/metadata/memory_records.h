#pragma once
// The assistant's memory: the requests that recall the operation log and forget or export stored
// metadata entries (argument "request"), and what those commands answer. The array forms of the
// requests need all four elements.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::metadata {

// Request of `memory_recall`.
struct MemoryRecallRequest {
  std::string workspace_id;
  std::optional<std::int64_t> limit;  // none: 20; clamped to 1..100
  // "put_metadata", "filter", "find_similar", "hygiene_delete"; "all" or "" filter nothing. Any
  // text decodes; the command refuses the others.
  std::optional<std::string> operation_kind;
  std::optional<std::string> since;  // none: 24 hours ago

  bool operator==(const MemoryRecallRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MemoryRecallRequest);

// Request of `memory_forget`: either one resource (optionally one kind) or, with
// `confirmFullWorkspace` true, the whole workspace; the command refuses both and neither.
struct MemoryForgetRequest {
  std::string workspace_id;
  std::optional<std::string> resource_id;
  std::optional<std::string> metadata_kind;
  std::optional<bool> confirm_full_workspace;

  bool operator==(const MemoryForgetRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MemoryForgetRequest);

// Request of `memory_export`.
struct MemoryExportRequest {
  std::string workspace_id;
  std::optional<std::vector<std::string>> include_domains;  // none or empty: every domain
  std::optional<std::vector<std::string>> include_kinds;    // none or empty: every kind
  // Any text decodes; the command writes only a plain file name directly inside the profile's
  // "memory_exports" folder and refuses anything else (check_export_file_name).
  std::optional<std::string> output_filename;

  bool operator==(const MemoryExportRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MemoryExportRequest);

// Refuses an `outputFilename` that is not a plain file name: empty, "." or "..", holding a slash, a
// backslash or a control character, or longer than 255 bytes. Throws tallow::Error.
void check_export_file_name(std::string_view name);

// One entry of the operation log; `memory_recall` answers a list of them, newest first.
struct OperationLogEntry {
  std::int64_t id = 0;
  std::string workspace_id;
  std::optional<std::string> resource_id;  // written as null when none
  std::string operation_kind;
  std::optional<std::string> payload_summary;  // written as null when none
  std::string created_at;

  bool operator==(const OperationLogEntry&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(OperationLogEntry);

// Reply of `memory_forget`.
struct MemoryForgetReply {
  std::uint64_t deleted = 0;

  bool operator==(const MemoryForgetReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MemoryForgetReply);

// Reply of `memory_export`.
struct MemoryExportResult {
  std::string output_path;  // "memory_exports/" + file name
  std::string absolute_path;
  std::uint64_t item_count = 0;
  std::uint64_t bytes = 0;

  bool operator==(const MemoryExportResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(MemoryExportResult);

}  // namespace tallow::metadata
