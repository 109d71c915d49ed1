// Preview kinds by file name, what a preview loads from the index (with its kind correction), the
// reply built from it over stored files and the preview cache, and a folder's preview candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "json/codec.h"
#include "preview/preview_builder.h"
#include "preview/preview_cache.h"
#include "preview/preview_kind.h"
#include "preview/preview_target.h"
#include "support/build_paths.h"
#include "support/catalogue_fixture.h"
#include "support/external_tools.h"
#include "support/fake_soffice.h"
#include "support/storage_testing.h"

namespace tallow::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Turns the optional kind into text so the table can compare plain strings; "(none)" stands for a
// name without a known kind.
std::string kind_of(std::string_view name) {
  const auto kind = preview_kind_for_file_name(name);
  return kind ? std::string(preview_kind_text(*kind)) : "(none)";
}

TEST(PreviewKind, ByTheTextAfterTheLastDot) {
  // The rows pin the edges. In a.tar.gz just "gz" counts, "notes." has nothing after its dot and
  // so no kind, and the leading dot of .env makes "env" the extension. Case is ignored, and
  // letters outside ASCII do no harm before the dot or after it.
  const std::pair<const char*, const char*> cases[] = {
      {"Report.DOCX", "office"},
      {"report.docx", "office"},
      {"a.tar.gz", "compress"},
      {"backup.tgz", "compress"},
      {"Makefile", "(none)"},
      {"notes.", "(none)"},
      {".env", "text"},
      {".gitignore", "text"},
      {"README.MD", "markdown"},
      {"Notes.Markdown", "markdown"},
      {"x.heic", "image"},
      {"x.Tiff", "image"},
      {"data.csv", "office-legacy"},
      {"page.html", "code"},
      {"config.yml", "xmljson"},
      {"clip.WEBM", "media"},
      {"paper.pdf", "pdf"},
      {"data.xyz", "(none)"},
      {"报告.DOCX", "office"},
      {"x.ÄBC", "(none)"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(kind_of(name), kind) << name;
  // The two image kinds share their text; only TIFF files are converted first.
  EXPECT_EQ(preview_kind_for_file_name("scan.TIF"), PreviewKind::Tiff);
  EXPECT_EQ(preview_kind_for_file_name("x.heic"), PreviewKind::Image);
}

// The fixture keeps a file's index row and its stored bytes apart: file() makes the row, store()
// the bytes, and cache_file() a ready-made preview. With conversions failing, an office preview
// can come only from the cache.
struct PreviewTest : testing::ProfileDatabaseTest {
  // Office conversions fail here, as they do without LibreOffice; the office tool is absent.
  testing::FakeSoffice soffice{"exit 1"};
  // Must stay above the ids below, since members are initialised in order and their initialisers
  // call it.
  testing::CatalogueBuilder b{conn, profile};
  std::string ws = b.workspace("Alpha");
  std::string other = b.workspace("Other");
  std::string folder = b.folder(ws, std::nullopt, "Docs");

  // A file at the root of the workspace, with the resource kind given (as older writers left it).
  std::string file(std::string name, std::optional<std::string> kind = std::nullopt,
                   std::optional<std::string> mime = std::nullopt) {
    std::string id = b.file(ws, std::nullopt, std::move(name), std::move(mime));
    // Overwrites the kind the builder chose, to imitate a row whose kind does not match its name.
    // Without a kind the row stays as built.
    if (kind) conn.execute("UPDATE resources SET resource_kind = ?1 WHERE id = ?2", *kind, id);
    return id;
  }
  // Reads the row itself, so a test can tell a correction that was saved from one that was only
  // answered.
  std::string stored_kind(const std::string& id) {
    return conn.query_row(
        "SELECT resource_kind FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  }
  // Built from the name now in the row, and always within ws, so it does not fit files of the
  // other workspace.
  fs::path stored_path(const std::string& id) {
    const std::string name = conn.query_row(
        "SELECT name FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    return data_root::build_resource_blob_path(profile, ws, id, name);
  }
  // The content is not a decodable picture, which suits tests of paths and kinds; tests of
  // thumbnails must write real image bytes.
  fs::path store(const std::string& id) {
    const fs::path path = stored_path(id);
    testing::write_file(path, "bytes");
    return path;
  }
  // The file gets the current time. To be sure it counts as fresh, move the stored file's time
  // back before the preview is asked for.
  fs::path cache_file(const std::string& name) {
    const fs::path path = preview_cache_dir(profile, ws) / name;
    testing::write_file(path, "cached");
    return path;
  }
  // Runs the two steps of a real request, load and then build. ASSERT cannot be used in a function
  // that returns a value, so a failed load is reported and an empty reply returned.
  ResourcePreview preview(const std::string& id, Fidelity fidelity = Fidelity::Standard) {
    const auto info = load_resource_preview_info(conn, ws, id);
    EXPECT_TRUE(info) << id;
    return info ? build_resource_preview(*info, ws, profile, fidelity) : ResourcePreview{};
  }
};

TEST_F(PreviewTest, LoadFindsFilesOfTheWorkspaceOnlyRecycledOnesToo) {
  const std::string pdf = file("paper.pdf");
  // Three ways to find nothing: a folder's id, an unknown id, and a real file asked for through
  // the wrong workspace.
  EXPECT_FALSE(load_resource_preview_info(conn, ws, folder));
  EXPECT_FALSE(load_resource_preview_info(conn, ws, "no-such-id"));
  EXPECT_FALSE(load_resource_preview_info(conn, other, pdf));
  // Recycling must not hide the file from its preview, unlike in a folder's candidate list.
  b.recycle(pdf);
  const auto info = load_resource_preview_info(conn, ws, pdf);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "paper.pdf");
  EXPECT_EQ(info->preview_kind, PreviewKind::Pdf);
  EXPECT_EQ(info->resource_kind, "pdf");
}

TEST_F(PreviewTest, MediaPdfAndImageKindsAreCorrectedInTheRow) {
  struct Case {
    const char* name;
    const char* stored;
    std::optional<std::string> mime;
    const char* answered;
    const char* kept;  // the row afterwards
  };
  // A kind is corrected by extension or, for "track" without one, by MIME type. voice.opus keeps
  // "document" although its preview is audio, and data.xyz keeps its stored "pdf" because its name
  // says nothing.
  const Case cases[] = {
      {"song.mp3", "document", std::nullopt, "audio", "audio"},
      {"track", "other", "audio/mpeg", "audio", "audio"},
      {"clip.webm", "document", std::nullopt, "video", "video"},
      {"voice.opus", "document", std::nullopt, "document", "document"},
      {"letter.docx", "document", std::nullopt, "document", "document"},
      {"scan.png", "other", std::nullopt, "image", "image"},
      {"data.xyz", "pdf", std::nullopt, "pdf", "pdf"},
  };
  for (const Case& c : cases) {
    const std::string id = file(c.name, c.stored, c.mime);
    const auto info = load_resource_preview_info(conn, ws, id);
    ASSERT_TRUE(info) << c.name;
    EXPECT_EQ(info->resource_kind, c.answered) << c.name;
    // Loading is what updates the row, so this read has to come after it.
    EXPECT_EQ(stored_kind(id), c.kept) << c.name;
  }
}

TEST_F(PreviewTest, KindsAndPathsOfTheReply) {
  struct Case {
    const char* name;
    std::optional<std::string> kind;  // stored resource kind, when not the writer's
    bool stored;
    const char* preview_kind;
    bool has_path;
  };
  // The stored kind decides where the name does not: data.xyz is shown as a PDF because its row
  // says so. A kind can also come without a path, as for main.py and notes.md, while page.html
  // gets one.
  const Case cases[] = {
      {"song.mp3", "document", true, "audio", true},
      {"voice.opus", "document", true, "audio", true},
      {"clip.mp4", "video", true, "video", true},
      {"clip.webm", "document", true, "video", true},
      {"paper.pdf", std::nullopt, true, "pdf", true},
      {"paper2.pdf", std::nullopt, false, "pdf", false},
      {"data.xyz", "pdf", true, "pdf", true},
      {"photo.JPG", std::nullopt, true, "image", true},
      {"scan.tif", std::nullopt, true, "image", false},  // never the TIFF itself
      {"old.doc", std::nullopt, false, "none", false},
      {"old2.doc", std::nullopt, true, "none", false},   // no converter here
      {"deck.pptx", std::nullopt, true, "none", false},  // no cached PDF, no converter
      {"page.html", std::nullopt, true, "code", true},
      {"main.py", std::nullopt, true, "code", false},
      {"notes.md", std::nullopt, true, "markdown", false},
      {"Makefile", std::nullopt, true, "none", false},
  };
  for (const Case& c : cases) {
    const std::string id = file(c.name, c.kind);
    // Empty for rows that are not stored. Each row expecting a path is also stored, so the
    // dereference below always has a value.
    const std::optional<fs::path> path =
        c.stored ? std::optional<fs::path>(store(id)) : std::nullopt;
    const ResourcePreview p = preview(id);
    EXPECT_EQ(p.resource_id, id);
    EXPECT_EQ(p.preview_kind, c.preview_kind) << c.name;
    EXPECT_EQ(p.preview_path.has_value(), c.has_path) << c.name;
    if (c.has_path) {
      EXPECT_EQ(*p.preview_path, path_text(*path)) << c.name;
    }
    // This holds for photo.JPG too, because its placeholder bytes cannot be decoded into a
    // thumbnail.
    EXPECT_FALSE(p.thumbnail_path) << c.name;
  }
}

TEST_F(PreviewTest, MimeTypesOfDataTablesAndOtherFiles) {
  const std::string table = file("t.xlsx");
  // The recognition result is what makes this row a data table, and its MIME type is then answered
  // as an empty string.
  b.set_recognition(table, R"({"sheet":"Sheet1"})");
  store(table);
  const std::string plain = file("beta.txt");
  const std::string typed = file("gamma.png", std::nullopt, "image/png");
  // Comparing the whole text also shows that absent paths are left out of the JSON instead of
  // being written as null.
  EXPECT_EQ(json::to_text(preview(table)),
            R"({"resourceId":")" + table + R"(","mimeType":"","previewKind":"none"})");
  // Neither this file nor the next has stored bytes: the MIME type comes from the row, with
  // application/octet-stream when the row has none.
  EXPECT_EQ(preview(plain).mime_type, "application/octet-stream");
  EXPECT_EQ(preview(typed).mime_type, "image/png");
}

TEST_F(PreviewTest, CachedOfficePdfAndPdfThumbnails) {
  const std::string deck = file("deck.pptx");
  const fs::path stored = store(deck);
  // Moved back an hour so that the PDF cached next is clearly the newer of the two.
  fs::last_write_time(stored, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const fs::path cached = cache_file(deck + ".preview.pdf");
  const ResourcePreview standard = preview(deck);
  EXPECT_EQ(standard.preview_kind, "pdf");
  EXPECT_EQ(standard.preview_path, path_text(cached));
  EXPECT_FALSE(standard.thumbnail_path);
  // High fidelity reuses the same fresh PDF; a document shown as PDF answers its thumbnail too.
  EXPECT_EQ(preview(deck, Fidelity::High).preview_path, path_text(cached));
  const fs::path deck_thumb = cache_file(deck + ".pdf.thumb.png");
  EXPECT_EQ(preview(deck).thumbnail_path, path_text(deck_thumb));
  EXPECT_EQ(preview(deck, Fidelity::High).thumbnail_path, path_text(deck_thumb));
  // A stored file newer than the cached PDF makes the cache stale.
  fs::last_write_time(stored, fs::file_time_type::clock::now() + std::chrono::hours(1));
  // The stale PDF is not shown as a substitute: a new conversion is tried, fails here, and leaves
  // the kind at "none".
  EXPECT_EQ(preview(deck).preview_kind, "none");

  const std::string pdf = file("paper.pdf");
  const fs::path pdf_path = store(pdf);
  // A PDF's thumbnail is only looked up. Asking for the preview neither answers one nor creates
  // the file.
  EXPECT_FALSE(preview(pdf).thumbnail_path);
  EXPECT_FALSE(fs::exists(preview_cache_dir(profile, ws) / (pdf + ".pdf.thumb.png")));
  fs::last_write_time(pdf_path, fs::file_time_type::clock::now() - std::chrono::hours(1));
  const fs::path thumb = cache_file(pdf + ".pdf.thumb.png");
  EXPECT_EQ(json::to_text(preview(pdf)),
            R"({"resourceId":")" + pdf + R"(","mimeType":"application/octet-stream",)" +
                R"("previewKind":"pdf","previewPath":")" + path_text(pdf_path) +
                R"(","thumbnailPath":")" + path_text(thumb) + R"("})");
}

// The grid's cards ask at standard fidelity: a picture's thumbnail is made for them. The preview
// tab asks at high fidelity, shows the stored file and makes no thumbnail.
TEST_F(PreviewTest, PicturesAnswerTheirCardThumbnail) {
  const std::string id = file("photo.jpg");
  const fs::path stored = stored_path(id);
  // Real JPEG bytes, since the thumbnail is made by decoding the stored file.
  testing::write_file(stored, base::read_file(tallow::testing::fixtures_dir().string() +
                                              "/imaging/blue-600x400.jpg"));
  // High fidelity has to be asked first, while no thumbnail exists, to show that it makes none.
  const ResourcePreview tab = preview(id, Fidelity::High);
  EXPECT_EQ(tab.preview_path, path_text(stored));
  EXPECT_FALSE(tab.thumbnail_path);
  const ResourcePreview card = preview(id);
  EXPECT_EQ(card.preview_kind, "image");
  EXPECT_EQ(card.preview_path, path_text(stored));
  ASSERT_TRUE(card.thumbnail_path);
  // Only the folder is compared, as the file is not named after the resource id.
  EXPECT_TRUE(card.thumbnail_path->starts_with(path_text(preview_cache_dir(profile, ws))));
  EXPECT_TRUE(fs::exists(*card.thumbnail_path));
  // Once the card's request has made the thumbnail, high fidelity answers it as well.
  EXPECT_EQ(preview(id, Fidelity::High).thumbnail_path, card.thumbnail_path);

  // A TIFF has one beside its PNG preview, even one whose pixels only the libtiff fallback turns
  // into that PNG (YCbCr without subsampling).
  const std::string scan = file("scan.tif");
  const fs::path tif = stored_path(scan);
  // One pixel of three samples. Writing this file also creates the folder that raw2tiff then
  // writes the TIFF into.
  testing::write_file(tif.parent_path() / "pixels.raw", std::string("\x4c\x55\xff", 3));
  testing::run_tool({"raw2tiff", "-w", "1", "-l", "1", "-b", "3", "-p", "ycbcr", "-c", "none",
                     (tif.parent_path() / "pixels.raw").string(), tif.string()});
  // Sets the subsampling tag to 1 by 1, to match raw data that holds a full set of samples for its
  // pixel.
  testing::run_tool({"tiffset", "-s", "530", "1", "1", tif.string()});
  const ResourcePreview tiff = preview(scan);
  EXPECT_EQ(tiff.preview_path, path_text(preview_cache_dir(profile, ws) / (scan + ".png")));
  ASSERT_TRUE(tiff.thumbnail_path);
  EXPECT_TRUE(tiff.thumbnail_path->ends_with(".thumb.jpg"));
}

TEST_F(PreviewTest, AStoredFileUnderAnOutdatedNameIsRepairedAndShown) {
  const std::string id = file("new.png");
  const fs::path expected = stored_path(id);
  // The row says new.png but the resource's folder holds only old.png, so the expected path does
  // not exist until the preview is asked for.
  testing::write_file(expected.parent_path() / "old.png", "bytes");
  EXPECT_EQ(preview(id).preview_path, path_text(expected));
  // The reply could name a path without a file behind it; this shows that the repair reached the
  // disk.
  EXPECT_TRUE(fs::exists(expected));
}

TEST_F(PreviewTest, FolderCandidatesAreItsLiveFilesByName) {
  const std::string lower = b.file(ws, folder, "a.pdf");
  const std::string upper = b.file(ws, folder, "B.pdf");
  const std::string table = b.file(ws, folder, "t.xlsx");
  // Even an empty recognition object is enough to mark the file as a data table.
  b.set_recognition(table, "{}");
  // The subfolder and the recycled file below must both be missing from the candidates.
  b.folder(ws, folder, "Sub");
  b.recycle(b.file(ws, folder, "gone.pdf"));
  const auto candidates = list_folder_preview_candidates(conn, ws, folder);
  std::vector<std::string> ids;
  for (const auto& c : candidates) ids.push_back(c.id);
  // B.pdf comes before a.pdf because names are ordered by character code, where capitals precede
  // small letters; ignoring case would swap them.
  EXPECT_THAT(ids, ElementsAre(upper, lower, table));
  EXPECT_EQ(candidates[0].resource_kind, "pdf");
  EXPECT_FALSE(candidates[0].is_data_table);
  EXPECT_TRUE(candidates[2].is_data_table);
  // The folder's id alone is not enough: under another workspace the list is empty, not an error.
  EXPECT_TRUE(list_folder_preview_candidates(conn, other, folder).empty());
}

}  // namespace
}  // namespace tallow::preview
