/*
 * Reads a resource together with its metadata rows, and finds resources similar to a request. The
 * single view first looks up the resource within its workspace and only then lists its rows,
 * narrowing them by kind in memory. The similarity search copies the request into a metadata
 * filter, runs it, and looks up a name and path for each row returned. The two paths treat
 * failures differently: an unreadable resource row becomes an empty answer or empty texts, while
 * errors from listing or filtering reach the caller.
 */
#include "metadata/resource_metadata.h"

#include <algorithm>

#include "metadata/metadata_filter.h"
#include "sqlite/sqlite.h"

namespace tallow::metadata {

namespace {

constexpr std::size_t kDefaultSimilarLimit = 50;
constexpr std::size_t kMaxSimilarLimit = 500;

// Catches the database error so that one unreadable resource costs a hit its name and path, not
// the whole search its result. The lookup goes by id alone; the ids come from the filter's rows.
std::pair<std::string, std::string> name_and_path(sqlite::Connection& conn,
                                                  const std::string& resource_id) {
  try {
    return conn.prepare_cached("SELECT name, rel_path FROM resources WHERE id = ?1")
        .query_row(
            [](sqlite::Statement& row) {
              return std::pair{row.get<std::string>(0), row.get<std::string>(1)};
            },
            resource_id);
  } catch (const sqlite::SqliteError&) {
    return {};
  }
}

}  // namespace

std::vector<ResourceMetadataEntry> list_resource_metadata_rows(sqlite::Connection& conn,
                                                               std::string_view resource_id) {
  return conn
      .prepare_cached(
          "SELECT resource_id, metadata_kind, importance, domain, content_json, model_id, "
          "created_at, updated_at FROM resource_metadata WHERE resource_id = ?1 ORDER BY "
          "metadata_kind")
      .query_map(
          [](sqlite::Statement& row) {
            // Values are matched by position to the select list and to the fields of
            // ResourceMetadataEntry. Most are strings, so swapping two would still compile and put
            // texts under the wrong keys.
            return ResourceMetadataEntry{row.get<std::string>(0),
                                         row.get<std::string>(1),
                                         row.get<float>(2),
                                         row.get<std::string>(3),
                                         row.get<std::string>(4),
                                         row.get<std::optional<std::string>>(5),
                                         row.get<std::string>(6),
                                         row.get<std::string>(7)};
          },
          resource_id);
}

std::optional<ResourceMetadataRecord> get_resource_metadata_view(
    sqlite::Connection& conn, std::string_view workspace_id, std::string_view resource_id,
    const std::optional<std::vector<std::string>>& kinds) {
  std::optional<ResourceMetadataRecord> view;
  try {
    // The workspace is part of the condition, so the id of a resource in another workspace answers
    // none, just like an unknown id.
    view = conn.prepare_cached(
                   "SELECT id, name, rel_path, kind, doc_type, classification, doc_date, "
                   "doc_language, metadata_json, description, ai_state, updated_at FROM resources "
                   "WHERE id = ?1 AND workspace_id = ?2")
               .query_optional(
                   [](sqlite::Statement& row) {
                     using Text = std::optional<std::string>;
                     ResourceMetadataRecord r;
                     // Positions follow the select list above. The text columns read as `Text` may
                     // be null and stay absent in the record.
                     r.resource_id = row.get<std::string>(0);
                     r.name = row.get<std::string>(1);
                     r.rel_path = row.get<std::string>(2);
                     r.kind = row.get<std::string>(3);
                     r.doc_type = row.get<Text>(4);
                     r.classification = row.get<Text>(5);
                     r.doc_date = row.get<Text>(6);
                     r.doc_language = row.get<Text>(7);
                     r.metadata_json = row.get<Text>(8);
                     r.description = row.get<Text>(9);
                     r.ai_state = row.get<Text>(10);
                     r.updated_at = row.get<std::string>(11);
                     return r;
                   },
                   resource_id, workspace_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;  // an unreadable resource counts as not found
  }
  if (!view) return std::nullopt;
  // Outside the try on purpose of the contract: an error here passes to the caller, where one
  // above counts as not found.
  view->metadata = list_resource_metadata_rows(conn, resource_id);
  // An absent or empty list keeps every row. A list that matches nothing still answers the
  // resource, with no rows. For rows "entities", "full", "ocr" and kinds {"ocr"}, only the last is
  // left; the order by kind is kept.
  if (kinds && !kinds->empty()) {
    std::erase_if(view->metadata, [&](const ResourceMetadataEntry& e) {
      return std::find(kinds->begin(), kinds->end(), e.metadata_kind) == kinds->end();
    });
  }
  return view;
}

SimilarResourcesResult find_similar_resources(sqlite::Connection& conn,
                                              const FindSimilarRequest& request) {
  MetadataFilter filter;
  filter.workspace_id = request.workspace_id;
  filter.doc_type = request.doc_type;
  filter.parties = request.parties;
  filter.amount_min = request.amount_min;
  filter.amount_max = request.amount_max;
  // None gives 50, 0 gives 1 and 2000 gives 500. Clamping before the cast matters: a huge unsigned
  // value could otherwise turn negative as a signed one.
  filter.limit = static_cast<std::int64_t>(
      std::clamp<std::size_t>(request.limit.value_or(kDefaultSimilarLimit), 1, kMaxSimilarLimit));
  const std::vector<MetadataFilterRow> rows = filter_resources_by_metadata(conn, filter);

  SimilarResourcesResult result;
  result.hits.reserve(rows.size());
  for (const MetadataFilterRow& row : rows) {
    // One extra query per hit, in the order the filter returned them.
    auto [name, rel_path] = name_and_path(conn, row.resource_id);
    // Kind and domain go out as their names, not as enumerators. The value order must follow the
    // fields of SimilarResourceHit.
    result.hits.push_back(SimilarResourceHit{
        row.resource_id, std::move(name), std::move(rel_path),
        std::string(metadata_kind_name(row.kind)), row.importance,
        std::string(metadata_domain_name(row.domain)), row.content_json});
  }
  // Counts the hits in this reply, after the limit, so it does not tell how many resources would
  // match without one.
  result.total = result.hits.size();
  return result;
}

}  // namespace tallow::metadata
