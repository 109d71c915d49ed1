#pragma once
// The search box: short texts match the beginning of names, longer ones go to the trigram
// full-text index over name, path, tags, description, summary and structured text. Only live
// resources of the searched workspace are found.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// Texts of up to this many code points match name prefixes; longer ones use the index.
inline constexpr std::size_t kShortQueryCodePoints = 2;
// The shortest term the trigram index can match; shorter terms of a longer text are looked up
// with LIKE in the full-text row's texts.
inline constexpr std::size_t kIndexTermCodePoints = 3;
// A best bm25 score of at least this magnitude shrinks the page to kStrongMatchPageSize hits.
inline constexpr double kStrongMatchScore = 0.85;
inline constexpr std::int64_t kStrongMatchPageSize = 5;

// The full-text rows f joined to their resources r, for "SELECT ... FROM " + kFullTextMatchFrom +
// " WHERE ... resources_fts MATCH ...". A full-text row lives under its resource's rowid, so each
// match reaches its resource by one lookup, in the index's (ascending) rowid order.
inline constexpr std::string_view kFullTextMatchFrom =
    "resources_fts f CROSS JOIN resources r ON r.rowid = f.rowid";

// The White_Space-separated terms of `text`, as views into it.
std::vector<std::string_view> search_terms_of(std::string_view text);

// The FTS5 query of `terms`: each as an FTS5 string (inner '"' doubled), joined by blanks, so
// every term must occur and none is read as query syntax. No terms give "".
std::string fts_query_of_terms(std::span<const std::string_view> terms);

// fts_query_of_terms of the text's terms.
std::string fts_query_of(std::string_view text);

// One page of hits for the trimmed `query` (blank: an empty page without any statement). Name
// prefixes score 0.6 and come folders first, then by name; full-text hits score 1.0 and come by
// name. In a full-text query every term must occur: those of kIndexTermCodePoints or more through
// the index, shorter ones as substrings (ASCII case folded) of one of the searched texts. Each
// hit has its ancestors' ids (outermost first) and its current file summary. With `generation`
// (the catalogue write generation of `conn`, read under the caller's lock) a page by name may
// come from the workspace's kept name order (queries/name_order.h); the hits are the same
// either way. Throws QueryError.
PagedItems<ResourceSearchHit> search_workspace_resources(
    sqlite::Connection& conn, std::string_view workspace_id, std::string_view query,
    const std::optional<std::string>& cursor, const std::optional<std::int64_t>& limit,
    bool folders_only, std::optional<std::uint64_t> generation = std::nullopt);

}  // namespace tallow::queries
