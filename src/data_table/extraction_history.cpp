/*
 * Answers three read-only questions about past extractions and maps the parameters and replies to
 * JSON. Each public query supplies its SQL, its error texts and a row mapper to run_history_query,
 * which locks the database, binds the parameters in order and collects the mapped rows. Optional
 * filters stay in the SQL text and are switched off by the bound value, so one cached statement
 * serves every combination of them. The mappers read columns by position, so a SELECT list and its
 * mapper have to change together.
 */
#include "data_table/extraction_history.h"

#include <algorithm>
#include <type_traits>

#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

// The keys here are the wire names and must stay in step with the clients. An entry made with
// defaulted may be missing from the request and then keeps the initializer of the struct, which is
// why a missing currentOnly means false for versions but true for row identities.
TALLOW_JSON_DEFINE_RECORD(GetExtractionCommitByScopeParams, "GetExtractionCommitByScopeParams",
                          field("dataTableResourceId",
                                &GetExtractionCommitByScopeParams::data_table_resource_id),
                          field("sourceFileResourceId",
                                &GetExtractionCommitByScopeParams::source_file_resource_id),
                          defaulted("notBefore", &GetExtractionCommitByScopeParams::not_before))

TALLOW_JSON_DEFINE_RECORD(ExtractionCommitScope, "ExtractionCommitScope",
                          field("journalId", &ExtractionCommitScope::journal_id),
                          field("status", &ExtractionCommitScope::status),
                          field("extractionRunId", &ExtractionCommitScope::extraction_run_id),
                          field("rowCount", &ExtractionCommitScope::row_count),
                          field("completedAt", &ExtractionCommitScope::completed_at))

TALLOW_JSON_DEFINE_RECORD(
    ListExtractionResultVersionsParams, "ListExtractionResultVersionsParams",
    field("dataTableResourceId", &ListExtractionResultVersionsParams::data_table_resource_id),
    defaulted("sourceFileResourceId", &ListExtractionResultVersionsParams::source_file_resource_id),
    defaulted("currentOnly", &ListExtractionResultVersionsParams::current_only),
    defaulted("limit", &ListExtractionResultVersionsParams::limit))

TALLOW_JSON_DEFINE_RECORD(
    ExtractionResultVersion, "ExtractionResultVersion", field("id", &ExtractionResultVersion::id),
    field("extractionRunId", &ExtractionResultVersion::extraction_run_id),
    field("attemptId", &ExtractionResultVersion::attempt_id),
    field("sourceFileResourceId", &ExtractionResultVersion::source_file_resource_id),
    field("dataTableResourceId", &ExtractionResultVersion::data_table_resource_id),
    field("versionNumber", &ExtractionResultVersion::version_number),
    field("isCurrent", &ExtractionResultVersion::is_current),
    field("rowCount", &ExtractionResultVersion::row_count),
    field("createdAt", &ExtractionResultVersion::created_at),
    field("supersededAt", &ExtractionResultVersion::superseded_at))

TALLOW_JSON_DEFINE_RECORD(ListStableRowIdentitiesParams, "ListStableRowIdentitiesParams",
                          field("dataTableResourceId",
                                &ListStableRowIdentitiesParams::data_table_resource_id),
                          defaulted("sourceFileResourceId",
                                    &ListStableRowIdentitiesParams::source_file_resource_id),
                          defaulted("currentOnly", &ListStableRowIdentitiesParams::current_only))

TALLOW_JSON_DEFINE_RECORD(StableRowIdentity, "StableRowIdentity",
                          field("id", &StableRowIdentity::id),
                          field("batchId", &StableRowIdentity::batch_id),
                          field("sourceFileResourceId",
                                &StableRowIdentity::source_file_resource_id),
                          field("rowOrdinal", &StableRowIdentity::row_ordinal),
                          field("physicalRowNumber", &StableRowIdentity::physical_row_number),
                          field("isCurrent", &StableRowIdentity::is_current))

namespace {

// Steps of one history query, each failure reported after its own prefix.
struct QueryTexts {
  // The three texts follow the order of the steps. In the versions listing, a message that begins
  // with "query extraction history failed" therefore points at binding a parameter, while an error
  // raised while stepping through rows has the "read" text.
  std::string_view prepare;
  std::string_view bind;
  std::string_view read;
};

// The arguments are bound by position, so the first one after map_row becomes ?1, the next ?2 and
// so on. A parameter used twice in the SQL, as ?2 is in the optional filters, is still passed
// once.
template <class Map, class... Args>
auto run_history_query(const db::DbState& db, const QueryTexts& texts, std::string_view sql,
                       Map&& map_row, const Args&... args) {
  // Held until the function returns, so the shared cached statement is bound, stepped and reset
  // before another holder of the lock can reach it.
  auto conn = db::lock_db(db);
  // The lambda returns a pointer because its deduced return type would drop the reference and ask
  // for a copy of the statement.
  sqlite::Statement& stmt =
      *with_sql_error_prefix(texts.prepare, [&] { return &conn->prepare_cached(sql); });
  with_sql_error_prefix(texts.bind, [&] { stmt.bind_all(args...); });
  return with_sql_error_prefix(texts.read, [&] {
    // Resets the statement when the read ends, also when step or map_row throws, so that the
    // cached statement is not left in the middle of a result.
    sqlite::ResetGuard guard(stmt);
    // The element type is whatever map_row returns. It has to own its data, since text that SQLite
    // hands out for a row is valid only until the next step or reset; the mappers below copy into
    // std::string.
    std::vector<std::invoke_result_t<Map&, sqlite::Statement&>> rows;
    while (stmt.step()) rows.push_back(map_row(stmt));
    return rows;
  });
}

}  // namespace

std::vector<ExtractionResultVersion> query_extraction_result_versions(
    const db::DbState& db, const ListExtractionResultVersionsParams& params) {
  // The limit counts rows over the whole listing, not per source file. With a limit of 3, five
  // versions of file A and two of file B, the sort puts A first and the result is A5, A4, A3, with
  // nothing from B.
  const std::uint32_t limit = std::clamp<std::uint32_t>(params.limit.value_or(100), 1, 500);
  // A missing source file id is bound as NULL, which makes the ?2 condition true for every row;
  // current_only as 0 does the same for the ?3 condition.
  return run_history_query(
      db,
      {"prepare extraction history failed: ", "query extraction history failed: ",
       "read extraction history failed: "},
      "SELECT id, extraction_run_id, attempt_id, source_file_resource_id, data_table_resource_id, "
      "version_number, is_current, row_count, created_at, superseded_at "
      "FROM data_table_extraction_result_versions WHERE data_table_resource_id = ?1 "
      "AND (?2 IS NULL OR source_file_resource_id = ?2) AND (?3 = 0 OR is_current = 1) "
      "ORDER BY source_file_resource_id ASC, version_number DESC LIMIT ?4",
      [](sqlite::Statement& s) {
        // The order follows both the SELECT list and the member order of the struct. Neighbouring
        // columns often share a type, so a swap would compile and only show up as wrong data.
        return ExtractionResultVersion{s.get<std::string>(0),
                                       s.get<std::string>(1),
                                       s.get<std::string>(2),
                                       s.get<std::string>(3),
                                       s.get<std::string>(4),
                                       s.get<std::int64_t>(5),
                                       s.get<std::int64_t>(6) != 0,
                                       s.get<std::int64_t>(7),
                                       s.get<std::string>(8),
                                       s.get<std::optional<std::string>>(9)};
      },
      params.data_table_resource_id, params.source_file_resource_id, params.current_only, limit);
}

// Unlike the versions listing this has no limit: a large table returns all its matching identities
// in one vector, read while the database lock is held.
std::vector<StableRowIdentity> query_stable_row_identities(
    const db::DbState& db, const ListStableRowIdentitiesParams& params) {
  // The ordinal only breaks ties within one physical row. Identities at row 7 ordinal 0, row 5
  // ordinal 2 and row 5 ordinal 1 come back as 5/1, 5/2, 7/0.
  return run_history_query(
      db,
      {"prepare stable row identities failed: ", "query stable row identities failed: ",
       "read stable row identities failed: "},
      "SELECT id, batch_id, source_file_resource_id, row_ordinal, physical_row_number, is_current "
      "FROM data_table_row_identities WHERE data_table_resource_id = ?1 "
      "AND (?2 IS NULL OR source_file_resource_id = ?2) AND (?3 = 0 OR is_current = 1) "
      "ORDER BY physical_row_number ASC, row_ordinal ASC",
      [](sqlite::Statement& s) {
        // Columns 3 and 4 are both integers, the ordinal first and the physical row second, which
        // is the reverse of the sort order above.
        return StableRowIdentity{s.get<std::string>(0),  s.get<std::string>(1),
                                 s.get<std::string>(2),  s.get<std::int64_t>(3),
                                 s.get<std::int64_t>(4), s.get<std::int64_t>(5) != 0};
      },
      params.data_table_resource_id, params.source_file_resource_id, params.current_only);
}

// Unfinished journals are passed over, not reported. If one journal succeeded at 10:00 and a newer
// one is still committing at 10:05, the older one is returned; with a notBefore of 10:02 the
// result is none. A finished journal that is claimed again drops out until it finishes once more.
std::optional<ExtractionCommitScope> query_extraction_commit_by_scope(
    const db::DbState& db, const GetExtractionCommitByScopeParams& params) {
  constexpr std::string_view kFailed = "query extraction commit by scope failed: ";
  // The inner join leaves out a journal whose run row is gone, as there would be no row count to
  // report. The time filter compares text, so it is chronological only when notBefore has the same
  // UTC form as the stored stamps.
  auto rows = run_history_query(
      db, {kFailed, kFailed, kFailed},
      "SELECT j.id, j.status, j.extraction_run_id, r.row_count, j.completed_at "
      "FROM data_table_commit_journals j "
      "JOIN data_table_extraction_runs r ON r.id = j.extraction_run_id "
      "WHERE j.data_table_resource_id = ?1 AND j.source_file_resource_id = ?2 "
      "AND j.status IN ('succeeded', 'restored') AND (?3 IS NULL OR j.updated_at >= ?3) "
      "ORDER BY j.updated_at DESC LIMIT 1",
      [](sqlite::Statement& s) {
        return ExtractionCommitScope{s.get<std::string>(0), s.get<std::string>(1),
                                     s.get<std::string>(2), s.get<std::int64_t>(3),
                                     s.get<std::optional<std::string>>(4)};
      },
      params.data_table_resource_id, params.source_file_resource_id, params.not_before);
  // LIMIT 1 leaves at most one row, so an empty vector is the ordinary "no journal qualifies"
  // answer and not an error.
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

}  // namespace tallow::data_table
