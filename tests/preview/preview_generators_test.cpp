// The preview cache's freshness rule, and every row of the Office generators' log tables against
// the fake office tool and a stand-in LibreOffice; two requests at once make one conversion.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "preview/preview_cache.h"
#include "preview/preview_office.h"
#include "support/fake_office_tool.h"
#include "support/fake_soffice.h"
#include "support/storage_testing.h"

namespace tallow::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Gives a file one timestamp for both access and modification, down to the nanosecond. The
// assertion leaves only this helper when it fails, so the calling test is marked failed but keeps
// running.
void set_mtime(const fs::path& path, timespec when) {
  const timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PreviewCache, FreshnessAtFullResolution) {
  base::TempDir tmp = base::TempDir::create("preview-fresh-");
  const fs::path source = tmp.path() / "a.docx", cached = tmp.path() / "a.preview.png";
  testing::write_file(source, "s");
  testing::write_file(cached, "c");
  // Equal stamps count as fresh: 500 ns on both sides passes, and moving the source to 501 ns
  // makes the same cached file stale. A comparison in whole seconds would see no difference and
  // fail the second check.
  set_mtime(source, {1'700'000'000, 500});
  set_mtime(cached, {1'700'000'000, 500});
  EXPECT_TRUE(is_preview_cache_fresh(source, cached));
  set_mtime(source, {1'700'000'000, 501});
  EXPECT_FALSE(is_preview_cache_fresh(source, cached));
  // When either file is missing the answer is a plain false; an exception here would fail the
  // test.
  EXPECT_FALSE(is_preview_cache_fresh(tmp.path() / "missing", cached));
  EXPECT_FALSE(is_preview_cache_fresh(source, tmp.path() / "missing"));
}

TEST(PreviewCache, FolderCreatedOnDemand) {
  base::TempDir tmp = base::TempDir::create("preview-dir-");
  const fs::path dir = ensure_preview_cache_dir(tmp.path(), "ws1");
  EXPECT_EQ(dir, tmp.path() / "workspaces" / "ws1" / "_preview_cache");
  // The folder exists by now, and asking again must give the same path instead of an error.
  EXPECT_EQ(ensure_preview_cache_dir(tmp.path(), "ws1"), dir);
  // A regular file sitting where the folder belongs makes the creation fail. Only the start of the
  // message is compared, so the detail after it may vary.
  testing::write_file(tmp.path() / "workspaces" / "ws2" / "_preview_cache", "a file");
  try {
    ensure_preview_cache_dir(tmp.path(), "ws2");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_THAT(std::string(e.what()), ::testing::StartsWith("创建预览缓存目录失败: "));
  }
}

// ---- the Office generators ----

struct Note {
  LogLevel level;
  std::string text;
};

// Each test gets its own fixture object, hence its own folder, tool, notes and empty cache. The
// cache persists within one test, so a step that must convert again first removes the file cached
// by the step before.
struct OfficePreviews : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("office-preview-");
  testing::FakeOfficeTool tool;
  // Guards notes while requests run, since the log callback can be called from two threads.
  // take_notes does not lock, so call it only once the requesting threads are joined.
  std::mutex mutex;
  std::vector<Note> notes;
  // Built from tmp, which must therefore stay declared above it. The last value, r1, becomes the
  // stem of the cached names, such as r1.preview.png.
  ConversionSource source{tmp.path() / "Report.docx", tmp.path(), "ws", "r1"};
  fs::path cache = tmp.path() / "workspaces" / "ws" / "_preview_cache";

  OfficePreviews() { testing::write_file(source.stored_file, "the document"); }

  // The callback captures the fixture and must not outlive it. With with_tool false the tool path
  // is empty, which the generators treat differently from a path that fails to start.
  OfficePreviewEnv env(bool with_tool = true) {
    return {with_tool ? std::optional<fs::path>(tool.tool()) : std::nullopt,
            [this](LogLevel level, std::string_view text) {
              std::lock_guard lock(mutex);
              notes.push_back({level, std::string(text)});
            }};
  }
  // The notes so far as "D:", "I:" or "W:" and the text up to the first ": " (the path or error
  // after it varies); taken notes are cleared.
  std::vector<std::string> take_notes() {
    std::vector<std::string> out;
    for (const Note& n : notes) {
      const char* level = n.level == LogLevel::Debug ? "D:" : n.level == LogLevel::Info ? "I:" : "W:";
      // A note without ": " is kept whole, because find then returns npos and substr takes
      // everything. With it, "尝试 COM 兜底: nothing" is cut to "尝试 COM 兜底".
      out.push_back(level + n.text.substr(0, n.text.find(": ")));
    }
    // Clearing here lets each ElementsAre list just the notes of the requests made since the
    // previous take.
    notes.clear();
    return out;
  }
  std::string file_of(const std::string& path) { return fs::path(path).filename().string(); }
  // Each argument is pasted unquoted into the plan, so it must already be a complete JSON value. A
  // later plan replaces the replies for the requests that follow.
  void plan(const std::string& screenshot, const std::string& pdf, const std::string& html) {
    tool.plan(R"({"replies":{"view screenshot":)" + screenshot + R"(,"view pdf":)" + pdf +
              R"(,"view html":)" + html + "}}");
  }
  // No staged file is ever left behind.
  void expect_no_temporary_files() {
    // The iterator throws if the folder does not exist, so a preview must have been attempted
    // first. Only the folder's top level is looked at.
    for (const auto& e : fs::directory_iterator(cache))
      EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  }
};

const std::string kOut = R"({"out":true})";
const std::string kFail = R"({"exit":3,"stderr":"cannot render"})";
const std::string kHtml = R"({"stdout":"<html>doc</html>"})";
// Gives no exit code and no stdout, which the generator sees as exit 0 with an empty page.
const std::string kEmptyHtml = R"({"stderr":"nothing"})";

TEST_F(OfficePreviews, StandardPreviewLogRows) {
  testing::FakeSoffice soffice(testing::kSofficeMakesPdf);
  // LibreOffice works during the whole test, yet no note mentions it until screenshot, pdf and
  // html have all failed. This pins it as the last resort of the standard chain.
  plan(kOut, kOut, kHtml);
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.png");
  EXPECT_THAT(take_notes(), ElementsAre("I:Office→PNG 预览缓存已生成(screenshot)"));
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.png");
  EXPECT_THAT(take_notes(), ElementsAre("D:Office 预览缓存命中(PNG)"));

  // Without this removal the cached PNG would answer and the failing screenshot would never be
  // tried.
  fs::remove(cache / "r1.preview.png");
  plan(kFail, kOut, kHtml);
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "I:Office→PDF 预览缓存已生成"));
  // Each cached format is looked up only when its turn in the chain comes. The screenshot is
  // therefore tried, and its failure logged, again before the cached PDF is found.
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "D:Office 预览缓存命中(PDF)"));

  fs::remove(cache / "r1.preview.pdf");
  plan(kFail, kFail, kHtml);
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.html");
  EXPECT_EQ(testing::read_file(cache / "r1.preview.html"), "<html>doc</html>");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "W:ploverkit view pdf 失败,尝试 html",
                                        "I:Office→HTML 预览缓存已生成"));
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.html");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "W:ploverkit view pdf 失败,尝试 html",
                                        "D:Office 预览缓存命中(HTML)"));

  fs::remove(cache / "r1.preview.html");
  // A successful exit is not enough for html: empty output counts as a failure and sends the
  // request on to LibreOffice.
  plan(kFail, kFail, kEmptyHtml);
  EXPECT_EQ(file_of(generate_office_preview(source, env())), "r1.preview.pdf");
  EXPECT_EQ(testing::read_file(cache / "r1.preview.pdf"), "pdf of Report.docx");
  // Read before take_notes, which would cut the tool's stderr from the text and then clear the
  // list. Index 2 is the html warning, after those for screenshot and pdf.
  const auto last = notes.at(2).text;
  EXPECT_EQ(last, "ploverkit view html 失败(exit=0),尝试 COM 兜底: nothing");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "W:ploverkit view pdf 失败,尝试 html",
                                        "W:ploverkit view html 失败(exit=0),尝试 COM 兜底",
                                        "I:Office→PDF 预览缓存已生成(COM兜底)"));
  expect_no_temporary_files();
}

TEST_F(OfficePreviews, StandardPreviewWithoutATool) {
  testing::FakeSoffice soffice(testing::kSofficeMakesPdf);
  EXPECT_EQ(file_of(generate_office_preview(source, env(false))), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("I:ploverkit 不可用,直接用 COM 兜底",
                                        "I:Office→PDF 预览缓存已生成(COM兜底)"));
  // The missing tool is noted on every request, even when the cached PDF then answers.
  EXPECT_EQ(file_of(generate_office_preview(source, env(false))), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("I:ploverkit 不可用,直接用 COM 兜底",
                                        "D:Office COM 预览缓存命中(PDF)"));
  // A tool that cannot start at all.
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  fs::remove(cache / "r1.preview.pdf");
  OfficePreviewEnv broken = env();
  // A path is present here, so all three views are attempted. The html warning reports a failed
  // spawn in place of an exit code.
  broken.view_tool = absent.tool();
  EXPECT_EQ(file_of(generate_office_preview(source, broken)), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("W:ploverkit view screenshot 失败,尝试 pdf",
                                        "W:ploverkit view pdf 失败,尝试 html",
                                        "W:ploverkit view html spawn 失败,尝试 COM 兜底",
                                        "I:Office→PDF 预览缓存已生成(COM兜底)"));
}

TEST_F(OfficePreviews, StandardPreviewFailsWithTheConversionText) {
  // The script's exit code 5 must reappear in the error text, along with the stored file's
  // extension.
  testing::FakeSoffice soffice("exit 5");
  try {
    generate_office_preview(source, env(false));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "COM 转换失败(.docx → pdf, exit=5): 请检查文件是否损坏或被其他程序占用");
  }
  expect_no_temporary_files();
}

TEST_F(OfficePreviews, HighFidelityLogRows) {
  {
    // Lives only in this block, so the converter that works is gone before the failing one below
    // is set up.
    testing::FakeSoffice soffice(testing::kSofficeMakesPdf);
    EXPECT_EQ(file_of(generate_office_preview_high_fidelity(source, env())), "r1.preview.pdf");
    EXPECT_THAT(take_notes(), ElementsAre("I:Office→PDF HQ 预览缓存已生成(COM)"));
    EXPECT_EQ(file_of(generate_office_preview_high_fidelity(source, env())), "r1.preview.pdf");
    EXPECT_THAT(take_notes(), ElementsAre("D:Office HQ 预览缓存命中(PDF)"));
  }
  // Stays in force to the end of the test, so from here on each high fidelity conversion has to
  // fall back to the tool.
  testing::FakeSoffice soffice("exit 2");
  fs::remove(cache / "r1.preview.pdf");
  plan(kOut, kOut, kHtml);
  EXPECT_EQ(file_of(generate_office_preview_high_fidelity(source, env())), "r1.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("W:COM 转 PDF 失败,尝试 ploverkit view pdf",
                                        "I:Office→PDF HQ 预览缓存已生成(ploverkit)"));
  fs::remove(cache / "r1.preview.pdf");
  // High fidelity goes LibreOffice, tool pdf, then screenshot, so a PNG is its last choice while
  // the standard chain starts with it.
  plan(kOut, kFail, kHtml);
  EXPECT_EQ(file_of(generate_office_preview_high_fidelity(source, env())), "r1.preview.png");
  EXPECT_THAT(take_notes(), ElementsAre("W:COM 转 PDF 失败,尝试 ploverkit view pdf",
                                        "W:ploverkit view pdf 失败,尝试 screenshot 兜底",
                                        "I:Office→PNG HQ 预览缓存已生成(screenshot 兜底)"));
  // The PNG is looked up only after both PDF routes have failed again, so a later request can
  // still get the better format.
  EXPECT_EQ(file_of(generate_office_preview_high_fidelity(source, env())), "r1.preview.png");
  EXPECT_THAT(take_notes(), ElementsAre("W:COM 转 PDF 失败,尝试 ploverkit view pdf",
                                        "W:ploverkit view pdf 失败,尝试 screenshot 兜底",
                                        "D:Office HQ 预览缓存命中(PNG 兜底)"));
  fs::remove(cache / "r1.preview.png");
  plan(kFail, kFail, kHtml);
  const std::string all_failed =
      "Office 高保真预览转换全部失败(COM + ploverkit view pdf + screenshot)";
  // Both rounds end in the same error text but log differently: three warnings with the tool, one
  // without it. Together they make the four notes checked below.
  for (bool with_tool : {true, false}) {
    try {
      generate_office_preview_high_fidelity(source, env(with_tool));
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), all_failed);
    }
  }
  EXPECT_THAT(take_notes(), ElementsAre("W:COM 转 PDF 失败,尝试 ploverkit view pdf",
                                        "W:ploverkit view pdf 失败,尝试 screenshot 兜底",
                                        "W:ploverkit view screenshot 兜底失败",
                                        "W:COM 转 PDF 失败,尝试 ploverkit view pdf"));
  expect_no_temporary_files();
}

TEST_F(OfficePreviews, LegacyPreviewAndStaleness) {
  testing::FakeSoffice soffice(testing::kSofficeMakesPdf);
  source.stored_file = tmp.path() / "Old.doc";
  testing::write_file(source.stored_file, "legacy");
  // The legacy generator caches under its own name, so its PDF cannot be mistaken for the
  // r1.preview.pdf of the other two.
  EXPECT_EQ(file_of(generate_legacy_office_preview(source, env())), "r1.legacy.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("I:旧格式 Office→PDF 预览缓存已生成"));
  EXPECT_EQ(file_of(generate_legacy_office_preview(source, env())), "r1.legacy.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("D:旧格式 Office 预览缓存命中"));
  // The stored file rewritten one nanosecond after the preview: converted again.
  struct stat st {};
  ASSERT_EQ(::stat((cache / "r1.legacy.preview.pdf").c_str(), &st), 0);
  set_mtime(source.stored_file, {st.st_mtim.tv_sec, st.st_mtim.tv_nsec + 1});
  EXPECT_EQ(file_of(generate_legacy_office_preview(source, env())), "r1.legacy.preview.pdf");
  EXPECT_THAT(take_notes(), ElementsAre("I:旧格式 Office→PDF 预览缓存已生成"));
  const std::string calls = soffice.args();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
}

TEST_F(OfficePreviews, TwoRequestsAtOnceMakeOneConversion) {
  // The stand-in waits until the test lets it go, so the second request arrives mid-conversion.
  const fs::path started = tmp.path() / "started", go = tmp.path() / "go";
  // Opening a FIFO blocks until the other end is opened too, which lets the test and the script
  // wait for each other without sleeps.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  testing::FakeSoffice soffice("echo started > " + started.string() + "\nread line < " +
                               go.string() + "\n" + testing::kSofficeMakesPdf);
  std::string first, second;
  std::thread a([&] { first = generate_office_preview_high_fidelity(source, env()); });
  {
    // Returns from opening only when the script opens its end, so the first request is known to be
    // inside its conversion before the second thread starts.
    std::ifstream signal(started);
    std::string line;
    std::getline(signal, line);
  }
  std::thread b([&] { second = generate_office_preview_high_fidelity(source, env()); });
  { std::ofstream(tmp.path() / "go") << "go\n"; }
  // Both threads write their result and notes by reference, so nothing may be read before these
  // joins.
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  const std::string calls = soffice.args();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1);
  std::vector<std::string> seen = take_notes();
  // The order in which two threads log is not fixed. Sorting puts the "D:" note before the "I:"
  // note whichever came first.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_THAT(seen[0], ::testing::StartsWith("D:Office HQ 预览缓存命中(PDF"));
  EXPECT_EQ(seen[1], "I:Office→PDF HQ 预览缓存已生成(COM)");
}

}  // namespace
}  // namespace tallow::preview
