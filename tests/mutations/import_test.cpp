// Importing files: the folders a relative path names, the stored files staged and promoted, and
// the failures that must leave nothing of the import behind.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/ids.h"
#include "mutations/catalog_error.h"
#include "mutations/deep_copy.h"
#include "mutations/import.h"
#include "mutations/import_blobs.h"
#include "mutations/import_paths.h"
#include "mutations/move_resource.h"
#include "support/counting_ids.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

// No data root: an import may read any path.
const base::FileScope anywhere{};

using ::testing::HasSubstr;

using testing::CountingSource;

// The size stays unset unless the caller gives one; it is not taken from the content, so tests can
// state a size that differs from the bytes.
ImportItem item(std::string name, std::string content,
                std::optional<std::string> relative = std::nullopt,
                std::optional<std::int64_t> size = std::nullopt) {
  ImportItem i;
  i.file_name = std::move(name);
  i.relative_path = std::move(relative);
  i.size = size;
  i.bytes = std::vector<std::uint8_t>(content.begin(), content.end());
  return i;
}

struct ImportTest : WriterTest {
  std::string ws = build.workspace("W");

  // Imports into `ws` unless another root is given; the pointer is only read during the call.
  std::vector<queries::ResourceNode> import(std::vector<ImportItem> items,
                                            std::optional<std::string> parent = std::nullopt,
                                            const std::string* root = nullptr) {
    return import_files_into_workspace(conn, profile, root ? *root : ws, parent, std::move(items));
  }
  // Builds the vector by moving the item in, since an initializer list would copy it.
  std::vector<ImportItem> one(ImportItem i) {
    std::vector<ImportItem> v;
    v.push_back(std::move(i));
    return v;
  }
  // Gives a root's tree as one line of kind:path pairs sorted by path, so a single comparison
  // catches missing, extra and misplaced rows.
  std::string paths(const std::string& root) {
    return text(
        "SELECT group_concat(kind || ':' || rel_path, ' ') FROM (SELECT * FROM resources "
        "WHERE workspace_id = '" +
        root + "' ORDER BY rel_path, kind)");
  }
  std::string paths() { return paths(ws); }
};

TEST_F(ImportTest, RelativePathsNameFoldersFoundOrMadeOnce) {
  // The four spellings must give the same tree: the path may or may not end in the file's own
  // name, backslashes separate like slashes, and empty parts are skipped.
  for (const char* relative :
       {"Reports/2024/q1.xlsx", "Reports/2024", "Reports\\2024\\q1.xlsx", "Reports//2024/"}) {
    SCOPED_TRACE(relative);
    // Each spelling gets its own workspace, so folders made for one cannot be found by the next.
    const std::string root = build.workspace(relative);
    import(one(item("q1.xlsx", "q", relative)), std::nullopt, &root);
    EXPECT_EQ(paths(root), "folder:Reports folder:Reports/2024 file:Reports/2024/q1.xlsx");
  }
  expect_invariants("four roots");

  // Two files of one new folder: the folder is made once and is the only reply.
  std::vector<ImportItem> two;
  two.push_back(item("x.txt", "x", "A/x.txt"));
  two.push_back(item("y.txt", "y", "A/y.txt"));
  const auto nodes = import(std::move(two));
  // The reply lists only new nodes directly under the import's target. Both files lie inside A, so
  // A alone is returned, with a child count that already includes them.
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].name, "A");
  EXPECT_EQ(nodes[0].child_count, 2);
  expect_invariants("folder A");

  // Into the existing folder: nothing new at the top, so the reply is empty.
  EXPECT_TRUE(import(one(item("z.txt", "z", "A/z.txt"))).empty());
  EXPECT_EQ(count("SELECT child_count FROM resources WHERE name = 'A'"), 3);
  // A file named like a folder of the path does not stand for it; a name clash is stored.
  import(one(item("B", "file")));
  import(one(item("w.txt", "w", "B/w.txt")));
  // One B is the file and the other is the folder that had to be made for w.txt.
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE name = 'B'"), 2);
  import(one(item("x.txt", "again", "A/x.txt")));
  // Importing the same path again neither replaces nor renames: both rows keep the path "A/x.txt".
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE rel_path = 'A/x.txt'"), 2);
  expect_invariants("clashes");
}

TEST_F(ImportTest, RowsSizesAndStoredFiles) {
  const std::string lib = build.library("L");
  const std::string folder = build.folder(lib, std::nullopt, "F");
  std::vector<ImportItem> items;
  // Four bytes are sent with a stated size of 999, so the size check below can tell a stated size
  // from a measured one. The next item goes further with a negative size.
  items.push_back(item("报告:2024?.pdf", "%PDF", std::nullopt, 999));
  items.push_back(item("empty.txt", "", std::nullopt, -5));
  items.push_back(item("none.md", "# x"));
  const auto nodes = import(std::move(items), folder, &lib);
  ASSERT_EQ(nodes.size(), 3u);
  // The catalogue path keeps the characters ':' and '?', while the name on disk has '_' in place
  // of each.
  EXPECT_EQ(nodes[0].rel_path, "F/报告:2024?.pdf");
  EXPECT_EQ(nodes[0].resource_kind, "pdf");
  EXPECT_EQ(blob(nodes[0].id).filename().string(), "报告_2024_.pdf");
  EXPECT_EQ(testing::read_file(blob(nodes[0].id)), "%PDF");
  EXPECT_EQ(column(nodes[0].id, "size_bytes"), "999");  // as the sender states it
  EXPECT_EQ(column(nodes[1].id, "size_bytes"), "-5");
  EXPECT_EQ(column(nodes[2].id, "size_bytes"), "NULL");
  // Empty content still produces a stored file.
  EXPECT_TRUE(fs::is_regular_file(blob(nodes[1].id)));
  EXPECT_EQ(text("SELECT tags || summary || description FROM resources_fts WHERE resource_id = '" +
                 nodes[2].id + "'"),
            "");
  expect_invariants("imported into a library folder");

  // A name whose staging name would pass 255 bytes is staged under a cut name.
  const std::string longest(255, 'n');
  // The staging name is a dot, the file name, a dot, the id and ".importing". With the id "0123"
  // the additions take 16 bytes, which leaves 239 of the 255 letters.
  EXPECT_EQ(import_staging_name(longest, "0123").size(), 255u);
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "表";
  // The id "id" leaves 241 bytes for the name, and each of these characters takes 3 bytes in
  // UTF-8. Eighty of them fill 240, so the cut gives 254 bytes instead of splitting the next
  // character.
  EXPECT_EQ(import_staging_name(wide, "id").size(), 254u);  // never inside a character
  const auto named = import(one(item(longest, "long")));
  EXPECT_EQ(testing::read_file(blob(named[0].id)), "long");
  expect_invariants("longest name");
}

TEST(ImportBase64Test, ContentsReplaceTheBytesOfTheirFilesOnly) {
  // Three files, of which only the second already has raw bytes. A fresh request is made for each
  // case because the call changes the one it is given.
  const auto request = [] {
    ImportResourcesParams p;
    p.files.resize(3);
    p.files[1].bytes = {7};
    return p;
  };
  ImportResourcesParams p = request();
  // The three entries cover the three outcomes: "QUI=" decodes to the bytes A and B, an absent
  // entry leaves the file's own bytes alone, and an empty string is valid content of zero length.
  take_base64_contents(p, {"QUI=", std::nullopt, ""});
  EXPECT_EQ(p.files[0].bytes, (std::vector<std::uint8_t>{'A', 'B'}));
  EXPECT_EQ(p.files[1].bytes, (std::vector<std::uint8_t>{7}));
  EXPECT_TRUE(p.files[2].bytes.empty());
  struct Case {
    std::vector<std::optional<std::string>> contents;
    std::string error;
  };
  // The list must have one entry per file, a file may not have both raw bytes and an entry, and
  // Base64 without its padding is refused. The messages count files from 0.
  const Case cases[] = {
      {{"QUI="}, "validation: contentsBase64 有 1 项,但 files 有 3 项"},
      {{std::nullopt, "QUI=", std::nullopt}, "validation: files[1] 的 bytes 与 contentsBase64 只能给一个"},
      {{"QUI", std::nullopt, std::nullopt}, "validation: contentsBase64[0] 无效: invalid length 3"},
  };
  for (const Case& c : cases) {
    ImportResourcesParams q = request();
    try {
      take_base64_contents(q, c.contents);
      ADD_FAILURE() << "no error for " << c.error;
    } catch (const CatalogError& e) {
      EXPECT_EQ(e.text(), c.error);
    }
  }
}

TEST_F(ImportTest, BadRequestsWriteNothing) {
  const std::string file = import_file(ws, std::nullopt, "f.txt", "f");
  expect_invariants("fixture");
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string error;
  };
  // The first two cases carry no items, so the root and the parent are checked even when there is
  // nothing to import. A slash is refused in a file name although it separates folders in a
  // relative path, and ".." is refused rather than resolved.
  const Case cases[] = {
      {"unknown root",
       [&] { import_files_into_workspace(conn, profile, "nope", std::nullopt, {}); },
       "workspace not found: nope"},
      {"unknown parent", [&] { import({}, "nope"); }, "parent resource not found: nope"},
      {"parent is a file", [&] { import(one(item("a", "a")), file); },
       "parent must be a folder, got kind=file"},
      {"slash in the file name", [&] { import(one(item("a/b", "a"))); },
       "validation: name must not contain '/', '\\' or control characters"},
      {"dot dot in the path", [&] { import(one(item("a", "a", "x/../a"))); },
       "validation: name must not be '.' or '..'"},
      {"control character in a folder", [&] { import(one(item("a", "a", "x\ty/a"))); },
       "validation: name must not contain '/', '\\' or control characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The state is taken again for each case, so a change is reported under the case that caused
    // it.
    const std::string before = catalogue_state();
    EXPECT_EQ(error_of(c.call), c.error);
    EXPECT_EQ(catalogue_state(), before);
  }
  // With a valid root, an empty import is no error and returns nothing.
  EXPECT_TRUE(import({}).empty());
}

TEST_F(ImportTest, FailuresAtEveryStepLeaveNothingBehind) {
  // Ids come from a predictable source, so a case can find out which id the coming import will use
  // and put an obstacle at exactly that path.
  CountingSource ids;
  base::ScopedRandomOverride fixed{ids};
  const std::string folder = build.folder(ws, std::nullopt, "In");
  expect_invariants("fixture");
  const fs::path root = profile / "workspaces" / ws / ".velko";
  // Declared outside the cases because the path depends on an id known only when `arrange` runs,
  // and `undo` needs the same path again.
  fs::path blocked;

  // Built anew for each attempt, since an import consumes its items. When it succeeds it returns
  // three nodes, New, b.txt and c.txt, because a.txt lies inside New.
  const auto three = [] {
    std::vector<ImportItem> items;
    items.push_back(item("a.txt", "a", "New/a.txt"));
    items.push_back(item("b.txt", "b"));
    items.push_back(item("c.txt", "c"));
    return items;
  };
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::function<void()> undo;
    std::string error_part;
  };
  const Case cases[] = {
      {"a file where the stored files' folder must be",
       [&] { testing::write_file(root / "blobs", "not a folder"); },
       [&] { fs::remove(root / "blobs"); }, "io: "},
      {"a file at the third file's temporary name",
       [&] {
         // Ids: the folder New, then a.txt, b.txt, c.txt.
         const std::string c_id = ids.peek(3);
         // This repeats the staging name pattern by hand. By the time the third file meets the
         // obstacle, the first two have been handled, so their traces have to be cleared as well.
         testing::write_file(
             root / "blobs" / c_id / ("." + std::string("c.txt.") + c_id + ".importing"),
             "someone else's");
       },
       [&] { fs::remove_all(root / "blobs"); }, "io: import blob target already exists: "},
      {"a failing commit",
       [&] {
         // The trigger adds a row for a resource that does not exist, which breaks a foreign key.
         // OR IGNORE only covers the trigger firing for several rows; SQLite does not let it hide
         // foreign key errors. As a TEMP trigger it belongs to this connection and is not stored
         // in the database file.
         conn.execute_batch(
             "CREATE TEMP TRIGGER break_commit AFTER INSERT ON resources BEGIN "
             "INSERT OR IGNORE INTO file_metadata (resource_id, extracted_at) VALUES ('ghost', "
             "'t'); END;"
             "PRAGMA defer_foreign_keys = ON;");
       },
       [&] { conn.execute_batch("DROP TRIGGER break_commit"); },
       "sqlite: FOREIGN KEY constraint failed"},
      {"a manifest that cannot be written",
       [&] {
         // A folder (not empty, so no clean-up can take it) at b.txt's manifest.
         blocked = root / "manifests" / "resources" / (ids.peek(2) + ".json");
         // Writing a file inside makes the manifest's path a folder, so the manifest cannot be put
         // there. The id is the third the import draws, after New and a.txt.
         testing::write_file(blocked / "inside", "");
       },
       [&] { fs::remove_all(blocked); }, "io: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = catalogue_state();
    c.arrange();
    // Taken with the obstacle in place: the failed import must clear its own traces but leave the
    // obstacle as it was. The comparison after `undo` then shows that the case as a whole left
    // nothing for the next one.
    const std::string arranged = catalogue_state();
    EXPECT_THAT(error_of([&] { import(three(), folder); }), HasSubstr(c.error_part));
    EXPECT_EQ(catalogue_state(), arranged);
    c.undo();
    EXPECT_EQ(catalogue_state(), before);
  }
  // With nothing in the way the same import goes through.
  EXPECT_EQ(import(three(), folder).size(), 3u);
  expect_invariants("after the failures");
}

TEST_F(ImportTest, MoveAndCopyThatFailChangeNothing) {
  // The target is a different workspace, so the stored files have to change folders and not just
  // the rows. The nested Deeper/b.txt makes the subtree more than one level deep.
  const std::string other = build.workspace("Other");
  const std::string folder = build.folder(ws, std::nullopt, "Tree");
  import_file(ws, folder, "a.txt", "a");
  import_file(ws, folder, "b.txt", "b", "Deeper/b.txt");
  expect_invariants("fixture");
  const fs::path other_velko = profile / "workspaces" / other / ".velko";

  struct Case {
    const char* what;
    std::function<void()> arrange, undo;
    std::string error;
  };
  const Case cases[] = {
      {"a file where the target's stored files must go",
       [&] { testing::write_file(other_velko / "blobs", "x"); },
       [&] { fs::remove(other_velko / "blobs"); }, "io: "},
      {"a failing commit",
       [&] {
         // Here the trigger sits on `path_history`, which a move adds rows to; the copy further
         // down is caught on `resources`, where it inserts its new rows.
         conn.execute_batch(
             "CREATE TEMP TRIGGER break_commit AFTER INSERT ON path_history BEGIN "
             "INSERT OR IGNORE INTO file_metadata (resource_id, extracted_at) VALUES ('ghost', "
             "'t'); END;"
             "PRAGMA defer_foreign_keys = ON;");
       },
       [&] { conn.execute_batch("DROP TRIGGER break_commit"); },
       "sqlite: FOREIGN KEY constraint failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    const std::string arranged = catalogue_state();
    // Only part of the message is compared, because the text after "io: " depends on the system
    // and the path.
    EXPECT_THAT(error_of([&] {
                  move_resource_subtree(conn, profile, {folder, other, {}});
                }),
                HasSubstr(c.error));
    EXPECT_EQ(catalogue_state(), arranged);
    c.undo();
  }

  // A copy whose commit fails removes the stored files it copied.
  conn.execute_batch(
      "CREATE TEMP TRIGGER break_commit AFTER INSERT ON resources BEGIN "
      "INSERT OR IGNORE INTO file_metadata (resource_id, extracted_at) VALUES ('ghost', 't'); END;"
      "PRAGMA defer_foreign_keys = ON;");
  // Taken after the trigger is in place, so the comparison covers only what the copy itself did.
  const std::string before = catalogue_state();
  EXPECT_EQ(error_of([&] {
              deep_copy_resource_subtree(conn, profile, {folder, other, {}, {}});
            }),
            "sqlite: FOREIGN KEY constraint failed");
  EXPECT_EQ(catalogue_state(), before);
  conn.execute_batch("DROP TRIGGER break_commit");
  expect_invariants("after the failures");
}

TEST_F(ImportTest, LocalPathsAreReadBeforeTheImportAndOnlyRegularFiles) {
  base::TempDir disk = base::TempDir::create("local-paths-");
  const fs::path reports = disk.path() / "Reports";
  testing::write_file(reports / "2024" / "q1.xlsx", "sheet");
  testing::write_file(reports / ".hidden", "h");
  fs::create_directories(reports / "empty");
  // The link's target is created on the next line, so the link is not a broken one. Its absence
  // from the result therefore shows that links are skipped, not that reading failed.
  fs::create_symlink(disk.path() / "outside.txt", reports / "link.txt");
  testing::write_file(disk.path() / "outside.txt", "outside");
  testing::write_file(disk.path() / "single.md", "# s");
  // Opening a FIFO for reading normally blocks until a writer appears, so the scan must judge it
  // by type; otherwise this test could hang.
  ASSERT_EQ(::mkfifo((disk.path() / "fifo").c_str(), 0600), 0);
  fs::create_directory(profile);

  LocalFilesBatch scan =
      read_local_paths(anywhere, profile, ws,
                       {reports.string(), (disk.path() / "missing").string(),
                        (disk.path() / "fifo").string(), (disk.path() / "single.md").string()},
                       std::nullopt);
  // The three items are .hidden, q1.xlsx and single.md. The link and the empty folder add nothing,
  // and the missing path and the FIFO do not make the whole batch fail.
  ASSERT_EQ(scan.items.size(), 3u);
  const auto nodes =
      import_files_into_workspace(conn, profile, ws, std::nullopt, std::move(scan.items));
  // The batch owns the folder with the staged copies. It has to last until the import has taken
  // the files, and is dropped here before the invariants are checked.
  scan.folder.reset();
  // A scanned folder brings its own name as the top of each path. The folder "empty" gets no row,
  // since folders come only from the paths of files.
  EXPECT_EQ(paths(),
            "folder:Reports file:Reports/.hidden folder:Reports/2024 file:Reports/2024/q1.xlsx "
            "file:single.md");
  EXPECT_EQ(nodes.size(), 2u);
  const std::string q1 = text("SELECT id FROM resources WHERE name = 'q1.xlsx'");
  // The size here is measured from the file: "sheet" has 5 bytes.
  EXPECT_EQ(column(q1, "size_bytes"), "5");
  EXPECT_EQ(column(q1, "mime_type"),
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(testing::read_file(blob(q1)), "sheet");
  expect_invariants("scanned");

  // Fast mode: each path one file at its relative path; a folder is a read failure.
  LocalFilesBatch fast = read_local_paths(
      anywhere, profile, ws, {(disk.path() / "outside.txt").string(), reports.string()},
      std::vector<std::string>{"Out/outside.txt", ""});
  // The folder in second place yields no item, yet the batch goes on with the file that could be
  // read.
  ASSERT_EQ(fast.items.size(), 1u);
  import_files_into_workspace(conn, profile, ws, std::nullopt, std::move(fast.items));
  fast.folder.reset();
  EXPECT_EQ(rel_path(text("SELECT id FROM resources WHERE name = 'outside.txt'")),
            "Out/outside.txt");
  expect_invariants("fast mode");

  // Copies staged for an import that fails, or that never runs, go with it.
  const fs::path single = disk.path() / "single.md";
  LocalFilesBatch refused =
      read_local_paths(anywhere, profile, ws, {single.string()}, std::nullopt);
  // A local file travels as a path to a staged copy, and that copy exists as long as the batch
  // does.
  ASSERT_TRUE(refused.items.at(0).placed_file.has_value());
  EXPECT_TRUE(fs::exists(*refused.items[0].placed_file));
  // The unknown parent makes the import fail after the items were handed over, while the staging
  // folder still belongs to `refused`.
  EXPECT_THROW(import_files_into_workspace(conn, profile, ws, std::string("no-such-folder"),
                                           std::move(refused.items)),
               CatalogError);
  // Assigning an empty batch releases the old one's folder, so that the invariants below can be
  // checked without it.
  refused = LocalFilesBatch();
  {
    // This batch is never imported; leaving the scope is all that removes its copies.
    LocalFilesBatch dropped =
        read_local_paths(anywhere, profile, ws, {single.string()}, std::nullopt);
  }
  expect_invariants("failed and dropped batches");

  // Neither path exists, yet the error is about the lengths, so the two lists are compared before
  // any path is read.
  EXPECT_EQ(error_of([&] {
              read_local_paths(anywhere, profile, ws, {"a", "b"}, std::vector<std::string>{"a"});
            }),
            "relative_paths length (1) != paths length (2)");
  // A scan that was given paths but found no file is an error, even when the folder itself could
  // be read.
  EXPECT_EQ(error_of([&] {
              read_local_paths(anywhere, profile, ws, {(reports / "empty").string()}, {});
            }),
            "all paths failed to read (none imported)");
  // With no paths at all the result is simply empty. This is decided before the lengths are
  // compared, since one relative path against none would otherwise be refused.
  EXPECT_TRUE(
      read_local_paths(anywhere, profile, ws, {}, std::vector<std::string>{"x"}).items.empty());
  expect_invariants("no import folder left");
}

}  // namespace
}  // namespace tallow::mutations
