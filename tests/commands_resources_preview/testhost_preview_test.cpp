// The preview, thumbnail and barcode commands through the real test host, over files the host
// imported itself.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "sqlite/connection.h"
#include "support/document_bombs.h"
#include "support/external_tools.h"
#include "support/fake_office_tool.h"
#include "support/fake_soffice.h"
#include "support/pdf_builder.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

namespace fs = std::filesystem;
using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the first "id" member of a reply, or an empty string when there is none. For an import of
// one file this serves as the file's id.
std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

// A named pipe between the test and a stand-in tool: the tool writes a line when it has started
// and reads one before it goes on.
struct Gate {
  std::filesystem::path started, go;
  // Both pipes must exist before the script runs, or the shell's redirection would create a plain
  // file in place of the first. mkfifo fails on a name already taken, so two gates in one folder
  // need different names.
  Gate(const std::filesystem::path& dir, const std::string& name)
      : started(dir / (name + ".started")), go(dir / (name + ".go")) {
    EXPECT_EQ(::mkfifo(started.c_str(), 0600), 0);
    EXPECT_EQ(::mkfifo(go.c_str(), 0600), 0);
  }
  // The shell lines a stand-in runs to signal and wait.
  std::string script() const {
    // Opening a pipe blocks until the other end is open, so the tool stands at the first line
    // until the test listens and at the second until release writes. The paths go in unquoted and
    // must hold no blanks or shell characters.
    return "echo started > " + started.string() + "\nread line < " + go.string() + "\n";
  }
  // Whether the tool signalled within 60 s.
  bool wait_started() const {
    // Without O_NONBLOCK this open would block until a writer came, and the time limit of the poll
    // below would never start if the tool did not run.
    const tallow::base::UniqueFd fd(::open(started.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    pollfd p{fd.get(), POLLIN, 0};
    // A pipe whose writer has gone also wakes poll, with POLLHUP alone, so POLLIN is checked to be
    // sure that a line arrived. The line is left unread and goes when the descriptor closes.
    return fd && ::poll(&p, 1, 60'000) == 1 && (p.revents & POLLIN) != 0;
  }
  // Call it after wait_started: the open blocks until the tool has reached its read, and a tool
  // that never gets there would hang the test. The newline among the 3 bytes is what ends the
  // shell's read.
  void release() const {
    const tallow::base::UniqueFd fd(::open(go.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.get(), "go\n", 3), 3);
  }
};

std::string json_bytes(const std::string& bytes) {
  std::string out = "[";
  // The loop variable is unsigned so that high bytes come out as 128 to 255 and not as negative
  // numbers. A comma is added once out holds more than the bracket: bytes 0x89 and 0x50 give
  // [137,80], and no bytes give [].
  for (unsigned char c : bytes) out += (out.size() > 1 ? "," : "") + std::to_string(c);
  return out + "]";
}

TEST(TesthostPreviewTest, CommandsAnswerThroughTheBridge) {
  // The host finds no LibreOffice, so Office previews fail at once.
  tallow::testing::ScopedEnv no_office("TALLOWMERE_SOFFICE", "/nonexistent/soffice");
  // Started after the variable is set, because the host takes over the environment as it is at its
  // start.
  Testhost host;
  ASSERT_GT(host.port(), 0);
  // The eight-byte PNG signature followed by plain text. The thumbnail command accepts it below,
  // so it does not decode the image.
  const std::string png = "\x89PNG\r\n\x1A\n-thumbnail";
  EXPECT_EQ(host.invoke("get_resource_preview", R"({"workspaceId":"w","resourceId":"r"})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("prefetch_folder_previews", R"({"workspaceId":"w","folderId":"f"})"),
            R"({"ok":true,"value":null})");
  // Two layers of result: the bridge call succeeds, and the scan's own failure sits inside the
  // value with an empty list. The scan checks further down have the same shape.
  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":"w","resourceId":"r1"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"无法获取数据目录: 请先登录后再操作本地文件"}})");
  // The rows also fix the order of the checks. The oversized row has no PNG signature either, yet
  // it is refused for its size, which is 2 MiB plus one byte. Seven bytes of the signature are one
  // too few. Only the last row passes all the byte checks, and it then fails for want of a
  // profile.
  const struct {
    std::string bytes;
    const char* reply;
  } bad_bytes[] = {
      {"", "persist_pdf_thumbnail_cache: empty png bytes"},
      {std::string(2097153, 'x'),
       "persist_pdf_thumbnail_cache: thumbnail too large: 2097153 bytes > 2097152 bytes limit"},
      {"\xFF\xD8\xFF\xE0jpeg", "persist_pdf_thumbnail_cache: only PNG bytes are accepted"},
      {png.substr(0, 7), "persist_pdf_thumbnail_cache: only PNG bytes are accepted"},
      {png, "请先登录后再操作本地文件"},
  };
  for (const auto& b : bad_bytes) {
    EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache",
                          R"({"workspaceId":"w","resourceId":"r","pngBytes":)" + json_bytes(b.bytes) + "}"),
              std::string(R"({"ok":false,"error":")") + b.reply + "\"}");
  }

  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-8"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  // Imports one file at the top of the workspace and returns its id. The name goes into the JSON
  // unescaped, so it must hold no quotes or backslashes.
  const auto import = [&](const std::string& name, const std::string& bytes) {
    return first_id(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                                        R"(","files":[{"fileName":")" + name +
                                                        R"(","bytes":)" + json_bytes(bytes) + "}]}}"));
  };
  // A single blank page of 10 by 10 units. The objects refer to each other by their place in this
  // list, counted from 1, so their order matters.
  const std::string pdf_bytes = tallow::testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
      "/Root 1 0 R");
  // The extension is in capitals on purpose for the checks below: the preview still has to call it
  // a PDF.
  const std::string pdf = import("Report.PDF", pdf_bytes);
  const std::string docx = import("Notes.docx", "not really a document");
  const std::string md = import("read.md", "# hi");

  // The extra text is spliced in before the closing brace, so it has to begin with a comma.
  const auto preview = [&](const std::string& id, const std::string& extra = "") {
    return host.invoke("get_resource_preview",
                       R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + "\"" + extra + "}");
  };
  EXPECT_THAT(preview(pdf), StartsWith(R"({"ok":true,"value":{"resourceId":")" + pdf + R"(","mimeType":")"));
  EXPECT_THAT(preview(pdf), HasSubstr(R"("previewKind":"pdf","previewPath":")"));
  EXPECT_THAT(preview(md), HasSubstr(R"("previewKind":"markdown"})"));
  // A workspace's id is not a resource, and an unknown resource previews as null, not as an error.
  EXPECT_EQ(preview(ws), R"({"ok":true,"value":null})");
  // Without the office tool and LibreOffice an Office document previews as "none".
  EXPECT_THAT(preview(docx, R"(,"highFidelity":null)"), HasSubstr(R"("previewKind":"none"})"));

  // Stops inside the open quote of resourceId; each call adds the id and closes the quote itself.
  const std::string persist = R"({"workspaceId":")" + ws + R"(","resourceId":")";
  // The pattern has to match the whole reply. The cached name is the resource id followed by
  // .pdf.thumb.png, in lower case although the file was imported as Report.PDF.
  EXPECT_THAT(host.invoke("persist_pdf_thumbnail_cache", persist + pdf + R"(","pngBytes":)" + json_bytes(png) + "}"),
              ::testing::MatchesRegex(R"re(\{"ok":true,"value":".*/_preview_cache/)re" + pdf + R"re(\.pdf\.thumb\.png"\})re"));
  // The same preview as before now also names the stored thumbnail, so the cache is consulted on
  // each request here.
  EXPECT_THAT(preview(pdf), HasSubstr(R"(.pdf.thumb.png"})"));
  // The bytes are a valid thumbnail this time, so the refusal comes from the resource itself. An
  // id that does not exist gets a different error, and an unknown folder in the prefetch gets
  // none.
  EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache", persist + docx + R"(","pngBytes":)" + json_bytes(png) + "}"),
            R"({"ok":false,"error":"persist_pdf_thumbnail_cache: only pdf files supported, got Notes.docx"})");
  EXPECT_EQ(host.invoke("persist_pdf_thumbnail_cache", persist + "nope" + R"(","pngBytes":)" + json_bytes(png) + "}"),
            R"({"ok":false,"error":"resource not found: workspace=)" + ws + R"(, id=nope"})");
  EXPECT_EQ(host.invoke("prefetch_folder_previews", R"({"workspaceId":")" + ws + R"(","folderId":"none"})"),
            R"({"ok":true,"value":null})");

  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":")" + ws + R"(","resourceId":"r1"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"资源不存在: resource_id=r1, Query returned no rows"}})");
  // A readable PDF without codes is a success with an empty list; scanned is 0 for this blank
  // page.
  EXPECT_EQ(host.invoke("plugin_scan_qrcode_by_resource", R"({"workspaceId":")" + ws + R"(","resourceId":")" + pdf + "\"}"),
            R"({"ok":true,"value":{"ok":true,"qrcodes":[],"source":"pdf","scanned":0}})");
  EXPECT_EQ(host.invoke("plugin_scan_qrcode", R"({"path":"/nonexistent/x.png"})"),
            R"({"ok":true,"value":{"ok":false,"qrcodes":[],"error":"文件不存在: /nonexistent/x.png"}})");
  EXPECT_EQ(host.stop(), 0);
}

TEST(TesthostPreviewTest, APreviewRequestStopsTheFolderPrefetchAfterTheFileAtHand) {
  const tallow::base::TempDir tmp = tallow::base::TempDir::create("prefetch-cancel-");
  const Gate render(tmp.path(), "pdftoppm"), convert(tmp.path(), "soffice");
  // The prefetch renders the folder's PDF first (outside the conversion lock) and would convert
  // its document next; LibreOffice and pdftoppm are stand-ins that wait for the test.
  tallow::testing::FakeSoffice soffice("case \"$src\" in *Hold.docx) " + convert.script() +
                                       ";; esac\n" + tallow::testing::kSofficeMakesPdf);
  const std::filesystem::path bin = tmp.path() / "bin";
  std::filesystem::create_directories(bin);
  // Only the folder's PDF waits: the opened document's own thumbnail, made in the background from
  // its PDF preview, fails at once.
  tallow::testing::write_file(bin / "pdftoppm", "#!/bin/sh\ncase \"$*\" in *A.pdf*) " +
                                                    render.script() + ";; esac\nexit 1\n");
  ::chmod((bin / "pdftoppm").c_str(), 0755);
  tallow::testing::ScopedEnv path("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str());
  Testhost host(tallow::testing::TesthostOptions{.capture_stderr = true});
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  const std::string folder = first_id(host.invoke(
      "create_resource", R"({"params":{"workspaceId":")" + ws + R"(","name":"Inbox","type":"folder"}})"));
  // An empty parent leaves the parentId member out altogether, which puts the file at the top of
  // the workspace.
  const auto import = [&](const std::string& name, const std::string& bytes, const std::string& parent) {
    const std::string parent_key = parent.empty() ? "" : R"(,"parentId":")" + parent + "\"";
    return first_id(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws + "\"" +
                                                        parent_key + R"(,"files":[{"fileName":")" +
                                                        name + R"(","bytes":)" + json_bytes(bytes) + "}]}}"));
  };
  import("A.pdf", tallow::testing::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                               "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                                              "/Root 1 0 R"),
         folder);
  import("B.docx", "a document", folder);
  // Kept outside the folder, so the prefetch has no reason to touch it and its conversion can only
  // come from the preview request.
  const std::string hold = import("Hold.docx", "the document opened", "");

  // The reply arrives while the rendering is still held at its gate, so the prefetch must go on in
  // the background after answering.
  ASSERT_EQ(host.invoke("prefetch_folder_previews",
                        R"({"workspaceId":")" + ws + R"(","folderId":")" + folder + "\"}"),
            R"({"ok":true,"value":null})");
  ASSERT_TRUE(render.wait_started());
  // The user opens a document while the prefetch is at its first file.
  std::string opened;
  // The request needs a thread of its own because invoke returns only with the reply, and that
  // waits for a conversion the test still holds. The string is written by the thread and read only
  // after the join.
  std::thread request([&] {
    opened = host.invoke("get_resource_preview", R"({"workspaceId":")" + ws +
                                                     R"(","resourceId":")" + hold +
                                                     R"(","highFidelity":true})");
  });
  // Once the opened document is being converted, its request has been taken up, while the prefetch
  // still sits in its first file.
  ASSERT_TRUE(convert.wait_started());
  // The rendering is let go first and the conversion stays held until both log lines have
  // appeared. The prefetch therefore has to notice the cancellation and finish while the opened
  // document is still in LibreOffice.
  render.release();
  EXPECT_TRUE(host.wait_stderr("prefetch_folder_previews: 用户点击取消,退出预生成队列"));
  EXPECT_TRUE(host.wait_stderr("prefetch_folder_previews: 完成"));
  convert.release();
  request.join();
  EXPECT_THAT(opened, HasSubstr(R"("previewKind":"pdf","previewPath":")"));
  EXPECT_THAT(opened, HasSubstr(hold + R"(.preview.pdf")"));
  // LibreOffice ran for the opened document only: the queued one was never converted.
  const std::string calls = soffice.args();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << calls;
  EXPECT_THAT(calls, HasSubstr("Hold.docx"));
  EXPECT_THAT(calls, ::testing::Not(HasSubstr("B.docx")));
  EXPECT_EQ(host.stop(), 0);
}

// What a folder holds, names relative to it; empty when it is missing.
std::vector<std::string> contents(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // The calls that take an error code end the loop on a failure instead of throwing; a missing
  // folder fails at once and gives an empty list. Subfolders are listed too, so one left behind
  // empty still shows.
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    names.push_back(std::filesystem::relative(it->path(), dir).string());
  return names;
}

// A host with a profile and a workspace, whose TMPDIR is a folder of the test's own.
struct PreviewHost {
  // The order of the members matters. The two folders must exist before TMPDIR points at one of
  // them, and TMPDIR must be set before the host starts. Destruction runs backwards: the host goes
  // first, then the variable is restored, then the folders are removed.
  tallow::base::TempDir data = tallow::base::TempDir::create("preview-data-");
  tallow::base::TempDir tmp = tallow::base::TempDir::create("preview-tmp-");
  tallow::testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  Testhost host{tallow::testing::TesthostOptions{.xdg_data_home = data.path()}};
  std::string ws;

  PreviewHost() {
    EXPECT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
  }
  // A file resource whose stored file then holds `bytes` (written in place: large packages do
  // not go through the bridge).
  std::string store(const std::string& name, const std::string& bytes) {
    // The import carries two bytes only, to get a row and a stored file; the real content replaces
    // that file afterwards at the path the host reports.
    const std::string id = first_id(host.invoke(
        "import_resources", R"({"params":{"workspaceId":")" + ws + R"(","files":[{"fileName":")" +
                                name + R"(","bytes":[80,75]}]}})"));
    std::smatch m;
    const std::string reply = host.invoke(
        "resolve_blob_path", R"({"workspaceId":")" + ws + R"(","resourceId":")" + id + R"("})");
    EXPECT_TRUE(std::regex_search(reply, m, std::regex(R"re("value":"([^"]+)")re"))) << reply;
    tallow::base::write_file_atomic(m[1].str(), bytes);
    return id;
  }
  std::string preview(const std::string& id, bool high_fidelity) {
    return host.invoke("get_resource_preview", R"({"workspaceId":")" + ws + R"(","resourceId":")" +
                                                   id + R"(","highFidelity":)" +
                                                   (high_fidelity ? "true" : "false") + "}");
  }
  // Follows the profile key given in the constructor: with another key this path would not exist,
  // and a check that the cache is empty would pass without looking at anything.
  std::filesystem::path cache() const {
    return host.xdg_data_home() / "com.tallowmere.desktop" / "profiles" / "user-9" / "workspaces" /
           ws / "_preview_cache";
  }
};

// Packages of kilobytes that would hold LibreOffice for minutes: refused with the reason before
// the office tool or LibreOffice starts, leaving nothing behind.
TEST(TesthostPreviewTest, OfficeDocumentsPastTheConversionBoundsAreRefusedBeforeAnyConverter) {
  tallow::testing::FakeOfficeTool tool;
  tool.plan(R"({"reply":{"stdout":"usage: view","exit":0}})");  // a tool that renders
  tallow::testing::FakeSoffice soffice(tallow::testing::kSofficeMakesPdf);
  PreviewHost h;
  // Each package is small on disk and huge in another way. The first one has two cells at opposite
  // corners of the largest sheet, 16,384 columns by 1,048,576 rows; the second has 100,000 sheets
  // that share one part; the last two inflate far past their size.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"corner.xlsx", tallow::testing::xlsx_with_cells({"A1", "XFD1048576"}, "A1:XFD1048576")},
      {"sheets.xlsx", tallow::testing::xlsx_sheets_of_one_part(100'000, 0)},
      {"bomb.docx", tallow::testing::docx_of_900_mib()},
      {"zipbomb.docx", tallow::testing::docx_zip_bomb(1024)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = h.store(c.name, c.bytes);
    // Both fidelities are asked for, so neither route to a converter can skip the check.
    for (const bool high : {false, true}) {
      EXPECT_EQ(h.preview(id, high),
                R"({"ok":false,"error":"文档过大，已停止解析（解压后超过 256 MiB）"})");
    }
  }
  EXPECT_EQ(soffice.args(), "");
  // The tool may be asked for its help text, to find out what it can do, but must not be given a
  // document.
  for (const std::string& call : tool.calls()) EXPECT_THAT(call, HasSubstr(R"(["--help"])"));
  EXPECT_THAT(contents(h.tmp.path()), ::testing::IsEmpty());
  EXPECT_THAT(contents(h.cache()), ::testing::IsEmpty());
  // A sheet that only claims the whole grid is laid out as small as it is.
  const std::string claimed =
      h.store("claimed.xlsx", tallow::testing::xlsx_with_cells({"A1"}, "A1:XFD1048576"));
  // The counterpart of corner.xlsx: the declared range is the same, but only A1 is there. It has
  // to pass, so the refusal must rest on the cells present and not on the range claimed.
  EXPECT_THAT(h.preview(claimed, false), HasSubstr(R"("ok":true)"));
}

// LibreOffice's own temporary files (it inflates a package's parts into TMPDIR) go with the
// conversion, whether it succeeds or fails.
TEST(TesthostPreviewTest, AConversionLeavesNoTemporaryFileBehind) {
  tallow::testing::FakeOfficeTool absent(tallow::testing::FakeOfficeTool::Presence::Absent);
  // The temporary file is written before the script decides whether to fail, so both documents
  // leave one to be cleared. Any source path that holds "fails" makes the script exit with 1.
  tallow::testing::FakeSoffice soffice(
      R"(head -c 100000 /dev/zero > "$TMPDIR/lu1234.tmp"; case "$src" in *fails*) exit 1;; esac; )" +
      std::string(tallow::testing::kSofficeMakesPdf));
  PreviewHost h;
  const std::string made = h.store("made.docx", tallow::testing::docx_package(1, 200));
  const std::string failed = h.store("fails.docx", tallow::testing::docx_package(1, 200));
  EXPECT_THAT(h.preview(made, false), HasSubstr(R"("previewKind":"pdf")"));
  // A failed conversion is still a successful call: the preview answers with the kind "none".
  EXPECT_THAT(h.preview(failed, true), HasSubstr(R"("previewKind":"none")"));
  // Shows that the failing document did reach LibreOffice; otherwise the empty folder below would
  // prove nothing for it.
  EXPECT_THAT(soffice.args(), HasSubstr("fails.docx"));
  EXPECT_THAT(contents(h.tmp.path()), ::testing::IsEmpty());
}

// A preview that repairs the resource kind an older writer left in the row writes the resource's
// manifest along with it: the next start has no manifest to rewrite.
TEST(TesthostPreviewTest, AKindRepairedByThePreviewIsInTheManifestAtOnce) {
  tallow::base::TempDir xdg = tallow::base::TempDir::create("testhost-preview-kind-");
  const std::string sign_in = R"({"req":{"profileKey":"user-9"}})";
  std::string ws, song;
  {
    // The host is closed at the end of this block, before the test opens the database file itself.
    Testhost host({.xdg_data_home = xdg.path()});
    ASSERT_THAT(host.invoke("switch_data_profile", sign_in), HasSubstr(R"("ok":true)"));
    ws = first_id(host.invoke("create_workspace", R"({"params":{"name":"W"}})"));
    song = first_id(host.invoke(
        "import_resources", R"({"params":{"workspaceId":")" + ws +
                                R"(","files":[{"fileName":"song.mp3","bytes":[73,68,51]}]}})"));
    ASSERT_FALSE(song.empty());
  }
  fs::path index;
  for (const auto& e : fs::recursive_directory_iterator(xdg.path())) {
    // The parent folder is checked as well as the file name, so that an index belonging to
    // something other than this profile is not the one changed.
    if (e.path().filename() == "index.sqlite" && e.path().parent_path().filename() == "user-9") {
      index = e.path();
    }
  }
  ASSERT_FALSE(index.empty());
  // As an older writer left it.
  tallow::sqlite::Connection::open(index).execute(
      "UPDATE resources SET resource_kind = 'document' WHERE id = ?1", song);
  // Signs in, waits until the log has got as far as the data tables, and returns what was logged
  // by then, where the caller looks for the manifest count.
  const auto start = [&](Testhost& host) {
    EXPECT_THAT(host.invoke("switch_data_profile", sign_in), HasSubstr(R"("ok":true)"));
    EXPECT_TRUE(host.wait_stderr(" data tables")) << host.stderr_text();
    return host.stderr_text();
  };
  {
    // The direct change to the row left the manifest behind, so this start rewrites one. Row and
    // manifest now agree on the wrong kind, and the preview that follows is what corrects it.
    Testhost host({.xdg_data_home = xdg.path(), .capture_stderr = true});
    EXPECT_THAT(start(host), HasSubstr("; wrote 1 manifests;")) << "the row changed behind us";
    EXPECT_THAT(host.invoke("get_resource_preview",
                            R"({"workspaceId":")" + ws + R"(","resourceId":")" + song + "\"}"),
                HasSubstr(R"("ok":true)"));
  }
  // Had the preview corrected the row alone, the manifest would still say 'document' and this
  // start would count 1.
  Testhost host({.xdg_data_home = xdg.path(), .capture_stderr = true});
  EXPECT_THAT(start(host), HasSubstr("; wrote 0 manifests;"));
}

}  // namespace
