// Previews in the real window: a PDF and workbooks made by LibreOffice and openpyxl opened from
// the tree in file tabs, the first page drawn by the web view's own workers and canvas, and the
// page read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"
#include "support/build_paths.h"
#include "support/external_tools.h"

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;
using display::Point;
using display::Window;

// The file's bytes as a JavaScript array literal.
std::string byte_array(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::string out = "[";
  for (const char c : bytes) out += std::to_string(static_cast<unsigned char>(c)) + ",";
  out += "]";
  return out;
}

// Counts of paper-white and ink-dark pixels.
std::pair<std::size_t, std::size_t> paper_and_ink(const std::vector<std::uint32_t>& shot) {
  std::size_t paper = 0, ink = 0;
  for (const std::uint32_t px : shot) {
    const int luma = ((px >> 16 & 0xff) * 3 + (px >> 8 & 0xff) * 6 + (px & 0xff)) / 10;
    if (luma > 240) ++paper;
    if (luma < 100) ++ink;
  }
  return {paper, ink};
}

// The first page of the PDF preview in the centre once it is drawn (and two frames later, so it
// is on the screen too), read back from the screen; empty when nothing was drawn. `box` gets
// the page's place, or what was found instead.
std::vector<std::uint32_t> first_page_on_screen(Window& w, std::string& box, int& width, int& height,
                                                std::chrono::milliseconds limit) {
  box = w.until(R"JS((() => {
      const c = document.querySelector('[data-testid=pdf-page][data-drawn="1"]');
      if (!c) return null;
      const b = c.getBoundingClientRect();
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() =>
        r([Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(Math.min(b.height, innerHeight - b.y))]))));
    })())JS",
                limit)
            .value_or("<not drawn>");
  const json::Value b = json::parse(box.front() == '[' ? box : "[]");
  if (b.as_array().size() != 4) return {};
  const auto at = [&](std::size_t i) { return static_cast<int>(b.as_array()[i].as_double()); };
  width = at(2) - 4;
  height = at(3) - 4;
  // A loaded machine may show the drawn canvas on the screen some frames later: the screen is
  // read until the page's strokes are on it, or until the limit.
  std::vector<std::uint32_t> shot;
  for (const auto end = std::chrono::steady_clock::now() + 10s;;) {
    shot = w.pixels({at(0) + 2, at(1) + 2}, width, height);
    if (paper_and_ink(shot).second > 200u || std::chrono::steady_clock::now() >= end) return shot;
    w.eval("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(0))))");
  }
}

// Imports `name` with the bytes of `file` into the first workspace and tells the tree.
void import_into_workspace(Window& w, const std::string& name, const std::filesystem::path& file) {
  const auto imported = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const bytes = )JS" + byte_array(file) + R"JS(;
      await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
        files: [{ fileName: )JS" + display::js_string(name) + R"JS(, mimeType: null, size: bytes.length, relativePath: null, bytes }] } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      return true;
    })())JS");
  ASSERT_EQ(imported.value_or(""), "true") << name;
}


// Workbooks made by tools nobody here wrote, once for the tests that preview them: LibreOffice's
// from a CSV (Debian's release list when there is one) and openpyxl's.
struct Workbooks {
  base::TempDir dir = base::TempDir::create("display-xlsx-");
  std::filesystem::path libreoffice = dir.path() / "debian.xlsx";
  std::filesystem::path openpyxl = dir.path() / "openpyxl.xlsx";

  Workbooks() {
    const std::filesystem::path csv = dir.path() / "debian.csv";
    if (std::filesystem::exists("/usr/share/distro-info/debian.csv")) {
      std::filesystem::copy_file("/usr/share/distro-info/debian.csv", csv);
    } else {
      std::ofstream(csv) << "version,codename,release\n11,bullseye,2021-08-14\n12,bookworm,2023-06-10\n";
    }
    tallow::testing::run_tool({"soffice", "-env:UserInstallation=file://" + (dir.path() / "lo").string(),
                               "--headless", "--convert-to", "xlsx", "--outdir", dir.path().string(),
                               csv.string()});
    tallow::testing::run_tool({"/usr/bin/python3", "-c",
                               "import sys, datetime, openpyxl\n"
                               "wb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Expenses'\n"
                               "ws.append(['Date', 'Item', 'Amount'])\n"
                               "ws.append([datetime.date(2024, 3, 1), 'Travel', 256.0])\n"
                               "ws.append([datetime.date(2024, 3, 8), 'Office supplies', 208.5])\n"
                               "wb.save(sys.argv[1])",
                               openpyxl.string()});
  }
};

const Workbooks& workbooks() {
  static const Workbooks made;
  return made;
}

// A workbook that is no data table, opened from the tree: its tab shows the file's preview (a
// PDF the core makes of it), whose first page is read back from the screen.
void expect_first_page_of_workbook(const std::string& name, const std::filesystem::path& file) {
  std::string box;
  std::vector<std::uint32_t> shot;
  int width = 0, height = 0;
  Window w;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until("document.querySelector('[data-testid=tree-container]')").has_value());
    import_into_workspace(w, name, file);
    const auto row = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", name));
    ASSERT_TRUE(row.has_value()) << name << " is not in the tree";
    w.click(*row);
    // The core's conversion runs LibreOffice, which takes a loaded machine a minute or more.
    shot = first_page_on_screen(w, box, width, height, 2 * display::kStep);
    w.main([&] {
      display::save_screen(
          (tallow::testing::screenshots_dir() / ("previews-" + name + ".png")).string());
    });
  }),
            0);
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(width) * height) << name << ": " << box;
  const auto [paper, ink] = paper_and_ink(shot);
  EXPECT_GT(paper, shot.size() / 2) << box;
  // A sheet may hold a few words only: their strokes, however small a share of the page.
  EXPECT_GT(ink, 200u) << box;
}

TEST(PreviewsOnDisplay, AWorkbookMadeByLibreOfficeShowsItsFirstPage) {
  expect_first_page_of_workbook("debian.xlsx", workbooks().libreoffice);
}

TEST(PreviewsOnDisplay, AWorkbookMadeByOpenpyxlShowsItsFirstPage) {
  expect_first_page_of_workbook("expenses.xlsx", workbooks().openpyxl);
}

TEST(PreviewsOnDisplay, APdfOpenedFromTheTreeHasItsFirstPageOnScreen) {
  const std::filesystem::path pdf =
      tallow::testing::fixtures_dir() / "docparse/docs/debian-reference-ch08.pdf";
  ASSERT_GT(std::filesystem::file_size(pdf), 1000u);
  Window w;
  std::string box;
  std::vector<std::uint32_t> shot;
  int width = 0, height = 0;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until("document.querySelector('[data-testid=tree-container]')").has_value());
    import_into_workspace(w, "第八章.pdf", pdf);
    const auto row = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", "第八章.pdf"));
    ASSERT_TRUE(row.has_value()) << "the file is not in the tree";
    w.click(*row);
    shot = first_page_on_screen(w, box, width, height, 60s);
  }),
            0);
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(width) * height) << "first page: " << box;
  // A page of text: mostly paper, with the dark strokes of its letters.
  const auto [paper, ink] = paper_and_ink(shot);
  EXPECT_GT(paper, shot.size() / 2) << box;
  EXPECT_GT(ink, shot.size() / 200) << box;
}

}  // namespace
}  // namespace tallow::desktop
