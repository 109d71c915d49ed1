// Every catalogue writer advances DbState's write generation, so cached query answers never
// outlive a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/fs.h"
#include "db/connection.h"
#include "db/state.h"
#include "legacy_import/legacy_import.h"
#include "mutations/create_resource.h"
#include "mutations/etl.h"
#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "seed/seed.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

namespace fs = std::filesystem;

// Runs a list of catalogue writers one after another on a single DbState and checks that its
// generation is higher after each. The writers are lambdas that share the database and three id
// strings captured by reference, so their order matters: the workspace id feeds the resource and
// the template, and both of those feed the extraction. The loop holds the state's lock around each
// write and both readings.
TEST(CatalogueGeneration, EveryWriterAdvancesIt) {
  base::TempDir tmp = base::TempDir::create("generation-test-");
  const fs::path profile = tmp.path() / "user-1";
  db::DbState state(db::open_in_memory_database());
  std::string workspace;
  std::string resource;
  std::string template_id;

  // The import is pointed at a copy, so whatever it does to its source folder leaves the fixture
  // tree alone.
  const fs::path legacy = tmp.path() / "legacy";
  fs::copy(tallow::testing::fixtures_dir() / "migration" / "basic", legacy,
           fs::copy_options::recursive);

  const std::vector<std::pair<std::string, std::function<void(sqlite::Connection&)>>> writers = {
      {"create_workspace_record",
       [&](sqlite::Connection& c) {
         workspace =
             mutations::create_workspace_record(c, profile, {"W", "personal", {}, {}, {}}).id;
       }},
      {"create_template_library_record",
       [&](sqlite::Connection& c) {
         mutations::create_template_library_record(c, profile, {"L", {}, {}, {}});
       }},
      {"insert_resource_node",
       [&](sqlite::Connection& c) {
         resource =
             mutations::insert_resource_node(c, profile, {workspace, {}, "a.txt", "file", {}, {}})
                 .id;
       }},
      {"upsert_extraction_template",
       [&](sqlite::Connection& c) {
         mutations::UpsertTemplateParams p;
         p.workspace_id = workspace;
         p.name = "T";
         p.schema_json = "{}";
         template_id = mutations::upsert_extraction_template(c, p).id;
       }},
      {"put_generic_extraction",
       [&](sqlite::Connection& c) {
         mutations::PutExtractionParams p;
         p.resource_id = resource;
         p.template_id = template_id;
         p.fields_json = "{}";
         mutations::put_generic_extraction(c, p);
       }},
      {"delete_extraction_template",
       [&](sqlite::Connection& c) { mutations::delete_extraction_template(c, template_id); }},
      {"seed_default_workspace",
       [&](sqlite::Connection& c) {
         // Clears what the earlier writers made, so that the seeding has something to do and
         // returns true.
         c.execute("DELETE FROM resources");
         c.execute("DELETE FROM workspaces");
         // Read after the deletes, which may advance the generation themselves; the loop's own
         // check could then pass without the seeding adding anything.
         const std::uint64_t before = state.catalog_generation();
         // A failed ASSERT leaves just this lambda, so the loop goes on to the remaining writers.
         ASSERT_TRUE(seed::seed_default_workspace(c, profile));
         ASSERT_GT(state.catalog_generation(), before);
       }},
      {"seed_default_template_library",
       [&](sqlite::Connection& c) {
         c.execute("DELETE FROM template_libraries");
         const std::uint64_t before = state.catalog_generation();
         ASSERT_TRUE(seed::seed_default_template_library(c, profile));
         ASSERT_GT(state.catalog_generation(), before);
       }},
      {"import_legacy_workspaces",
       [&](sqlite::Connection& c) {
         legacy_import::import_legacy_workspaces(c, legacy / "state.json", profile);
       }},
  };
  for (const auto& [name, write] : writers) {
    SCOPED_TRACE(name);
    // Held until the end of this pass and released before the next one locks again.
    auto guard = state.lock();
    const std::uint64_t before = state.catalog_generation();
    write(*guard);
    // Greater, not exactly one more: a writer may advance the generation several times.
    EXPECT_GT(state.catalog_generation(), before);
  }
}

}  // namespace
}  // namespace tallow
