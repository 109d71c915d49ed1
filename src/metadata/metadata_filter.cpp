/*
 * Finds a workspace's resources by document type and party names and logs each successful search.
 * The query text is assembled to fit the filters given, with numbered parameters that are bound
 * afterwards in the same order. Kind and domain names from the database become enum values through
 * two tables, which also serve the opposite direction. The search row is logged only after all
 * rows have been read and converted.
 */
#include "metadata/metadata_filter.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "json/debug_text.h"
#include "metadata/operations.h"
#include "sqlite/like.h"
#include "sqlite/sqlite.h"

namespace tallow::metadata {

namespace {

// Each enum value needs its entry here: name_of would give a missing one the first entry's name,
// "full", and by_name would refuse its stored name.
constexpr std::array<std::pair<MetadataKind, std::string_view>, 8> kKinds = {{
    {MetadataKind::Full, "full"},
    {MetadataKind::Subjects, "subjects"},
    {MetadataKind::KeyPhrases, "key_phrases"},
    {MetadataKind::Ocr, "ocr"},
    {MetadataKind::Entities, "entities"},
    {MetadataKind::EntitiesParty, "entities.party"},
    {MetadataKind::EntitiesAmount, "entities.amount"},
    {MetadataKind::EntitiesDate, "entities.date"},
}};
constexpr std::array<std::pair<MetadataDomain, std::string_view>, 3> kDomains = {{
    {MetadataDomain::User, "user"},
    {MetadataDomain::AiOrganize, "ai-organize"},
    {MetadataDomain::AiSummary, "ai-summary"},
}};

// A stored name that is not in the table raises an error instead of being mapped to a default, and
// that ends the whole search.
template <class E, std::size_t N>
E by_name(const std::array<std::pair<E, std::string_view>, N>& table, std::string_view name) {
  for (const auto& [value, text] : table) {
    if (text == name) return value;
  }
  throw sqlite::SqliteError::invalid_query();
}

template <class E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E value) {
  for (const auto& [v, text] : table) {
    if (v == value) return text;
  }
  return table.front().second;
}

// The payload of a run: doc_type=None|Some("…") parties=["…", …] hit=N.
std::string payload_of(const MetadataFilter& filter, std::size_t hits) {
  // A filter without type or parties that finds nothing gives: doc_type=None parties=[] hit=0. An
  // empty type counts as given and is written as Some.
  std::string out = "doc_type=";
  out += filter.doc_type ? "Some(" + json::debug_quoted(*filter.doc_type) + ")" : "None";
  out += " parties=[";
  for (std::size_t i = 0; i < filter.parties.size(); ++i) {
    if (i > 0) out += ", ";
    out += json::debug_quoted(filter.parties[i]);
  }
  out += fmt::format("] hit={}", hits);
  return out;
}

}  // namespace

std::string_view metadata_kind_name(MetadataKind kind) { return name_of(kKinds, kind); }
std::string_view metadata_domain_name(MetadataDomain domain) { return name_of(kDomains, domain); }

// The row returned for a resource is its most important one, not necessarily the one that matched
// a party: if the party stands in a row of importance 0.4 and another row has 0.9, the second is
// returned. Resources without any metadata row drop out through the join. SQLite takes a negative
// limit as no limit.
std::vector<MetadataFilterRow> filter_resources_by_metadata(sqlite::Connection& conn,
                                                            const MetadataFilter& filter) {
  std::string where = "r.workspace_id = ?";
  // The workspace id is parameter 1. With a type and two parties, the type is ?2 and the parties
  // are ?3 and ?4; without a type, the parties move up to ?2 and ?3.
  int n = 2;
  if (filter.doc_type) where += fmt::format(" AND r.doc_type = ?{}", n++);
  std::vector<std::string> patterns;
  // Each party gets its own EXISTS, so all of them must occur, though they may be found in
  // different rows of the resource.
  for (const std::string& party : filter.parties) {
    where += fmt::format(
        " AND EXISTS (SELECT 1 FROM resource_metadata m WHERE m.resource_id = r.id AND "
        "m.metadata_kind = 'entities.party' AND m.content_json LIKE ?{} ESCAPE '\\')",
        n++);
    // The escaping must use the same backslash as the ESCAPE clause: "50%" becomes the pattern
    // %50\%%, which finds the text 50% anywhere.
    patterns.push_back("%" + sqlite::escape_like(party) + "%");
  }
  // MAX() makes SQLite take the bare rowid from the resource's most important row, so the
  // answered row and the ranking agree. Only the narrow ranking columns are grouped and sorted;
  // the wide columns are read for the rows kept.
  const std::string sql = fmt::format(
      "SELECT rm.resource_id, rm.metadata_kind, t.top_importance, rm.domain, rm.content_json, "
      "rm.model_id, rm.created_at, rm.updated_at FROM (SELECT rm.rowid AS row_id, "
      "MAX(rm.importance) AS top_importance, r.updated_at AS changed FROM resource_metadata rm "
      "JOIN resources r ON r.id = rm.resource_id WHERE {} GROUP BY r.id ORDER BY top_importance "
      "DESC, changed DESC LIMIT {}) t JOIN resource_metadata rm ON rm.rowid = t.row_id ORDER BY "
      "t.top_importance DESC, t.changed DESC",
      where, filter.limit);

  std::vector<MetadataFilterRow> rows;
  {
    sqlite::Statement& stmt = conn.prepare_cached(sql);
    // Binding has to follow the order in which the numbers were handed out above: workspace, type
    // if given, then parties.
    int index = 1;
    stmt.bind(index++, filter.workspace_id);
    if (filter.doc_type) stmt.bind(index++, *filter.doc_type);
    for (const std::string& p : patterns) stmt.bind(index++, p);
    // Ends the use of the cached statement when the block is left, also by an exception from
    // by_name, and so before the log entry is written.
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) {
      MetadataFilterRow row;
      row.resource_id = stmt.get<std::string>(0);
      row.kind = by_name(kKinds, stmt.get<std::string>(1));
      row.importance = stmt.get<float>(2);
      row.domain = by_name(kDomains, stmt.get<std::string>(3));
      row.content_json = stmt.get<std::string>(4);
      row.model_id = stmt.get<std::optional<std::string>>(5);
      row.created_at = stmt.get<std::string>(6);
      row.updated_at = stmt.get<std::string>(7);
      rows.push_back(std::move(row));
    }
  }
  // The count is taken after the limit: 80 matches with a limit of 50 are logged as hit=50. No
  // resource id is given, since the search concerns the whole workspace.
  log_operation(conn, filter.workspace_id, std::nullopt, OperationKind::FindSimilar,
                payload_of(filter, rows.size()));
  return rows;
}

}  // namespace tallow::metadata
