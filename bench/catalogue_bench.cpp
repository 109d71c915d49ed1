// The catalogue's read commands over a generated catalogue of 100,000 resources in 1,000 folders
// (10 top-level folders of 99 sub-folders each; one sub-folder holds 1,000 files, the others about
// 99), in a profile database on disk. Targets: a page of 200 children under 3 ms, a three-character
// search at most 1.5 times the bare index count of the same term (BM_SearchIndexOnlyCount), the
// filter command under 20 ms, the workspace listing with its whole tree (JSON included) under
// 300 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "commands/catalogue/filter_command.h"
#include "commands/catalogue/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "json/codec.h"
#include "mutations/workspace.h"
#include "queries/children.h"
#include "queries/filter_records.h"
#include "queries/resource_rows.h"
#include "queries/search.h"
#include "queries/trees.h"
#include "sqlite/sqlite.h"

namespace {

using namespace tallow;

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 99;
constexpr int kResources = 100'000;
constexpr int kBigFolderFiles = 1'000;

const char* const kWords[] = {"季度报告", "合同",    "发票",   "会议纪要", "quarterly", "invoice",
                              "contract", "minutes", "budget", "预算",     "规划",      "summary"};
const char* const kExtensions[] = {".pdf", ".docx", ".xlsx", ".md", ".txt", ".png"};

struct Catalogue {
  base::TempDir tmp = base::TempDir::create("catalogue-bench-");
  db::DbState db{db::open_profile_database(tmp.path())};
  std::string workspace = "workspace-bench";
  std::string big_folder;

  Catalogue() {
    auto conn = db.lock();
    sqlite::Transaction tx(*conn);
    conn->execute(
        "INSERT INTO workspaces (id, name, type, icon, description, section, manifest_path, "
        "created_at, updated_at) VALUES (?1, 'Bench', 'personal', 'folder', '', 'workspaces', "
        "'.velko/workspace.json', 't', 't')",
        workspace);
    sqlite::Statement insert = conn->prepare(
        "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
        "size_bytes, rel_path, has_children, child_count, ai_state, ai_created_by, "
        "security_state, sensitivity, created_at, updated_at, manifest_path, manifest_version, "
        "doc_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULLIF(?7, -1), ?8, ?9, ?10, 'none', 'user', "
        "'plain', "
        "'internal', ?11, ?11, ?12, 1, ?13)");
    sqlite::Statement fts = conn->prepare(
        "INSERT INTO resources_fts (rowid, resource_id, name, rel_path, tags, description, "
        "summary, structured_text) VALUES (last_insert_rowid(), ?1, ?2, ?3, '', '', '', '')");
    std::vector<std::pair<std::string, std::string>> subfolders;  // id, path
    int made = 0;
    auto add = [&](const std::string& id, const std::optional<std::string>& parent,
                   const std::string& kind, const std::string& name, const std::string& path,
                   int children) {
      // -1 stands for a folder's missing size: GCC 12 takes an optional integer here for
      // possibly uninitialised.
      const std::int64_t size = kind == "file" ? 1000 + made * 7 % 900'000 : -1;
      const std::string stamp = "2026-0" + std::to_string(1 + made % 9) + "-01T00:00:00+00:00";
      insert.execute(id, workspace, parent, kind, kind == "folder" ? "folder" : "document", name,
                     size, path, children > 0 ? 1 : 0, children, stamp,
                     ".velko/manifests/resources/" + id + ".json",
                     made % 5 == 0 ? std::optional<std::string>("contract") : std::nullopt);
      fts.execute(id, name, path);
      ++made;
    };
    for (int t = 0; t < kTopFolders; ++t) {
      const std::string top = "top-" + std::to_string(t);
      add(top, std::nullopt, "folder", "项目 " + std::to_string(t), "项目 " + std::to_string(t),
          kSubFolders);
      for (int s = 0; s < kSubFolders; ++s) {
        const std::string id = top + "-sub-" + std::to_string(s);
        const std::string name = std::string(kWords[s % 12]) + " " + std::to_string(s);
        const std::string path = "项目 " + std::to_string(t) + "/" + name;
        subfolders.emplace_back(id, path);
        add(id, top, "folder", name, path, 0);
      }
    }
    big_folder = subfolders.front().first;
    const int files = kResources - made;
    for (int i = 0; i < files; ++i) {
      const auto& [parent, parent_path] =
          i < kBigFolderFiles ? subfolders.front()
                              : subfolders[1 + (i - kBigFolderFiles) % (subfolders.size() - 1)];
      const std::string name =
          std::string(kWords[i % 12]) + "-" + std::to_string(i) + kExtensions[i % 6];
      add("file-" + std::to_string(i), parent, "file", name, parent_path + "/" + name, 0);
    }
    conn->execute(
        "UPDATE resources SET child_count = (SELECT COUNT(*) FROM resources c WHERE c.parent_id = "
        "resources.id), has_children = 1 WHERE kind = 'folder'");
    tx.commit();
    conn->execute_batch("ANALYZE; PRAGMA optimize;");
  }
};

Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

void BM_ListResourceChildrenPageOf200(benchmark::State& state) {
  Catalogue& c = catalogue();
  std::int64_t page = 0;
  for (auto _ : state) {
    auto conn = c.db.lock();
    auto reply = queries::list_workspace_children_page(
        *conn, c.workspace, c.big_folder, std::to_string(page++ % 5 * 200), 200, std::nullopt);
    benchmark::DoNotOptimize(json::to_text(reply));
  }
}
BENCHMARK(BM_ListResourceChildrenPageOf200)->Unit(benchmark::kMillisecond);

void BM_SearchThreeCharacters(benchmark::State& state) {
  Catalogue& c = catalogue();
  const char* const queries[] = {"会议纪", "inv", "预算-", "sum"};
  std::size_t i = 0;
  for (auto _ : state) {
    auto conn = c.db.lock();
    auto reply = queries::search_workspace_resources(*conn, c.workspace, queries[i++ % 4],
                                                     std::nullopt, std::nullopt, false,
                                                     c.db.catalog_generation());
    benchmark::DoNotOptimize(json::to_text(reply));
  }
}
BENCHMARK(BM_SearchThreeCharacters)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The search of each query alone beside the bare index count of its term, since their matches
// differ in number and in where their names come in the name order ("预算-" only near its end).
// As the command runs it: searches with no catalogue write between them page by the workspace's
// kept name order.
constexpr const char* kSearchQueries[] = {"会议纪", "inv", "预算-", "sum"};
void search_each_query(benchmark::State& state, bool write_between) {
  Catalogue& c = catalogue();
  const char* query = kSearchQueries[state.range(0)];
  state.SetLabel(query);
  for (auto _ : state) {
    if (write_between) {
      state.PauseTiming();
      c.db.lock()->execute("UPDATE workspaces SET updated_at = updated_at WHERE id = ?1",
                           c.workspace);
      state.ResumeTiming();
    }
    auto conn = c.db.lock();
    auto reply = queries::search_workspace_resources(*conn, c.workspace, query, std::nullopt,
                                                     std::nullopt, false,
                                                     c.db.catalog_generation());
    benchmark::DoNotOptimize(json::to_text(reply));
  }
}
void BM_SearchEachQuery(benchmark::State& state) { search_each_query(state, false); }
// The first search after a catalogue write: the name order is not kept yet, so the page comes
// from the name index's ends or the matches' names.
void BM_SearchEachQueryAfterAWrite(benchmark::State& state) { search_each_query(state, true); }
void BM_SearchEachQueryIndexOnlyCount(benchmark::State& state) {
  Catalogue& c = catalogue();
  const std::string match = queries::fts_query_of(kSearchQueries[state.range(0)]);
  state.SetLabel(kSearchQueries[state.range(0)]);
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(
        conn->prepare_cached("SELECT COUNT(*) FROM resources_fts WHERE resources_fts MATCH ?1")
            .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, match));
  }
}
BENCHMARK(BM_SearchEachQuery)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEachQueryAfterAWrite)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEachQueryIndexOnlyCount)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// The search's statements one by one, each row's columns only stepped over: the probe as it
// would scan every match (it stops at the first strong score), the pass over the matches that
// gives the total and the order, and the index alone.
void search_statement(benchmark::State& state, const std::string& sql) {
  Catalogue& c = catalogue();
  const char* const queries[] = {"\"会议纪\"", "\"inv\"", "\"预算-\"", "\"sum\""};
  std::size_t i = 0;
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(
        conn->prepare_cached(sql)
            .query_map([](sqlite::Statement&) { return 0; }, queries[i++ % 4], c.workspace)
            .size());
  }
}
void BM_SearchProbeOverAllMatches(benchmark::State& state) {
  search_statement(state, "SELECT bm25(resources_fts) FROM " +
                              std::string(queries::kFullTextMatchFrom) +
                              " WHERE resources_fts MATCH ?1 AND r.workspace_id = ?2 AND "
                              "r.deleted_at IS NULL");
}
void BM_SearchMatchPass(benchmark::State& state) {
  search_statement(state, "SELECT r.rowid, r.name FROM " +
                              std::string(queries::kFullTextMatchFrom) +
                              " WHERE resources_fts MATCH ?1 AND r.workspace_id = ?2 AND "
                              "r.deleted_at IS NULL");
}
void BM_SearchIndexOnly(benchmark::State& state) {
  search_statement(
      state, "SELECT rowid FROM resources_fts WHERE resources_fts MATCH ?1 AND ?2 IS NOT NULL");
}
// The bare index count of the same terms: a search of three characters is measured against it.
void BM_SearchIndexOnlyCount(benchmark::State& state) {
  search_statement(state,
                   "SELECT COUNT(*) FROM resources_fts WHERE resources_fts MATCH ?1 AND ?2 IS NOT "
                   "NULL");
}
BENCHMARK(BM_SearchProbeOverAllMatches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchMatchPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchIndexOnlyCount)->Unit(benchmark::kMillisecond);

// Every request runs the query: between iterations, untimed, a catalogue write empties the
// command's result cache (its entries are keyed by the write generation, which the write must
// advance, or the figure would be the cache's). The cursor moves over the first pages.
void filter_bench(benchmark::State& state, queries::FilterTemplate t, const char* query) {
  Catalogue& c = catalogue();
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::uint64_t before = c.db.catalog_generation();
    c.db.lock()->execute("UPDATE workspaces SET updated_at = updated_at WHERE id = ?1",
                         c.workspace);
    if (c.db.catalog_generation() == before) {
      state.SkipWithError("the write left the filter's result cache in place");
      return;
    }
    state.ResumeTiming();
    queries::FilterRequest r;
    r.workspace_id = c.workspace;
    r.template_ = t;
    r.doc_type = "contract";
    if (query) r.query = query;
    r.cursor = std::to_string(n++ % 200);
    benchmark::DoNotOptimize(json::to_text(commands::catalogue::filter_resources_command(c.db, r)));
  }
}
void BM_FilterCommandByType(benchmark::State& state) {
  filter_bench(state, queries::FilterTemplate::ByType, nullptr);
}
void BM_FilterCommandFullText(benchmark::State& state) {
  filter_bench(state, queries::FilterTemplate::FullText, "quarterly");
}
void BM_FilterCommandByParty(benchmark::State& state) {
  filter_bench(state, queries::FilterTemplate::ByParty, "会议纪要");
}
BENCHMARK(BM_FilterCommandByType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterCommandFullText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterCommandByParty)->Unit(benchmark::kMillisecond);

// What the command answers: the JSON text written straight from the rows.
void BM_ListWorkspacesWholeTree(benchmark::State& state) {
  Catalogue& c = catalogue();
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(queries::list_workspace_trees_json(*conn).text.size());
  }
}
BENCHMARK(BM_ListWorkspacesWholeTree)->Unit(benchmark::kMillisecond)->Iterations(10);

// The command as the dispatcher runs it: arguments fetched, the body run and its reply text handed
// over.
void BM_ListWorkspacesCommand(benchmark::State& state) {
  Catalogue& c = catalogue();
  app::App app({.async_threads = 1});
  app.state().manage(std::shared_ptr<db::DbState>(&c.db, [](db::DbState*) {}));
  commands::catalogue::register_catalogue_commands(app.commands());
  const app::Command* command = app.commands().find("list_workspaces");
  app::InvokeRequest request;
  request.command = command->name;
  for (auto _ : state) {
    std::optional<std::string> reply = command->run(app::CommandCall{app, request, command->name});
    benchmark::DoNotOptimize(reply->size());
  }
}
BENCHMARK(BM_ListWorkspacesCommand)->Unit(benchmark::kMillisecond)->Iterations(10);

// The same text through the trees of nodes and the record encoder (what mutations read).
void BM_ListWorkspacesNodeTreesEncoded(benchmark::State& state) {
  Catalogue& c = catalogue();
  for (auto _ : state) {
    std::vector<queries::WorkspaceRecord> trees;
    {
      auto conn = c.db.lock();
      trees = queries::load_workspace_trees(*conn);
    }
    benchmark::DoNotOptimize(json::to_text(trees));
  }
}
BENCHMARK(BM_ListWorkspacesNodeTreesEncoded)->Unit(benchmark::kMillisecond)->Iterations(10);

// Where the listing's time goes: the resource statement alone (rows stepped over), the rows read
// into records and assembled (no JSON).
void BM_ListWorkspacesStatementOnly(benchmark::State& state) {
  Catalogue& c = catalogue();
  const std::string sql = "SELECT " + std::string(queries::kNodeColumns) +
                          ", r.rowid FROM resources r" + std::string(queries::kNodeJoins) +
                          " WHERE r.deleted_at IS NULL";
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(
        conn->prepare_cached(sql).query_map([](sqlite::Statement&) { return 0; }).size());
  }
}
void BM_ListWorkspacesWithoutJson(benchmark::State& state) {
  Catalogue& c = catalogue();
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(queries::load_workspace_trees(*conn));
  }
}
BENCHMARK(BM_ListWorkspacesStatementOnly)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ListWorkspacesWithoutJson)->Unit(benchmark::kMillisecond)->Iterations(10);

// A workspace's rename answers the workspace with its tree: the 100,000 resources' own workspace,
// and an empty one beside it (the case whose answer once built every workspace's tree).
void update_workspace_bench(benchmark::State& state, bool big) {
  Catalogue& c = catalogue();
  static const std::string empty = [&] {
    auto conn = c.db.lock();
    return mutations::create_workspace_record(*conn, c.tmp.path(), {"Empty", "personal", {}, {}, {}})
        .id;
  }();
  const std::string& id = big ? c.workspace : empty;
  int n = 0;
  for (auto _ : state) {
    auto conn = c.db.lock();
    benchmark::DoNotOptimize(
        mutations::update_workspace_record(*conn, c.tmp.path(),
                                           {id, "Renamed " + std::to_string(++n), {}, {}, {}})
            .children.size());
  }
}
void BM_UpdateWorkspaceBesideTheBigOne(benchmark::State& state) {
  update_workspace_bench(state, false);
}
void BM_UpdateWorkspaceOfTheWholeTree(benchmark::State& state) {
  update_workspace_bench(state, true);
}
BENCHMARK(BM_UpdateWorkspaceBesideTheBigOne)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_UpdateWorkspaceOfTheWholeTree)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
