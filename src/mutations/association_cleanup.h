#pragma once
// Keeping a data table's associations consistent with the resources they point at. Every step on
// an association table runs only when that table exists, so the operations work on databases whose
// schema predates some of the tables. None of them starts or ends a transaction (callers run them
// inside their own), and none deletes a file.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::mutations {

struct AssociationCleanupReport {
  // Deleted commit journals that had a workbook backup; the backup is the profile's file named by
  // the journal id (commit_journal_backup_path), never the path the journal stored.
  std::vector<std::string> backup_journal_ids;
  std::uint64_t normalized_rows = 0;      // rows deleted, summed with saturation
  std::uint64_t structured_results = 0;   // recognition results whose structured data was cleared
  std::uint64_t mirror_tables = 0;        // mirror tables dropped
};

// Whether a table of that name exists. Throws SqliteError.
bool association_table_exists(sqlite::Connection& conn, std::string_view table);

// Drops every saved SQL view of the data table (names read from data_table_views first).
void drop_data_table_views(sqlite::Connection& conn, std::string_view data_table_id);

// The data table a structured recognition result refers to: the "data_table_resource_id" text of
// a JSON object whose "type" is "data_table_extraction". Nothing for anything else, also for text
// that is not JSON.
std::optional<std::string> structured_result_table_id(std::string_view structured_data);

// Clears the structured data (and the full-text structured_text) of every recognition result that
// refers to one of `table_ids`; answers the number of results cleared.
std::uint64_t clear_structured_results_for_tables(sqlite::Connection& conn,
                                                  const std::set<std::string>& table_ids);

// The data tables referred to by `structured_data_texts` that have no resource row.
std::set<std::string> collect_missing_structured_table_ids(
    sqlite::Connection& conn, const std::vector<std::string>& structured_data_texts);

// Resources removed for good (deleted or purged, data tables, source files and folders alike),
// called before their rows go: their source records become 'lost', their commit journals,
// confirmation requests, extraction runs, file rows, field mappings, folder bindings, saved views
// (the database views dropped too), sync meta and header/footer rows are deleted, their mirror
// tables dropped, and the structured results naming them cleared. Answers the backup paths of the
// deleted journals, which the caller deletes after its commit. Nothing for an empty list. The first
// failing statement ends the purge (SqliteError); the caller's transaction decides.
AssociationCleanupReport purge_data_table_associations(sqlite::Connection& conn,
                                                       const std::vector<std::string>& ids);

// The commit journals with a workbook backup that name `resource_id` as data table or source
// file. Throws SqliteError.
std::vector<std::string> collect_commit_backup_journal_ids(sqlite::Connection& conn,
                                                           std::string_view resource_id);

// Resources moved into the recycle bin: their source records that are not 'lost' become
// 'recoverable', and their queued or running auto-extraction tasks are cancelled. Nothing for an
// empty list. Throws SqliteError at the first failing statement.
void mark_data_table_sources_recoverable(sqlite::Connection& conn,
                                         const std::vector<std::string>& ids);

// Resources restored from the recycle bin: their 'recoverable' source records become 'active'
// again; cancelled tasks stay cancelled. Nothing for an empty list. Throws SqliteError.
void reactivate_data_table_sources(sqlite::Connection& conn, const std::vector<std::string>& ids);

// The one-time sweep: deletes association rows whose resources no longer exist, drops the saved
// views and mirror tables that belonged to them, and clears structured results naming missing data
// tables. backup_journal_ids stays empty. The first failing statement ends the sweep (SqliteError).
AssociationCleanupReport cleanup_orphan_data_table_associations(sqlite::Connection& conn);

}  // namespace tallow::mutations
