#pragma once
// Readers of `file_summaries` (the chunks have theirs in chunk_summaries.h): a resource's newest
// summary of a kind, and the newest summary of one kind per resource of a workspace (the
// recognition results). Recycled resources are read like live ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/summary_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The top-level "content_hash" string of a JSON object, or none. Never fails.
std::optional<std::string> read_content_hash_from_json(std::string_view text);

// The highest version of that kind, or none (also when anything fails).
std::optional<FileSummaryRecord> get_latest_file_summary(sqlite::Connection& conn,
                                                         std::string_view resource_id,
                                                         std::string_view summary_kind);

// For each resource of the workspace with a summary of that kind, its highest version, newest
// `created_at` first. Throws QueryError.
std::vector<WorkspaceSummaryItem> list_latest_summaries_of_kind(sqlite::Connection& conn,
                                                                std::string_view workspace_id,
                                                                std::string_view summary_kind);

}  // namespace tallow::queries
