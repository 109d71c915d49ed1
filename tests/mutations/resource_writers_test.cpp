// Creating, renaming, moving and deep-copying resources: what each writes, and the exact error of
// every bad request, which changes nothing.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "base/time.h"
#include "mutations/blob_files.h"
#include "mutations/create_resource.h"
#include "mutations/deep_copy.h"
#include "mutations/move_resource.h"
#include "mutations/recycle.h"
#include "mutations/update_resource.h"
#include "queries/search.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

using ::testing::HasSubstr;

// Runs the writers that create, rename, move and deep-copy resources on a small catalogue and
// checks rows, full-text rows and stored files afterwards. The members build that tree in
// declaration order, since each id is needed by the lines below it, and gtest makes a new fixture
// object for each test. The helpers pass the shared connection and profile to one writer each, and
// the tests compare what comes back and what was stored with literal values. Where
// expect_invariants runs between steps, its label tells which step broke the catalogue. DocsAB
// stands beside Docs because its path starts with the same letters.
struct ResourceWritersTest : WriterTest {
  std::string ws = build.workspace("W");
  std::string other = build.workspace("Other");
  std::string docs = build.folder(ws, std::nullopt, "Docs");
  std::string sub = build.folder(ws, docs, "Sub");
  std::string docs_ab = build.folder(ws, std::nullopt, "DocsAB");
  std::string a_txt = import_file(ws, docs, "a.txt", "alpha");
  std::string b_txt = import_file(ws, sub, "b.txt", "beta");

  // The root is fixed to ws, so cases about another root call insert_resource_node themselves.
  queries::ResourceNode create(std::optional<std::string> parent, std::string name,
                               std::string type = "file") {
    return insert_resource_node(
        conn, profile,
        {ws, std::move(parent), std::move(name), std::move(type), std::nullopt, std::nullopt});
  }
  // A nullopt leaves the stored value alone, while an empty string is a value to be stored. The
  // root is fixed to ws here too, so this helper fits only while the resource lies in ws; the
  // full-text test calls the writer directly once its file is in the other root.
  queries::ResourceNode update(const std::string& id, std::optional<std::string> name,
                               std::optional<std::vector<std::string>> tags = std::nullopt,
                               std::optional<std::string> description = std::nullopt) {
    return update_resource_node(
        conn, profile,
        {ws, id, std::move(name), std::nullopt, std::move(tags), std::move(description)});
  }
  // No source root is passed: the id alone tells what moves, and root and parent tell where it
  // goes. A parent of nullopt means the top of the root.
  queries::ResourceNode move(const std::string& id, const std::string& root,
                             std::optional<std::string> parent) {
    return move_resource_subtree(conn, profile, {id, root, std::move(parent)});
  }
  // Without a name the copy is named after its source, with a numbered suffix if that name is
  // taken in the target folder.
  queries::ResourceNode copy(const std::string& id, const std::string& root,
                             std::optional<std::string> parent,
                             std::optional<std::string> name = std::nullopt) {
    return deep_copy_resource_subtree(conn, profile,
                                      {id, root, std::move(parent), std::move(name)});
  }
};

// Each call runs between two snapshots of the catalogue, so a writer that stores something before
// it refuses is caught even when its error text is right. The cases can share one fixture because
// none of them may change it.
TEST_F(ResourceWritersTest, BadRequestsGetTheirErrorAndChangeNothing) {
  expect_invariants("fixture");
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  // Creating, renaming and copying must all answer with this same text, so it is written once.
  const std::string bad_name = "validation: name must not contain '/', '\\' or control characters";
  // The lambdas capture by reference and run only in the loop below, after the second b.txt has
  // been imported. The blank name holds a space, a tab and U+3000, so the wide space counts as
  // blank too. In "a\x01z" the letter after the escape must not be a hex digit, or it would be
  // read as part of the escape.
  const Case cases[] = {
      {"blank name", [&] { create(std::nullopt, " \t\u3000"); },
       "validation: name must not be empty"},
      {"slash", [&] { create(std::nullopt, "a/b"); }, bad_name},
      {"backslash", [&] { create(docs, "a\\b"); }, bad_name},
      {"control character", [&] { create(docs, "a\x01z"); }, bad_name},
      {"dot", [&] { create(docs, "."); }, "validation: name must not be '.' or '..'"},
      {"dot dot", [&] { create(docs, ".."); }, "validation: name must not be '.' or '..'"},
      {"unknown kind", [&] { create(docs, "x", "File"); },
       "validation: kind must be 'folder' or 'file', got 'File'"},
      {"unknown root",
       [&] {
         insert_resource_node(conn, profile, {"nope", {}, "x", "file", {}, {}});
       },
       "workspace not found: nope"},
      {"parent in another root",
       [&] {
         // The folder docs exists, but in ws. Under the other root it must count as not found,
         // with its id in the message.
         insert_resource_node(conn, profile, {other, docs, "x", "file", {}, {}});
       },
       "parent resource not found: " + docs},
      {"parent is a file", [&] { create(a_txt, "x"); }, "parent must be a folder, got kind=file"},
      {"duplicate name on create", [&] { create(docs, "a.txt"); },
       "validation: 'a.txt' already exists in this folder"},
      {"duplicate name on rename", [&] { update(docs, "DocsAB"); },
       "validation: 'DocsAB' already exists in this folder"},
      {"rename to a bad name", [&] { update(a_txt, "x/y"); }, bad_name},
      {"rename of an unknown id", [&] { update("nope", "x"); }, "parent resource not found: nope"},
      {"move of an unknown id", [&] { move("nope", ws, std::nullopt); },
       "parent resource not found: nope"},
      {"move into an unknown root", [&] { move(a_txt, "nope", std::nullopt); },
       "workspace not found: nope"},
      {"move into itself", [&] { move(docs, ws, docs); },
       "validation: cannot move a node into itself"},
      {"move a file into itself", [&] { move(a_txt, ws, a_txt); },
       "validation: cannot move a node into itself"},
      {"move into a descendant", [&] { move(docs, ws, sub); },
       "validation: cannot move a folder into its own descendant"},
      {"move below a file", [&] { move(b_txt, ws, a_txt); },
       "parent must be a folder, got kind=file"},
      {"move onto a taken name", [&] { move(b_txt, ws, docs); },
       "validation: 'b.txt' already exists in this folder"},
      {"copy into itself", [&] { copy(docs, ws, docs); },
       "validation: cannot copy a folder into itself"},
      {"copy into a descendant", [&] { copy(docs, ws, sub); },
       "validation: cannot copy a folder into its own descendant"},
      {"copy of an unknown id", [&] { copy("nope", ws, std::nullopt); },
       "parent resource not found: nope"},
      {"copy under a bad name", [&] { copy(a_txt, ws, std::nullopt, "../x"); }, bad_name},
  };
  // A name taken by a live sibling; the clash check must not see recycled ones.
  import_file(ws, docs, "b.txt", "other b");
  // Docs now has a b.txt of its own beside the one in Sub, which is allowed because names clash
  // only within one folder. Moving Sub's b.txt up into Docs would bring the two together, and the
  // "taken name" case relies on that.
  expect_invariants("fixture with b.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = catalogue_state();
    EXPECT_EQ(error_of(c.call), c.error);
    EXPECT_EQ(catalogue_state(), before);
  }
}

// A rename rewrites the path of everything below the folder: when Docs becomes Papers,
// Docs/Sub/b.txt must read Papers/Sub/b.txt, and the multibyte folder name in Sub must come
// through whole.
TEST_F(ResourceWritersTest, RenameCarriesTheSubtreeKeepsSummariesAndRenamesTheStoredFile) {
  // Time stands still unless the test moves it, so the later comparison of updated_at does not
  // depend on how fast the test runs.
  base::ManualClock clock{base::Timestamp{1700000000, 0}};
  base::ScopedClockOverride fixed{clock};
  const std::string deep = build.folder(ws, sub, "多字节 名");
  expect_invariants("fixture");
  // Written as their own writers will write them (the manifest is rewritten by the rename below).
  build.add_summary(b_txt, "file", "summary of b");
  // The rename has to change the path in this full-text row. The structured text is no part of the
  // request, so the writer must carry it over.
  conn.execute("UPDATE resources_fts SET structured_text = 'fields' WHERE resource_id = ?1", b_txt);

  const queries::ResourceNode renamed =
      update(docs, "Papers", std::vector<std::string>{"财务", "2024"});
  EXPECT_EQ(renamed.rel_path, "Papers");
  EXPECT_EQ(renamed.tags, (std::vector<std::string>{"财务", "2024"}));
  EXPECT_EQ(rel_path(b_txt), "Papers/Sub/b.txt");
  EXPECT_EQ(rel_path(deep), "Papers/Sub/多字节 名");
  // Tags are joined by a space, and the two empty texts leave the two bars at the end. In SQL a
  // NULL operand would turn the whole concatenation into NULL, so this also shows that the columns
  // hold empty strings.
  EXPECT_EQ(text("SELECT tags || '|' || summary || '|' || structured_text FROM resources_fts "
                 "WHERE resource_id = '" +
                 docs + "'"),
            "财务 2024||");
  EXPECT_EQ(text("SELECT rel_path || '|' || summary || '|' || structured_text FROM resources_fts "
                 "WHERE resource_id = '" +
                 b_txt + "'"),
            "Papers/Sub/b.txt|summary of b|fields");
  // A rename changes paths as a move does, but only a move is entered in path_history.
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_history"), 0);
  expect_invariants("folder renamed");

  // The new extension changes resource_kind, and the stored file takes the new name in the same
  // folder with its content unchanged.
  update(a_txt, "a.md");
  EXPECT_EQ(column(a_txt, "resource_kind"), "markdown");
  EXPECT_EQ(testing::read_file(blob(a_txt)), "alpha");
  EXPECT_FALSE(fs::exists(blob(a_txt).parent_path() / "a.txt"));
  expect_invariants("file renamed");

  // Only the description: the empty text is stored as such; nothing given changes nothing.
  update(a_txt, std::nullopt, std::nullopt, "");
  EXPECT_EQ(column(a_txt, "description"), "");
  const std::string stamp = column(a_txt, "updated_at");
  // One second passes before the empty update. With the clock standing still, a writer that
  // stamped the row again would store the same time and go unnoticed.
  clock.advance_nanos(1'000'000'000);
  update(a_txt, std::nullopt);
  EXPECT_EQ(column(a_txt, "updated_at"), stamp);
  expect_invariants("description set");
}

// The stored file is looked up by the resource's name. If the folder holds a single file under
// another name, that file must be the one meant and is renamed to the expected path, which is also
// returned.
TEST_F(ResourceWritersTest, StoredFileWithAnOutdatedNameIsRepaired) {
  const fs::path expected = blob(b_txt);
  fs::rename(expected, expected.parent_path() / "old.pdf");
  EXPECT_EQ(resolve_resource_blob_file(profile, ws, b_txt, "b.txt"), expected);
  EXPECT_EQ(testing::read_file(expected), "beta");
  // Two files in the folder: nothing is touched.
  testing::write_file(expected.parent_path() / "second", "2");
  // The folder now holds "first" and "second", and neither has the expected name. Nothing tells
  // which one belongs to the resource, so b.txt must not appear.
  fs::rename(expected, expected.parent_path() / "first");
  resolve_resource_blob_file(profile, ws, b_txt, "b.txt");
  EXPECT_FALSE(fs::exists(expected));
}

// Follows one folder through a move within its root, a move to another root, a move to where it
// already is, and a move back with recycled contents. The steps build on each other, so their
// order matters.
TEST_F(ResourceWritersTest, MovesWithinAndAcrossRootsCarryPathsFilesAndHistory) {
  expect_invariants("fixture");
  // Inner lies in DocsAB, not in Docs. If paths were matched by the bare text "Docs" instead of
  // whole path parts, the move below would turn DocsAB/Inner into DocsAB/DocsAB/Inner.
  const std::string docs_child = build.folder(ws, docs_ab, "Inner");
  expect_invariants("sibling with a shared prefix");

  move(docs, ws, docs_ab);
  EXPECT_EQ(rel_path(b_txt), "DocsAB/Docs/Sub/b.txt");
  EXPECT_EQ(rel_path(docs_child), "DocsAB/Inner");
  // Docs came from the top of the root, so its old parent is NULL; COALESCE turns that into "-"
  // because a NULL would blank the whole joined text.
  EXPECT_EQ(text("SELECT from_rel_path || '|' || to_rel_path || '|' || moved_by || '|' || "
                 "COALESCE(from_parent_id, '-') || '|' || to_parent_id FROM path_history"),
            "Docs|DocsAB/Docs|ai|-|" + docs_ab);
  expect_invariants("moved within the root");

  const fs::path old_blob = blob(b_txt);
  // The inode has to be read before the move, since the old folder is gone afterwards.
  struct stat stored {};
  ASSERT_EQ(::stat(old_blob.c_str(), &stored), 0);
  // What a move that never committed left where the file goes is replaced.
  const fs::path target_folder = profile / "workspaces" / other / ".velko" / "blobs" / b_txt;
  testing::write_file(target_folder / "b.txt", "stale");
  testing::write_file(target_folder / "left over", "x");
  move(docs, other, std::nullopt);
  EXPECT_FALSE(fs::exists(old_blob.parent_path()));
  EXPECT_EQ(testing::read_file(blob(b_txt)), "beta");
  EXPECT_FALSE(fs::exists(target_folder / "left over"));
  struct stat moved {};
  ASSERT_EQ(::stat(blob(b_txt).c_str(), &moved), 0);
  // An equal inode shows that the move made a link to the same file and did not copy its bytes.
  EXPECT_EQ(moved.st_ino, stored.st_ino) << "on one file system the stored file is linked";
  EXPECT_EQ(column(b_txt, "workspace_id"), other);
  // Two moves give two rows: the history has one entry for the folder that was moved and none for
  // Sub, a.txt and b.txt that went along.
  EXPECT_EQ(count("SELECT COUNT(*) FROM path_history"), 2);
  expect_invariants("moved into another root");

  // Where it already is: nothing written.
  const std::string before = catalogue_state();
  move(docs, other, std::nullopt);
  EXPECT_EQ(catalogue_state(), before);

  // A recycled folder moves with its subtree; a stored file already gone is no error.
  soft_delete_resource_subtrees(conn, [&] { return profile; }, other, {sub});
  fs::remove_all(blob(b_txt).parent_path());
  records.insert(b_txt);
  move(docs, ws, std::nullopt);
  EXPECT_EQ(column(sub, "workspace_id"), ws);
  expect_invariants("recycled contents moved back");
}

// A writer leaves a full-text row whose indexed texts stand unchanged as it is, and rewrites every
// other: after each step the row holds the resource's texts (its summary and structured text
// kept) and a search of the resource's root finds it by its name, no other root does.
TEST_F(ResourceWritersTest, FullTextRowsFollowMovesRenamesAndEditsAndSearchFindsThem) {
  build.add_summary(b_txt, "file", "summary of b");
  conn.execute("UPDATE resources_fts SET structured_text = 'fields' WHERE resource_id = ?1", b_txt);
  // Joins the texts of the row into one string. The last part is 1 when the full-text row has the
  // same rowid as the resource, so a row rewritten under a new rowid would show as 0.
  const auto fts_row = [&] {
    return text(
        "SELECT name || '|' || rel_path || '|' || tags || '|' || description || '|' || summary || "
        "'|' || structured_text || '|' || (rowid = (SELECT rowid FROM resources WHERE id = '" +
        b_txt + "')) FROM resources_fts WHERE resource_id = '" + b_txt + "'");
  };
  const auto found_in = [&](const std::string& root, const std::string& query) {
    std::vector<std::string> ids;
    for (const queries::ResourceSearchHit& hit :
         queries::search_workspace_resources(conn, root, query, std::nullopt, std::nullopt, false,
                                             std::nullopt)
             .items) {
      ids.push_back(hit.node.id);
    }
    return ids;
  };
  // Gives the file a description before the first step, so that the move has a text to carry and
  // the search a term to find.
  update(b_txt, std::nullopt, std::nullopt, "季度报告 notes");
  struct Step {
    const char* what;
    std::function<void()> run;
    std::string row;         // the full-text row after the step
    std::string root, name;  // where a search by name finds it
    std::string term, gone;  // a term that finds it there, and one that no longer does
  };
  // The first step keeps the path Docs/Sub/b.txt and changes only the root, so the search must
  // follow the resource to its new root though the indexed texts stand. The next two steps edit
  // one field each and must leave the other texts alone. The last two change the path, first to
  // DocsAB/b.txt and then to DocsAB/c.txt.
  const Step steps[] = {
      // The same paths in another root: the indexed texts do not change.
      {"moved to the top of another root", [&] { move(docs, other, std::nullopt); },
       "b.txt|Docs/Sub/b.txt||季度报告 notes|summary of b|fields|1", other, "b.txt", "季度报告",
       ""},
      {"description only",
       [&] {
         update_resource_node(
             conn, profile,
             {other, b_txt, std::nullopt, std::nullopt, std::nullopt, "年度计划 notes"});
       },
       "b.txt|Docs/Sub/b.txt||年度计划 notes|summary of b|fields|1", other, "b.txt", "年度计划",
       "季度报告"},
      {"tags only",
       [&] {
         update_resource_node(conn, profile,
                              {other, b_txt, std::nullopt, std::nullopt,
                               std::vector<std::string>{"财务部", "q3"}, std::nullopt});
       },
       "b.txt|Docs/Sub/b.txt|财务部 q3|年度计划 notes|summary of b|fields|1", other, "b.txt",
       "财务部", ""},
      {"moved back into a folder", [&] { move(b_txt, ws, docs_ab); },
       "b.txt|DocsAB/b.txt|财务部 q3|年度计划 notes|summary of b|fields|1", ws, "b.txt", "财务部",
       ""},
      {"renamed", [&] { update(b_txt, "c.txt"); },
       "c.txt|DocsAB/c.txt|财务部 q3|年度计划 notes|summary of b|fields|1", ws, "c.txt", "年度计划",
       "b.txt"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(count("SELECT COUNT(*) FROM resources_fts WHERE resource_id = '" + b_txt + "'"), 1);
    EXPECT_EQ(fts_row(), step.row);
    EXPECT_EQ(found_in(step.root, step.name), std::vector<std::string>{b_txt});
    // The name is also looked for in whichever of the two roots does not hold the file now, so a
    // hit left behind by a move fails the step.
    EXPECT_THAT(found_in(step.root == ws ? other : ws, step.name), ::testing::IsEmpty());
    EXPECT_EQ(found_in(step.root, step.term), std::vector<std::string>{b_txt});
    // An empty term means that the step removes none, so there is nothing to look for.
    if (!step.gone.empty()) {
      EXPECT_THAT(found_in(step.root, step.gone), ::testing::IsEmpty());
    }
    expect_invariants(step.what);
  }
  EXPECT_THAT(found_in(ws, "b.txt"), ::testing::IsEmpty());
}

// Copies pile up in Docs as the cases run, and each copy takes a name that the next one has to
// avoid.
TEST_F(ResourceWritersTest, DeepCopyPicksFreeNamesAndCopiesFilesAndDerivedRows) {
  build.set_recognition(a_txt, R"({"fields":[]})");
  // Gives a.txt a derived row beside its recognition result, so the copy can be checked for both.
  conn.execute(
      "INSERT INTO data_table_sync_meta (file_id, last_synced_at, row_count) VALUES "
      "(?1, 't', 3)",
      a_txt);
  expect_invariants("fixture");

  struct Case {
    std::string source;
    std::optional<std::string> target_name;
    const char* expected;
  };
  const std::string env = import_file(ws, docs, ".env", "E");
  const std::string plan = build.folder(ws, docs, "Plan.2024");
  expect_invariants("more fixture");
  // The number goes before the last dot, in folder names too: "Plan.2024" becomes "Plan (1).2024",
  // and ".env", which has nothing before its dot, becomes " (1).env". "  A.TXT  " is trimmed and
  // clashes with a.txt; numbers 1 and 2 are taken by the first two copies whatever the letter
  // case, so it gets 3. A free name such as "fresh.txt" is used as given.
  const Case cases[] = {
      {a_txt, std::nullopt, "a (1).txt"}, {a_txt, std::nullopt, "a (2).txt"},
      {a_txt, "  A.TXT  ", "A (3).TXT"},  // taken under another letter case
      {env, std::nullopt, " (1).env"},    {plan, std::nullopt, "Plan (1).2024"},
      {a_txt, "fresh.txt", "fresh.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    const queries::ResourceNode copied = copy(c.source, ws, docs, c.target_name);
    EXPECT_EQ(copied.name, c.expected);
    EXPECT_EQ(copied.rel_path, std::string("Docs/") + c.expected);
    expect_invariants(c.expected);
  }
  const std::string fresh = text("SELECT id FROM resources WHERE name = 'fresh.txt'");
  EXPECT_EQ(testing::read_file(blob(fresh)), "alpha");
  EXPECT_EQ(text("SELECT data_table_meta || '|' || created_at FROM "
                 "file_recognition_results WHERE file_id = '" +
                 fresh + "'"),
            R"({"fields":[]}|2024-01-01T00:00:00Z)");
  EXPECT_EQ(text("SELECT row_count FROM data_table_sync_meta WHERE file_id = '" + fresh + "'"),
            "3");

  // A recycled folder copies as a live draft tree, into another root, its counters recounted.
  soft_delete_resource_subtrees(conn, [&] { return profile; }, ws, {docs});
  const queries::ResourceNode tree = copy(docs, other, std::nullopt);
  // The other root was empty until now and Docs is the only tree recycled in ws, so the two counts
  // must agree: Docs, its ten children and the b.txt in Sub make 12 rows on each side.
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE workspace_id = '" + other +
                  "' AND deleted_at IS NULL AND lifecycle = 'draft'"),
            count("SELECT COUNT(*) FROM resources WHERE workspace_id = '" + ws +
                  "' AND deleted_at IS NOT NULL"));
  // Direct children only: Sub, a.txt, .env and Plan.2024, plus the six copies made above. The
  // b.txt inside Sub is not counted.
  EXPECT_EQ(tree.child_count, 10);
  expect_invariants("recycled tree copied");

  // A subtree holding a file without its stored file cannot be copied at all.
  record(ws, docs_ab, "empty.txt");
  EXPECT_THAT(error_of([&] { copy(docs_ab, other, std::nullopt); }),
              HasSubstr("validation: 源文件 blob 不存在,可能已被删除或从未成功导入: empty.txt"));
}

// The plain name and the numbers 1 to 997 are taken, so the first copy gets the last number
// allowed, 998. The second copy finds that taken as well and is refused.
TEST_F(ResourceWritersTest, DeepCopyGivesUpAfterNineHundredNinetyEightSuffixes) {
  const std::string lib = build.library("L");
  const std::string n = import_file(lib, std::nullopt, "n", "n");
  // One transaction around the loop lets SQLite commit once and not after each of the 997 inserts.
  sqlite::Transaction tx(conn);
  for (int i = 1; i <= 997; ++i) {
    // Writes bare rows without stored files, as the search for a free name needs just the names.
    // The name serves as rel_path too because the rows lie at the top of the library.
    conn.execute(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, "
        "created_at, updated_at, manifest_path) VALUES (?1, ?2, 'file', 'other', ?3, ?3, 't', 't', "
        "'m')",
        "taken-" + std::to_string(i), lib, "n (" + std::to_string(i) + ")");
  }
  tx.commit();
  EXPECT_EQ(copy(n, lib, std::nullopt).name, "n (998)");
  EXPECT_EQ(error_of([&] { copy(n, lib, std::nullopt); }),
            "validation: target already has too many resources named 'n',please rename manually");
}

}  // namespace
}  // namespace tallow::mutations
