// The forests of workspaces and template libraries, and the recycle bin listing.
#include "queries/trees.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

#include "base/unicode.h"
#include "json/codec.h"
#include "queries/children.h"
#include "queries/query_error.h"
#include "queries/recycle.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;

// Every fixture test starts from the same standard catalogue, built in a profile database of its
// own. It holds the two workspaces Alpha and Shared and one library, so a workspace that a test
// adds first is at index 2 of the loaded trees.
struct TreesTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  // This must stay below `b`: members are initialised in declaration order, and the catalogue is
  // built through the builder.
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  // Keeps the order of the nodes, so that ElementsAre on the result checks sibling order as well
  // as membership. It looks at one level only and does not descend into children.
  static std::vector<std::string> names(const std::vector<ResourceNode>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.name);
    return out;
  }
};

TEST(TreesEmpty, NoRootsNoTrees) {
  sqlite::Connection conn = db::open_in_memory_database();
  EXPECT_TRUE(load_workspace_trees(conn).empty());
  EXPECT_TRUE(list_template_library_trees(conn).empty());
}

TEST_F(TreesTest, WorkspacesAndLibrariesWithTheirTrees) {
  const auto workspaces = load_workspace_trees(conn);
  // This is an assertion, not an expectation, because the lines below index into the vector and
  // would read past its end if a workspace were missing.
  ASSERT_EQ(workspaces.size(), 2u);
  EXPECT_EQ(workspaces[0].name, "Alpha");
  // Folders come before files, then lower-cased names decide: "Docs" leads although "beta.txt"
  // sorts before it.
  EXPECT_THAT(names(workspaces[0].children), ElementsAre("Docs", "beta.txt", "gamma.PNG"));
  const ResourceNode& docs = workspaces[0].children[0];
  EXPECT_THAT(names(*docs.children), ElementsAre("Reports", "notes.md"));
  // Comparing lower-cased names puts "report-2024.pdf" before "Summary.docx". Plain byte order
  // would reverse them, since 'S' is 0x53 and 'r' is 0x72.
  EXPECT_THAT(names(*(*docs.children)[0].children), ElementsAre("report-2024.pdf", "Summary.docx"));
  EXPECT_FALSE(workspaces[0].children[1].children);  // files carry no children
  EXPECT_EQ(workspaces[1].name, "Shared");

  const auto libraries = list_template_library_trees(conn);
  ASSERT_EQ(libraries.size(), 1u);
  EXPECT_TRUE(libraries[0].locked);
  EXPECT_THAT(names(libraries[0].children), ElementsAre("Forms"));
  EXPECT_THAT(names(*libraries[0].children[0].children), ElementsAre("invoice.xlsx"));
}

TEST_F(TreesTest, TreeAndListingShowTheFullLowerCaseExtension) {
  // Pairs of a file name and its expected extension. They cover lower-casing that works on more
  // than single letters: a capital sigma at the end of a word becomes the final form, and "İ"
  // becomes two code points, an "i" and a combining dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Über.ÄPFEL", "äpfel"}, {"ΟΔΟΣ.ΟΔΟΣ", "οδος"}, {"KAPI.İNİ", "i̇ni̇"},
      {"报告.文档", "文档"},   {"Report.PDF", "pdf"}, {"STRASSE.ẞ", "ß"},
  };
  const std::string w = b.workspace("Cased");
  const std::string folder = b.folder(w, std::nullopt, "in");
  for (const auto& [name, extension] : cases) b.file(w, folder, std::string(name));

  // Both maps are keyed by file name, so this test does not depend on sibling order.
  std::map<std::string, std::optional<std::string>> from_tree, from_listing;
  for (const auto& workspace : load_workspace_trees(conn)) {
    if (workspace.id != w) continue;
    // The folder is the workspace's one root node. `at` and `value` throw if the folder or its
    // children are missing, which fails the test instead of reading an invalid object.
    for (const auto& n : workspace.children.at(0).children.value()) from_tree[n.name] = n.extension;
  }
  for (const auto& n : list_workspace_children_page(conn, w, folder, {}, {}, {}).items)
    from_listing[n.name] = n.extension;
  for (const auto& [name, extension] : cases) {
    SCOPED_TRACE(std::string(name));
    // operator[] adds an empty optional for a name that was not listed, so a missing file shows up
    // here as a mismatch.
    EXPECT_EQ(from_tree[std::string(name)], std::string(extension));
    EXPECT_EQ(from_listing[std::string(name)], std::string(extension));
    // Lower-casing the part after the last dot by itself must give the same text, so the expected
    // values also agree with base::to_lower.
    EXPECT_EQ(base::to_lower(name.substr(name.rfind('.') + 1)), extension);
  }
}

TEST_F(TreesTest, SiblingOrderEmptyFoldersAndRowsThatAreNotReached) {
  const std::string w = b.workspace("Order");
  for (const char* n : {"gamma", "Beta", "alpha"}) b.file(w, std::nullopt, n);
  const std::string empty = b.folder(w, std::nullopt, "zeta");
  b.folder(w, std::nullopt, "Έψιλον");  // Unicode lower-casing: "έψιλον" sorts after ASCII
  const std::string file = b.file(w, std::nullopt, "holder.txt");
  const std::string under_file = b.file(w, std::nullopt, "child.txt");
  // The parent is set by SQL to make a file the parent of another file. Only folders pass on
  // children, so "child.txt" must vanish from the tree while "holder.txt" stays.
  conn.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", file, under_file);
  const std::string recycled = b.folder(w, std::nullopt, "bin");
  b.file(w, recycled, "inside.txt");
  // Recycling the folder must hide both "bin" and the "inside.txt" within it from the live tree.
  b.recycle(recycled);

  const auto trees = load_workspace_trees(conn);
  // Index 2 follows Alpha and Shared. The workspaces are therefore not listed by name, as "Order"
  // would then come before "Shared".
  const auto& order = trees.at(2);
  EXPECT_THAT(names(order.children),
              ElementsAre("zeta", "Έψιλον", "alpha", "Beta", "gamma", "holder.txt"));
  EXPECT_EQ(order.children[0].id, empty);
  // Comparing the optional with an empty vector also checks that it holds a value: an empty folder
  // has an empty list, whereas a file has no list at all.
  EXPECT_EQ(order.children[0].children, std::vector<ResourceNode>{});
}

// The straightforward assembly: the rows in the order of "ORDER BY r.workspace_id, r.parent_id,
// r.name COLLATE NOCASE", every level stably sorted folders first, then by lower-cased name.
std::vector<ResourceNode> reference_level(const std::vector<ResourceRow>& rows,
                                          const std::optional<std::string>& parent) {
  // Pointers into `rows` avoid copying each row while sorting. They stay valid because `rows` is
  // not changed during the call.
  std::vector<const ResourceRow*> level;
  // With no parent this picks the root rows, as two empty optionals compare equal. A row whose
  // parent is a file or does not exist is never picked, since the recursion only asks for ids of
  // folders it has reached.
  for (const ResourceRow& r : rows)
    if (r.parent_id == parent) level.push_back(&r);
  // Stability matters: names that are equal once lower-cased keep the order the rows came in. "Ä"
  // and "ä" tie here, but NOCASE folds ASCII letters only, so the statement has already put "Ä"
  // (bytes C3 84) before "ä" (C3 A4).
  std::stable_sort(level.begin(), level.end(), [](const ResourceRow* a, const ResourceRow* b) {
    const bool fa = a->kind == "folder", fb = b->kind == "folder";
    if (fa != fb) return fa;
    // Reached with different kinds only when neither row is a folder, because the test above has
    // already separated folders from the rest.
    if (a->kind != b->kind) return a->kind < b->kind;
    return base::to_lower(a->name) < base::to_lower(b->name);
  });
  std::vector<ResourceNode> out;
  for (const ResourceRow* r : level) {
    ResourceNode node = resource_row_to_node(*r);
    // Files keep their children unset, and a folder without rows gets an empty list. The recursion
    // ends even on damaged rows: each row has one parent, so no row in a cycle can be reached from
    // the root level.
    if (r->kind == "folder") node.children = reference_level(rows, r->id);
    out.push_back(std::move(node));
  }
  return out;
}

TEST_F(TreesTest, OrderMatchesTheListingStatementAmongEqualNames) {
  const std::string w = b.workspace("Ties");
  // Names equal once lower-cased, equal under NOCASE, equal outright, and in scripts without
  // case; created in a shuffled order, so row order is not name order.
  std::vector<std::string> names = {"a",    "A",    "a",      "b.TXT", "B.txt", "b.txt", "Ä",
                                    "ä",    "ä",    "É",      "é",     "Σ",     "σ",     "ς",
                                    "合同", "合同", "合同 2", "z",     "Z",     "İ",     "i̇"};
  // The fixed seed repeats the same engine output on each run. How std::shuffle uses that output
  // is left to the standard library, so the order may differ between libraries and the test must
  // not rely on one particular order.
  std::mt19937 rng(7);
  std::vector<std::string> order = names;
  // Adds the whole list a second time, so each name occurs at least twice, giving 42 entries. The
  // source is `names` and not `order` itself, since growing a vector would invalidate iterators
  // into it.
  order.insert(order.end(), names.begin(), names.end());
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::string> folders;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Every third entry goes to the root and the others are spread over the folders made so far.
    // Entry 4 goes into the folder of entry 0; entry 5 finds two folders and takes index 5 % 2 =
    // 1, the folder of entry 4. Only existing folders are chosen, so no cycle can arise.
    const std::optional<std::string> parent =
        folders.empty() || i % 3 == 0 ? std::nullopt
                                      : std::optional<std::string>(folders[i % folders.size()]);
    // Each fourth entry is a folder. The temporary name "n" plus the index is unique, so the
    // builder never sees two equal siblings.
    const std::string id = i % 4 == 0 ? b.folder(w, parent, "n" + std::to_string(i))
                                      : b.file(w, parent, "n" + std::to_string(i));
    if (i % 4 == 0) folders.push_back(id);
    // Equal names in one folder only come from damaged or older data: set them directly.
    conn.execute("UPDATE resources SET name = ?1 WHERE id = ?2", order[i], id);
  }
  // The reference needs its rows in exactly this order, because its stable sort settles ties by
  // row position.
  const auto rows = conn.query_map(
      "SELECT " + std::string(kNodeColumns) + " FROM resources r" + std::string(kNodeJoins) +
          " WHERE r.deleted_at IS NULL AND r.workspace_id = ?1 ORDER BY r.workspace_id, "
          "r.parent_id, r.name COLLATE NOCASE",
      [](sqlite::Statement& s) { return read_resource_row(s); }, w);
  const auto trees = load_workspace_trees(conn);
  // Comparing the encoded text checks every encoded field at every level, and shows in a failure
  // where the two differ.
  EXPECT_EQ(json::to_text(trees.at(2).children),
            json::to_text(reference_level(rows, std::nullopt)));
  EXPECT_EQ(list_workspace_trees_json(conn).text, json::to_text(trees));
  EXPECT_EQ(json::to_text(assemble_resource_trees(rows)),
            json::to_text(reference_level(rows, std::nullopt)));
}

TEST_F(TreesTest, DamagedTreesNeitherHangNorOverflow) {
  // A cycle is never reached from the root level.
  conn.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", cat.reports, cat.docs);
  auto trees = load_workspace_trees(conn);
  // Reports lies inside Docs, so the update makes each the parent of the other. Neither has an
  // empty parent any more, and both disappear from the root level together with the files below
  // them.
  EXPECT_THAT(names(trees[0].children), ElementsAre("beta.txt", "gamma.PNG"));

  // A chain deeper than the limit is cut at the limit.
  const std::string w = b.workspace("Deep");
  // Starts empty so that the first row becomes the root; each later row is then the only child of
  // the row before it. The rows are built in memory and do not touch the database.
  std::optional<std::string> parent;
  std::vector<ResourceRow> rows;
  for (std::size_t i = 0; i < kMaxTreeDepth + 10; ++i) {
    ResourceRow r;
    r.id = "n" + std::to_string(i);
    r.workspace_id = w;
    r.parent_id = parent;
    r.kind = "folder";
    r.name = r.id;
    // The id has to be copied before the row is moved into the vector, as the move may leave the
    // string empty.
    parent = r.id;
    rows.push_back(std::move(r));
  }
  const auto roots = assemble_resource_trees(std::move(rows));
  std::size_t depth = 0;
  // Walks down the first child and counts the nodes, the root being 1. A missing list and an empty
  // list both end the walk, so it does not matter how the node at the cut represents its children.
  for (const ResourceNode* n = &roots.at(0); n; ++depth)
    n = n->children && !n->children->empty() ? &n->children->front() : nullptr;
  EXPECT_EQ(depth, kMaxTreeDepth);
  // Encoding the deepest allowed tree must also finish, not just building it.
  EXPECT_FALSE(json::to_text(roots).empty());
}

TEST_F(TreesTest, GoldenRecordsAndNodes) {
  const std::string w = b.workspace("Golden");
  // A NULL icon is written as an empty string, while an empty description is left out of the
  // workspace's record.
  conn.execute("UPDATE workspaces SET icon = NULL, description = '' WHERE id = ?1", w);
  const std::string f = b.folder(w, std::nullopt, "F");
  const std::string x = b.file(w, f, "X.Md", "text/markdown");
  // 1536 bytes are 1.5 KB, which the size text rounds up to "2 KB"; the exact number stays
  // available in rawSizeBytes.
  b.set_size(x, 1536);
  // An empty tag list on a file is still written as "tags":[], whereas the folder's record has no
  // tags member.
  b.set_tags_json(x, "[]");
  b.set_description(x, "d");
  // An empty recognition object is enough for the record to carry isDataTable.
  b.set_recognition(x, "{}");
  b.set_file_metadata(x, "{\"Make\":\"Y\"}", std::nullopt, std::nullopt, std::nullopt);
  // Gives all resources one fixed time, so the expected text can spell it out. The ids vary and
  // are spliced into that text instead.
  conn.execute("UPDATE resources SET updated_at = 't'");
  const auto trees = load_workspace_trees(conn);
  EXPECT_EQ(
      json::to_text(trees.at(2)),
      R"({"id":")" + w +
          R"(","name":"Golden","type":"personal","icon":"","children":[)"
          R"({"id":")" +
          f +
          R"(","name":"F","type":"folder","resourceKind":"folder","updatedAt":"t",)"
          R"("relPath":"F","hasChildren":true,"childCount":1,"aiState":"none","securityState":"plain",)"
          R"("children":[{"id":")" +
          x +
          R"(","name":"X.Md","type":"file","resourceKind":"markdown",)"
          R"("mimeType":"text/markdown","extension":"md","updatedAt":"t","size":"2 KB",)"
          R"("rawSizeBytes":1536,"tags":[],"relPath":"F/X.Md","hasChildren":false,"childCount":0,)"
          R"("aiState":"none","securityState":"plain","description":"d","isDataTable":true,)"
          R"("fileMetadata":{"exif":{"Make":"Y"},"pdf":null,"office":null,"media":null,)"
          R"("fileHash":null,"extractedAt":""}}]}]})");
}

TEST(TreesEmpty, NoWorkspacesListAsAnEmptyArray) {
  sqlite::Connection conn = db::open_in_memory_database();
  EXPECT_EQ(list_workspace_trees_json(conn).text, "[]");
}

// The listing's text is written from the rows without building the trees: it must be the
// encoding of the trees, byte for byte, whatever the nodes hold.
TEST_F(TreesTest, ListingTextIsTheEncodedTrees) {
  const std::string w = b.workspace("Every \"field\" \\ 空间");
  conn.execute("UPDATE workspaces SET locked = 1, description = 'd\n\x01' WHERE id = ?1", w);
  b.workspace("Empty");
  const std::string tricky = b.folder(w, std::nullopt, "tricky");
  // Names the catalogue refuses come from older data: set directly.
  conn.execute("UPDATE resources SET name = ?1 WHERE id = ?2", "\",\"children\":[]\\", tricky);
  const std::string x = b.file(w, tricky, "Über.ÄPFEL", "text/x-\"q\"");
  b.set_size(x, 5'000'000);
  b.set_tags_json(x, R"(["a\"b", "\\", "合同", "\u0001"])");
  b.set_description(x, "line\nnext \t \u2028 \"quoted\" </script>");
  b.set_recognition(x, "{}");
  b.set_file_metadata(x, R"({"children":[],"k":"\u00e9"})", "[1,2]", std::nullopt, "null");
  conn.execute("UPDATE resources SET previous_lifecycle = 'record' WHERE id = ?1", x);
  const std::string empty = b.folder(w, tricky, "empty");
  conn.execute("UPDATE resources SET name = '' WHERE id = ?1", b.file(w, empty, "x"));
  const std::string holder = b.file(w, std::nullopt, "holder.txt");
  const std::string under_file = b.file(w, std::nullopt, "child.txt");
  conn.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", holder, under_file);
  b.set_description(holder, "");
  // A cycle that is never reached and a chain cut at the depth limit.
  conn.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", cat.reports, cat.docs);
  std::optional<std::string> parent;
  // Goes two levels past the limit, so both ways of listing must cut the chain at the same folder.
  for (std::size_t i = 0; i < kMaxTreeDepth + 2; ++i)
    parent = b.folder(w, parent, "level " + std::to_string(i));

  EXPECT_EQ(list_workspace_trees_json(conn).text, json::to_text(load_workspace_trees(conn)));
}

// The listing's text, or the text it fails with.
template <class F>
std::string text_or_error(F listing) {
  // Turning a failure into text lets one comparison cover both outcomes, including the message.
  // Only QueryError is converted; another exception escapes and fails the test.
  try {
    return listing();
  } catch (const QueryError& e) {
    // A listing is a JSON array and starts with "[", so this prefix cannot be mistaken for one.
    return std::string("error: ") + e.what();
  }
}

// Row by row, the text written from the statement must be the records' encoding, failures
// included: each case changes the catalogue in one way the record path has its own rule for. The
// cases that list keep their changes, so later ones list them together; a failing one is rolled
// back after it.
TEST_F(TreesTest, ListingTextMatchesTheRecordsWhateverTheRowsHold) {
  using Setup = std::function<void(testing::CatalogueBuilder&, sqlite::Connection&,
                                   const testing::StandardCatalogue&)>;
  // The value is inserted as an SQL expression, not bound, so a case can store casts, blobs and
  // numbers that a bound C++ string could not express. The id is still bound.
  auto set = [](sqlite::Connection& c, const std::string& column, const std::string& value_sql,
                const std::string& id) {
    c.execute("UPDATE resources SET " + column + " = " + value_sql + " WHERE id = ?1", id);
  };
  const struct {
    const char* name;
    // States the expected outcome and also decides whether the case runs inside a savepoint.
    bool fails;
    Setup setup;
  } cases[] = {
      {"the standard catalogue", false, [](auto&, auto&, const auto&) {}},
      {"nested folders in several workspaces, locked and empty ones", false,
       [](testing::CatalogueBuilder& b, sqlite::Connection& c, const auto& cat) {
         const std::string w = b.workspace("Second", "shared");
         c.execute("UPDATE workspaces SET locked = 1, description = 'x' WHERE id = ?1", w);
         c.execute("UPDATE workspaces SET locked = 1 WHERE id = ?1", cat.alpha);
         b.workspace("Empty");
         std::optional<std::string> parent;
         // Every level holds an empty folder, the next level and a file, sorted as "empty 0",
         // "level 1", "file 0.txt". The writer therefore has to come back from the nested folder
         // and continue its parent's list with the file.
         for (int depth = 0; depth < 6; ++depth) {
           const std::string f = b.folder(w, parent, "level " + std::to_string(depth));
           b.file(w, f, "file " + std::to_string(depth) + ".txt");
           b.folder(w, f, "empty " + std::to_string(depth));
           parent = f;
         }
       }},
      {"odd names", false,
       [](testing::CatalogueBuilder& b, sqlite::Connection& c, const auto&) {
         const std::string w = b.workspace("\"quoted\" \\ \x01\x1f\x7f 😀 \u2028 </script>");
         c.execute("UPDATE workspaces SET icon = NULL, description = ?1 WHERE id = ?2",
                   "tab\there\nnew line 𝄞", w);
         const std::string f = b.folder(w, std::nullopt, "f");
         // Besides characters that need escaping, the list has edge cases for the extension: no
         // name at all, a leading dot, a trailing dot and several dots.
         const char* names[] = {"\",\"children\":[]\\", "a\"b\\c", "ctl \x01\x02\x1f\x7f",
                                "😀🎉.😀", "\u2028\u2029", "", ".hidden", "trailing.",
                                "X.TAR.GZ", "ΣΊΣΥΦΟΣ.ΤΧΤ", "İstanbul.İNİ", "合同 2024.PDF"};
         int n = 0;
         for (const char* name : names) {
           const std::string id = b.file(w, f, "n" + std::to_string(n++));
           c.execute("UPDATE resources SET name = ?1, rel_path = ?2 WHERE id = ?3", name,
                     std::string("f/") + name, id);
         }
       }},
      {"tags in every form", false,
       [](testing::CatalogueBuilder& b, sqlite::Connection&, const auto& cat) {
         // The last four are not arrays of strings or not complete JSON. The case must still list,
         // so bad tags may not make either path fail.
         const char* tags[] = {"[]", R"(  ["a", "b"]  )", R"(["a\"b","\\","合同","\u0001","😀"])",
                               "{\"a\":1}", "not json", "[1,2]", "[\"open\""};
         b.set_tags_json(cat.beta_txt, "[\"x\"]");
         int n = 0;
         for (const char* t : tags)
           b.set_tags_json(b.file(cat.alpha, cat.docs, "tagged " + std::to_string(n++)), t);
         b.set_tags_json(cat.docs, "[\"folder tag\"]");
       }},
      {"files with and without the optional fields", false,
       [](testing::CatalogueBuilder& b, sqlite::Connection& c, const auto& cat) {
         // The values sit on both sides of the unit steps and of a rounding step: 1535 is just
         // under 1.5 KB and 1536 is exactly that. The last one is shifted as a 64-bit integer,
         // since shifting a 32-bit int by 50 is undefined.
         const std::int64_t sizes[] = {0, 1, 1023, 1024, 1535, 1536, 1048575, 1048576,
                                       5'000'000, std::int64_t{1} << 50};
         int n = 0;
         for (std::int64_t size : sizes)
           b.set_size(b.file(cat.alpha, cat.reports, "sized " + std::to_string(n++) + ".bin",
                             "application/octet-stream"),
                      size);
         b.set_size(cat.report_pdf, std::nullopt);
         b.set_description(cat.notes_md, "");
         b.set_description(cat.beta_txt, "line\nnext \"quoted\" \u2028");
         b.set_description(cat.docs, "a folder's");
         c.execute("UPDATE resources SET previous_lifecycle = 'record' WHERE id = ?1",
                   cat.gamma_png);
         b.set_recognition(cat.gamma_png, "{}");
         b.set_recognition(cat.beta_txt, std::nullopt);  // a result without a data table
         b.set_file_metadata(cat.summary_docx, R"({"children":[],"k":"\u00e9"})", "[1,2]",
                             std::nullopt, "null");
         b.set_file_metadata(cat.report_pdf, "not json", std::nullopt, std::nullopt,
                             std::nullopt);
         b.set_file_metadata(cat.notes_md, std::nullopt, std::nullopt, "{\"pages\":3}",
                             std::nullopt);
         b.set_file_metadata(cat.docs, "{}", "{}", "{}", "{}");
       }},
      {"lenient columns that are not text or not UTF-8 read as absent", false,
       [set](auto& b, sqlite::Connection& c, const auto& cat) {
         set(c, "description", "CAST(x'ff' AS TEXT)", cat.beta_txt);
         set(c, "description", "42", cat.notes_md);
         set(c, "description", "x'6869'", cat.docs);
         set(c, "previous_lifecycle", "CAST(x'61e282' AS TEXT)", cat.gamma_png);
         b.set_file_metadata(cat.report_pdf, "{\"a\":1}", std::nullopt, std::nullopt,
                             std::nullopt);
         // The cast relabels the bytes as text without checking them, and 0xff occurs in no valid
         // UTF-8. An UPDATE changes existing rows only, so the metadata row has to be stored
         // first.
         c.execute("UPDATE file_metadata SET exif_json = CAST(x'7b22ff227d' AS TEXT), "
                   "pdf_json = 7 WHERE resource_id = ?1",
                   cat.report_pdf);
       }},
      {"text that looks like broken UTF-8 but is valid", false,
       [set](auto&, sqlite::Connection& c, const auto& cat) {
         // The highest code point, a noncharacter, U+FFFD itself and a lone "\xC2\xA0".
         set(c, "name", "CAST(x'f48fbfbf20efbfbf20efbfbd20c2a02e54c38c54' AS TEXT)",
             cat.beta_txt);
       }},
      {"rows that are never reached", false,
       [](testing::CatalogueBuilder& b, sqlite::Connection& c, const auto& cat) {
         c.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", cat.reports, cat.docs);
         c.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", cat.beta_txt,
                   cat.gamma_png);
         const std::string other = b.folder(cat.shared, std::nullopt, "other");
         // The file moves to Alpha while its parent folder stays in Shared, so the parent is not
         // among the rows of the file's own workspace.
         c.execute("UPDATE resources SET workspace_id = ?1 WHERE id = ?2", cat.alpha,
                   b.file(cat.shared, other, "parent in another workspace"));
         c.execute("UPDATE resources SET parent_id = 'gone' WHERE id = ?1",
                   b.file(cat.alpha, std::nullopt, "orphan"));
       }},
      {"a strict column that is not UTF-8", true,
       [set](auto&, sqlite::Connection& c, const auto& cat) {
         set(c, "name", "CAST(x'6162636465666768696aff' AS TEXT)", cat.beta_txt);
       }},
      {"a strict column of another type", true,
       [set](auto&, sqlite::Connection& c, const auto& cat) {
         set(c, "child_count", "'many'", cat.docs);
       }},
      {"two faulty columns: the first position fails", true,
       [set](auto&, sqlite::Connection& c, const auto& cat) {
         set(c, "security_state", "x'00'", cat.notes_md);
         set(c, "rel_path", "CAST(x'c0' AS TEXT)", cat.notes_md);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) conn.execute("SAVEPOINT listing_case");
    c.setup(b, conn, cat);
    const std::string fast = text_or_error([&] { return list_workspace_trees_json(conn).text; });
    const std::string records =
        text_or_error([&] { return json::to_text(load_workspace_trees(conn)); });
    EXPECT_EQ(fast, records);
    // Without this check, a case would also pass if both paths failed alike where they should
    // list, or listed where they should fail. The output is capped because a listing can be long.
    EXPECT_EQ(fast.starts_with("error: "), c.fails) << fast.substr(0, 200);
    if (!c.fails) continue;
    conn.execute("ROLLBACK TO listing_case");
    // ROLLBACK TO undoes the changes but leaves the savepoint open. RELEASE closes it, so the next
    // failing case starts its own from a clean stack.
    conn.execute("RELEASE listing_case");
  }
}

TEST_F(TreesTest, RecycleBinListsWhatWentInByItself) {
  EXPECT_TRUE(list_deleted_resource_nodes(conn, cat.alpha).empty());
  b.recycle(cat.notes_md, "2024-01-01T00:00:01Z");
  // Docs is the parent of notes.md, which was recycled on its own a second earlier. With both in
  // the bin only Docs is listed, although notes.md went in separately.
  b.recycle(cat.docs, "2024-01-01T00:00:02Z");  // takes Reports and its files along
  b.recycle(cat.beta_txt, "2024-01-01T00:00:03Z");
  const auto bin = list_deleted_resource_nodes(conn, cat.alpha);
  // The latest deletion comes first.
  EXPECT_THAT(names(bin), ElementsAre("beta.txt", "Docs"));
  EXPECT_EQ(bin[0].deleted_at, "2024-01-01T00:00:03Z");
  EXPECT_EQ(bin[0].previous_lifecycle, "draft");
  // The bin is a flat list: even a folder that took its contents along carries no children.
  EXPECT_FALSE(bin[1].children);

  // A recycled file whose parent row is gone is listed.
  conn.execute("DELETE FROM resources WHERE id = ?1", cat.docs);
  // Reports and notes.md have now lost their parent row and surface as entries of their own, still
  // newest first. The files in Reports stay hidden, because their parent is still in the bin.
  EXPECT_THAT(names(list_deleted_resource_nodes(conn, cat.alpha)),
              ElementsAre("beta.txt", "Reports", "notes.md"));
  // An unknown workspace gives an empty list and no error.
  EXPECT_TRUE(list_deleted_resource_nodes(conn, "nope").empty());
}

}  // namespace
}  // namespace tallow::queries
