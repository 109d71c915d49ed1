// The file metadata store over a real index database: which extractors run for a file, the
// unchanged-hash skip, the stored row and the record read back, the archival description, and the
// files a finished import hands to the metadata pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/hash.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/state.h"
#include "file_metadata/archival_json.h"
#include "file_metadata/file_metadata_store.h"
#include "file_metadata/import_metadata.h"
#include "json/codec.h"
#include "mutations/resource_manifest.h"
#include "mutations/resource_rows.h"
#include "support/catalogue_fixture.h"
#include "support/pdf_builder.h"
#include "support/storage_testing.h"
#include "support/zip_builder.h"

namespace tallow::file_metadata {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary profile folder and in-memory database with one workspace,
// whose id is kept in `ws`. `tmp` must stay declared before `profile`, because members are
// initialised in declaration order and `profile` is built from its path.
struct StoreTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("file-metadata-store-");
  fs::path profile = tmp.path() / "user-1";
  db::DbState db{db::open_in_memory_database()};
  std::string ws;

  StoreTest() {
    auto conn = db.lock();
    ws = testing::CatalogueBuilder(*conn, profile).workspace("Alpha");
  }
  // A file resource of the workspace root with its stored file.
  std::string file(const std::string& name, std::optional<std::string> mime,
                   const std::string& bytes, std::optional<std::string> parent = std::nullopt) {
    // The connection is held to the end of the function; `store_bytes` works on the disk alone, so
    // calling it meanwhile does not ask for the connection again.
    auto conn = db.lock();
    const std::string id = testing::CatalogueBuilder(*conn, profile).file(ws, parent, name, mime);
    store_bytes(id, name, bytes);
    return id;
  }
  // Writes to the blob path derived from the id and name and leaves the resource row alone, so a
  // test can swap the contents of an existing resource.
  void store_bytes(const std::string& id, const std::string& name, const std::string& bytes) {
    const fs::path path = data_root::build_resource_blob_path(profile, ws, id, name);
    fs::create_directories(path.parent_path());
    testing::write_file(path, bytes);
  }
  std::string folder(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto conn = db.lock();
    return testing::CatalogueBuilder(*conn, profile).folder(ws, parent, name);
  }
  // Stamps this one row only. The children of a recycled folder keep an unset `deleted_at`, which
  // the import test relies on.
  void recycle(const std::string& id) {
    db.lock()->execute("UPDATE resources SET deleted_at = '2024-01-01T00:00:00Z' WHERE id = ?1",
                       id);
  }
  // Runs the extraction and turns both outcomes into text: the record's JSON, or "(none)" when the
  // call returned no record.
  std::string extracted(const std::string& id) {
    const auto record = extract_and_store_file_metadata(db, profile, id);
    return record ? json::to_text(*record) : "(none)";
  }
  std::int64_t rows() {
    return db.lock()->query_row(
        "SELECT COUNT(*) FROM file_metadata", [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
  }
  // SQL NULL becomes the text NULL, so the getter can always read a string. The column name is
  // joined into the statement because a bound parameter cannot name a column; pass literals only.
  std::string stored(const std::string& id, const char* column) {
    return db.lock()->query_row(
        std::string("SELECT coalesce(") + column + ", 'NULL') FROM file_metadata WHERE resource_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  }
};

// Four objects numbered from 1: catalog, page tree, a single page and the information dictionary.
// The trailer entries point at objects 1 and 4, which is where the page count of 1 and the title T
// in the expectations come from.
const std::string kPdf = testing::build_pdf(
    {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
     "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>", "<< /Title (T) >>"},
    "/Root 1 0 R /Info 4 0 R", "1.4");

TEST_F(StoreTest, ExtractsOnceWhileTheFileIsUnchanged) {
  const std::string id = file("Report.PDF", "application/pdf", kPdf);
  const std::string first = extracted(id);
  // Compares only the start of the record, up to the opening quote of the hash; the hash itself is
  // checked through the stored row below.
  EXPECT_TRUE(first.starts_with(
      R"({"exif":null,"pdf":{"pages":1,"pdfVersion":"1.4","title":"T"},"office":null,)"
      R"("media":null,"fileHash":")"))
      << first;
  EXPECT_EQ(stored(id, "pdf_json"), R"({"pages":1,"pdfVersion":"1.4","title":"T"})");
  EXPECT_EQ(stored(id, "file_hash"), base::sha256_hex(kPdf));
  const std::string time = stored(id, "extracted_at");
  // Same bytes, same hash: the second run returns no record and leaves the row alone, which the
  // unchanged `extracted_at` shows.
  EXPECT_EQ(extracted(id), "(none)");
  EXPECT_EQ(stored(id, "extracted_at"), time);

  // New bytes under the same id and name change the hash, so extraction runs again. The old PDF
  // part must be replaced by NULL, or the row would describe contents that are gone.
  store_bytes(id, "Report.PDF", "changed, and no PDF any more");
  EXPECT_NE(extracted(id), "(none)");
  EXPECT_EQ(stored(id, "pdf_json"), "NULL");
  EXPECT_EQ(stored(id, "file_hash"), base::sha256_hex("changed, and no PDF any more"));
}

TEST_F(StoreTest, WhichExtractorsRun) {
  // A zip holding nothing but the core properties part is enough to yield an office part.
  const std::string docx =
      testing::ZipBuilder()
          .add("docProps/core.xml",
               "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:title>D</dc:title>"
               "</cp:coreProperties>")
          .build();
  // The same zip bytes give an office part as a.docx without a MIME type and none as a.doc with
  // application/msword, so the contents alone do not decide which extractor runs.
  const struct {
    const char* name;
    std::optional<std::string> mime;
    std::string bytes;
    const char* parts;  // exif pdf office media, each 1 when present
  } cases[] = {
      {"a.pdf", "application/pdf", kPdf, "0100"},
      {"a.docx", std::nullopt, docx, "0010"},
      {"a.doc", "application/msword", docx, "0000"},
      {"a.bin", "application/octet-stream", "x", "0000"},
      {"song.mp3", "audio/mpeg", "not audio", "0000"},  // the reader finds nothing
  };
  for (const auto& c : cases) {
    const std::string id = file(c.name, c.mime, c.bytes);
    const auto record = extract_and_store_file_metadata(db, profile, id);
    // A file that yields no part at all still gets a record with its hash; "nothing found" and
    // "nothing stored" are different results.
    ASSERT_TRUE(record) << c.name;
    const std::string parts = std::string(record->exif ? "1" : "0") + (record->pdf ? "1" : "0") +
                              (record->office ? "1" : "0") + (record->media ? "1" : "0");
    EXPECT_EQ(parts, c.parts) << c.name;
    EXPECT_TRUE(record->file_hash) << c.name;
  }
  // The MIME type decides the image and media parts, byte for byte.
  const fs::path any = tmp.path() / "x.jpg";
  testing::write_file(any, "x");
  // Calls the extraction beneath the store directly: the caller passes the path, the MIME type and
  // the hash, and no resource or row is involved.
  EXPECT_TRUE(json::to_text(extract_file_metadata_record(any, "image/JPEG", "h"))
                  .starts_with(R"({"exif":null,"pdf":null,"office":null,"media":null,)"));
}

TEST_F(StoreTest, NothingStoredForFoldersUnknownIdsAndMissingFiles) {
  // A folder and an unknown id are quiet cases that return no record, in contrast to the missing
  // blob below, which throws.
  EXPECT_EQ(extracted(folder("Docs")), "(none)");
  EXPECT_EQ(extracted("nope"), "(none)");
  EXPECT_EQ(rows(), 0);
  const std::string id = file("gone.txt", "text/plain", "x");
  const fs::path path = data_root::build_resource_blob_path(profile, ws, id, "gone.txt");
  fs::remove(path);
  try {
    // The resource row is still there but its file is gone, so this is an error that names the
    // expected path. ADD_FAILURE is reached only if nothing was thrown.
    extract_and_store_file_metadata(db, profile, id);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "blob not found: " + path.string());
  }
  // The error leaves no half-filled row behind.
  EXPECT_EQ(rows(), 0);
}

TEST_F(StoreTest, ReadBack) {
  const std::string id = file("a.txt", "text/plain", "x");
  // A file that was never extracted has no row and reads back as no record.
  EXPECT_FALSE(read_file_metadata(*db.lock(), id));
  ASSERT_TRUE(extract_and_store_file_metadata(db, profile, id));
  // Damages one column and reorders another behind the store's back. Text that is not JSON costs
  // only its own part, read as null, while the office part survives with its keys sorted: b, a is
  // read back as a, b.
  db.lock()->execute("UPDATE file_metadata SET pdf_json = '{not json', office_json = '{\"b\":1,\"a\":2}'");
  const auto record = read_file_metadata(*db.lock(), id);
  ASSERT_TRUE(record);
  const std::string text = json::to_text(*record);
  EXPECT_TRUE(text.starts_with(R"({"exif":null,"pdf":null,"office":{"a":2,"b":1},"media":null,)"))
      << text;
  // A binary blob where text is expected is treated more strictly than malformed JSON: the whole
  // record reads as absent, not just the media part.
  db.lock()->execute("UPDATE file_metadata SET media_json = x'07'");
  EXPECT_FALSE(read_file_metadata(*db.lock(), id));
}

TEST_F(StoreTest, ArchivalDescription) {
  const std::string id = file("a.txt", std::nullopt, "x");
  // Returns either the record's JSON or the error text, so successes and refusals can be compared
  // the same way. The profile is passed as a callable, because the function under test decides
  // when to ask for it.
  const auto set = [&](const std::string& workspace, const std::string& resource,
                       const std::string& text) {
    try {
      return json::to_text(set_resource_archival_json(
          *db.lock(), [&] { return profile; }, workspace, resource, text));
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  const std::string limit(65536, 'x');
  // Exactly 65536 bytes is still accepted; the next line adds one byte and is refused.
  EXPECT_EQ(set(ws, id, limit), R"({"resourceId":")" + id + R"(","archivalJson":")" + limit + "\"}");
  EXPECT_EQ(set(ws, id, limit + "x"), "archival_json too large: 65537 bytes > 65536 bytes limit");
  // This text is too long as well, yet the missing resource is reported: the row is looked up
  // before the size is checked.
  EXPECT_EQ(set(ws, "missing", limit + "x"), "resource not found: ws=" + ws + ", res=missing");
  // The id exists, but in another workspace, so it counts as not found.
  EXPECT_EQ(set("other", id, "{}"), "resource not found: ws=other, res=" + id);
  // Surrounding spaces are stored as given, and the next line shows that the text need not be
  // JSON.
  EXPECT_EQ(set(ws, id, " {\"a\":1} "), R"({"resourceId":")" + id + R"(","archivalJson":" {\"a\":1} "})");
  EXPECT_EQ(set(ws, id, "not json"), R"({"resourceId":")" + id + R"(","archivalJson":"not json"})");
  // Two spaces and an ideographic space count as blank, and blank text clears the description
  // instead of storing an empty one.
  EXPECT_EQ(set(ws, id, "  \u3000"), R"({"resourceId":")" + id + R"(","archivalJson":null})");
  EXPECT_EQ(db.lock()->query_row(
                "SELECT archival_json IS NULL FROM resources WHERE id = ?1",
                [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id),
            1);
  // The record is in the resource's manifest too, which always mirrors the row.
  EXPECT_EQ(set(ws, id, R"({"title":"题名"})"),
            R"({"resourceId":")" + id + R"(","archivalJson":"{\"title\":\"题名\"}"})");
  // Resolves the manifest file from the stored workspace id and path, then compares the whole file
  // with the text generated from the row. The check for the title shows that the description did
  // not go missing from both sides alike.
  const mutations::StoredManifest stored = mutations::read_resource_manifest(*db.lock(), id);
  const std::string written = testing::read_file(
      mutations::resolve_workspace_path(profile, stored.workspace_id, stored.manifest_path));
  EXPECT_EQ(written, mutations::resource_manifest_text(stored.manifest));
  EXPECT_THAT(written, ::testing::HasSubstr("题名"));
}

// Without a profile the folder is asked only once the row and the text have passed their checks,
// and its refusal leaves the row and the manifest as they were.
TEST_F(StoreTest, ArchivalDescriptionWithoutAProfile) {
  const std::string id = file("a.txt", std::nullopt, "x");
  // Counts how often the profile was requested, so the cases can tell a check that failed earlier
  // from a refusal by the profile itself.
  int asked = 0;
  const auto set = [&](const std::string& resource, const std::string& text) {
    try {
      json::to_text(set_resource_archival_json(
          *db.lock(),
          [&]() -> fs::path {
            ++asked;
            throw Error("请先登录后再操作本地文件");
          },
          ws, resource, text));
      return std::string("stored");
    } catch (const Error& e) {
      return std::string(e.what());
    }
  };
  // An empty `resource` stands for the file created above. `asked` is 0 where the row or the size
  // check fails first, and 1 where the request gets as far as the folder; clearing with blank text
  // needs the folder too.
  const struct {
    const char* resource;
    std::string text;
    std::string answer;
    int asked;
  } cases[] = {
      {"missing", "{}", "resource not found: ws=" + ws + ", res=missing", 0},
      {"", std::string(65537, 'x'), "archival_json too large: 65537 bytes > 65536 bytes limit", 0},
      {"", R"({"title":"t"})", "请先登录后再操作本地文件", 1},
      {"", "  ", "请先登录后再操作本地文件", 1},
  };
  const mutations::StoredManifest stored = mutations::read_resource_manifest(*db.lock(), id);
  const fs::path manifest =
      mutations::resolve_workspace_path(profile, stored.workspace_id, stored.manifest_path);
  // The manifest may not exist yet, so its absence becomes a text of its own that can be compared
  // before and after.
  const auto manifest_text = [&] {
    return fs::exists(manifest) ? testing::read_file(manifest) : std::string("(no manifest)");
  };
  const std::string before = manifest_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    asked = 0;
    EXPECT_EQ(set(*c.resource ? c.resource : id, c.text), c.answer);
    EXPECT_EQ(asked, c.asked);
  }
  // Neither accepted text reached the row: the description is still NULL after all four calls.
  EXPECT_EQ(db.lock()->query_row(
                "SELECT archival_json IS NULL FROM resources WHERE id = ?1",
                [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id),
            1);
  EXPECT_EQ(manifest_text(), before);
}

TEST_F(StoreTest, DescendantFilesOfAnImport) {
  const std::string top = folder("Top");
  const std::string a = file("a.txt", std::nullopt, "a", top);
  const std::string sub = folder("Sub", top);
  const std::string b = file("b.txt", std::nullopt, "b", sub);
  const std::string bin = folder("Bin", top);
  const std::string c = file("c.txt", std::nullopt, "c", bin);
  const std::string gone = file("gone.txt", std::nullopt, "g", top);
  // Only Bin's own row is marked, so c.txt can be left out only because the walk does not go below
  // a recycled folder; gone.txt is left out by its own mark.
  recycle(bin);
  recycle(gone);
  std::vector<std::string> ids = select_descendant_file_ids(db, {top});
  // Both sides are sorted because the order of the ids is not part of what is checked.
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> expected = {a, b};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ids, expected);
  // The recycled filter applies to what is found below a starting id, not to the starting id
  // itself: a recycled file passed in directly is returned.
  EXPECT_EQ(select_descendant_file_ids(db, {gone}), std::vector<std::string>{gone});
  // Overlapping starting points are not merged: b is found once below Sub and once as itself.
  EXPECT_EQ(select_descendant_file_ids(db, {sub, b}), (std::vector<std::string>{b, b}));
  EXPECT_TRUE(select_descendant_file_ids(db, {}).empty());
  (void)c;

  // One row each for a.txt and b.txt; the recycled files get none.
  extract_file_metadata_for_each(db, profile, select_descendant_file_ids(db, {top}));
  EXPECT_EQ(rows(), 2);
}

}  // namespace
}  // namespace tallow::file_metadata
