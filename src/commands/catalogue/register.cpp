/*
 * Ties catalogue command names to the queries that answer them. For most commands a call's
 * arguments are decoded, over_db locks DbState, and the query runs on the held connection with
 * those arguments in the order listed. Search and filter are registered without over_db because
 * they need DbState itself, not just its connection. The commands are registered as synchronous
 * ones and share that single DbState and its lock.
 */
#include "commands/catalogue/register.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/catalogue/filter_command.h"
#include "db/state.h"
#include "queries/children.h"
#include "queries/etl.h"
#include "queries/overview.h"
#include "queries/placement.h"
#include "queries/recycle.h"
#include "queries/search.h"
#include "queries/stats.h"
#include "queries/summary.h"
#include "queries/trees.h"

namespace tallow::commands::catalogue {

namespace {

using app::arg;
using app::state;
using Text = std::string;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

// A command body that runs `query` on the held connection: DbState is locked for the whole query
// (a poisoned lock answers `prefix` and its text) and released before the reply is written.
template <class Query>
auto over_db(Query query, std::string_view prefix = db::kDbLockPoisoned) {
  // The closure keeps only a view of the prefix, so the text must outlive the registered command;
  // pass a constant, not a temporary string. The plain auto return type gives the result back by
  // value, so a query that returned a reference would have its result copied while the lock is
  // still held.
  return [query, prefix](db::DbState& db, auto&&... args) {
    db::DbState::Guard guard = db::lock_db(db, prefix);
    // The connection comes first and the call's arguments follow unchanged, so get_resource_node
    // ends up as load_live_resource_node(connection, workspaceId, resourceId).
    return query(*guard, std::forward<decltype(args)>(args)...);
  };
}

// Goes first in each registration, since the wrapped bodies and filter_resources_command take
// DbState as their first parameter.
auto db_state() { return state<db::DbState>("state"); }

}  // namespace

void register_catalogue_commands(app::CommandRegistry& r) {
  using sqlite::Connection;
  // Selects the other lock error prefix. The etl_ commands and list_placement_corrections pass it;
  // leaving it out would change the error text their callers get.
  const std::string_view etl = db::kDbLock;

  r.add_sync("list_workspaces", over_db(&queries::list_workspace_trees_json), db_state());
  r.add_sync("list_template_libraries", over_db(&queries::list_template_library_trees), db_state());
  r.add_sync("list_deleted_resources", over_db(&queries::list_deleted_resource_nodes), db_state(),
             arg<Text>("workspaceId"));
  r.add_sync("get_resource_node", over_db(&queries::load_live_resource_node), db_state(),
             arg<Text>("workspaceId"), arg<Text>("resourceId"));
  r.add_sync("list_resource_children", over_db(&queries::list_workspace_children_page), db_state(),
             arg<Text>("workspaceId"), arg<OptText>("parentId"), arg<OptText>("cursor"),
             arg<OptInt>("limit"), arg<OptText>("searchQuery"));
  // Unlike list_resource_children, the limit is required and there is no cursor to continue from.
  r.add_sync("list_resource_subtree", over_db(&queries::list_workspace_subtree), db_state(),
             arg<Text>("workspaceId"), arg<OptText>("parentId"), arg<std::int64_t>("limit"));
  // The path arrives already split into names, so no separator is parsed here.
  r.add_sync("resolve_resource_path", over_db(&queries::resolve_workspace_path_nodes), db_state(),
             arg<Text>("workspaceId"), arg<OptText>("parentId"),
             arg<std::vector<std::string>>("names"));
  // Written out because the query also needs the catalogue generation, which over_db does not pass
  // on.
  r.add_sync("search_resource_nodes",
             [](db::DbState& db, const Text& ws, const Text& q, const OptText& cursor,
                const OptInt& limit, const std::optional<bool>& folders_only) {
               // Taken before the generation is read, so no catalogue write can come between that
               // number and the rows the search reads.
               db::DbState::Guard guard = db::lock_db(db);
               // A missing foldersOnly counts as false, so the search then covers more than
               // folders.
               return queries::search_workspace_resources(*guard, ws, q, cursor, limit,
                                                          folders_only.value_or(false),
                                                          db.catalog_generation());
             },
             db_state(), arg<Text>("workspaceId"), arg<Text>("query"), arg<OptText>("cursor"),
             arg<OptInt>("limit"), arg<std::optional<bool>>("foldersOnly"));
  // Takes the lock itself, and only after the cool-down and cache checks, so a refusal or a stored
  // page does not wait for a query that is holding the connection.
  r.add_sync("filter_resources_command", &filter_resources_command, db_state(),
             arg<queries::FilterRequest>("request"));
  r.add_sync("aggregate_resource_stats",
             over_db([](Connection& c, const Text& ws, const Text& group_by,
                        const std::optional<queries::ResourceStatsFilter>& filter) {
               // A call without a filter gets a default-built one, so the query does not have to
               // deal with a missing filter.
               return queries::query_resource_stats(
                   c, ws, group_by, filter.value_or(queries::ResourceStatsFilter{}));
             }),
             db_state(), arg<Text>("workspaceId"), arg<Text>("groupBy"),
             arg<std::optional<queries::ResourceStatsFilter>>("filter"));
  r.add_sync("query_folder_overview", over_db(&queries::build_folder_overview), db_state(),
             arg<Text>("workspaceId"), arg<Text>("folderPath"), arg<OptInt>("limit"));
  r.add_sync("list_placement_corrections", over_db(&queries::load_placement_corrections, etl),
             db_state(), arg<Text>("workspaceId"), arg<std::int64_t>("limit"));
  r.add_sync("list_recognition_results", over_db([](Connection& c, const Text& ws) {
               // The kind is fixed here and the caller cannot choose it; the lambda exists to
               // supply this third argument.
               return queries::list_latest_summaries_of_kind(c, ws, "ocr-raw");
             }),
             db_state(), arg<Text>("workspaceId"));

  r.add_sync("etl_list_templates", over_db(&queries::list_extraction_templates, etl), db_state(),
             arg<Text>("workspaceId"));
  // Runs the same query as etl_list_templates, with the library id in the place of the workspace
  // id, so a change to that query affects both commands.
  r.add_sync("etl_list_templates_by_library", over_db(&queries::list_extraction_templates, etl),
             db_state(), arg<Text>("libraryId"));
  r.add_sync("etl_list_templates_by_type",
             over_db(&queries::list_extraction_templates_by_type, etl), db_state(),
             arg<Text>("workspaceId"), arg<Text>("templateType"));
  // Takes no workspace id, so the type is the only thing the caller can narrow by.
  r.add_sync("etl_list_all_templates_by_type",
             over_db(&queries::list_all_extraction_templates_by_type, etl), db_state(),
             arg<Text>("templateType"));
  r.add_sync("etl_get_template_by_id", over_db(&queries::get_extraction_template_by_id, etl),
             db_state(), arg<Text>("templateId"));
  // A name is looked up together with a workspace id, whereas the lookup by id above needs nothing
  // else.
  r.add_sync("etl_get_template_by_name", over_db(&queries::get_extraction_template_by_name, etl),
             db_state(), arg<Text>("workspaceId"), arg<Text>("name"));
  r.add_sync("etl_list_extractions_by_resource",
             over_db(&queries::list_extractions_by_resource, etl), db_state(),
             arg<Text>("resourceId"));
  r.add_sync("etl_list_extractions_by_template",
             over_db(&queries::list_extractions_by_template, etl), db_state(),
             arg<Text>("templateId"), arg<OptInt>("limit"));
  // Takes no limit, unlike the list command above it.
  r.add_sync("etl_count_extractions_by_template",
             over_db(&queries::count_extractions_by_template, etl), db_state(),
             arg<Text>("templateId"));
}

}  // namespace tallow::commands::catalogue
