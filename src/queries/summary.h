#pragma once
// Readers of `file_summaries`: the chunks of a document, its summaries, and the newest summary of
// one kind per resource of a workspace (the recognition results). Recycled resources are read
// like live ones.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "queries/summary_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// Chunk texts longer than this many characters are shown cut, followed by "…".
inline constexpr std::size_t kChunkPreviewCodePoints = 80;

// The top-level "content_hash" string of a JSON object, or none. Never fails.
std::optional<std::string> read_content_hash_from_json(std::string_view text);

// The top-level non-negative integers "charStart" and "charEnd" (0 otherwise; none, empty or not
// JSON gives (0, 0)). Never fails.
std::pair<std::uint64_t, std::uint64_t> read_char_range_from_doc_ir(
    const std::optional<std::string>& doc_ir_json);

// The resource's chunks by version. Throws QueryError.
std::vector<ChunkSummary> list_chunk_summaries(sqlite::Connection& conn,
                                               std::string_view resource_id);

// Throws QueryError.
std::int64_t count_chunk_summaries(sqlite::Connection& conn, std::string_view resource_id);

// The chunk of version index + 1, or none (also when anything fails).
std::optional<ChunkDetail> get_chunk_summary_by_version(sqlite::Connection& conn,
                                                        std::string_view resource_id,
                                                        std::int64_t chunk_index);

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
