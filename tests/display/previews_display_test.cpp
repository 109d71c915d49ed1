// Previews in the real window: a PDF opened from the tree in a file tab, its first page drawn by
// the web view's own workers and canvas, and the page read back from the screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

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

TEST(PreviewsOnDisplay, APdfOpenedFromTheTreeHasItsFirstPageOnScreen) {
  const std::string bytes =
      byte_array(std::filesystem::path(TM_FIXTURES_DIR) / "docparse/docs/debian-reference-ch08.pdf");
  ASSERT_GT(bytes.size(), 1000u);
  Window w;
  std::string box;
  std::vector<std::uint32_t> shot;
  int width = 0, height = 0;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until("document.querySelector('[data-testid=tree-container]')").has_value());
    const auto imported = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const bytes = )JS" + bytes + R"JS(;
      await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
        files: [{ fileName: '第八章.pdf', mimeType: 'application/pdf', size: bytes.length, relativePath: null, bytes }] } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      return true;
    })())JS");
    ASSERT_EQ(imported.value_or(""), "true");
    const auto row = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", "第八章.pdf"));
    ASSERT_TRUE(row.has_value()) << "the file is not in the tree";
    w.click(*row);
    // The first page once drawn, and two frames later so it is on the screen too.
    box = w.until(R"JS((() => {
      const c = document.querySelector('[data-testid=pdf-page][data-drawn="1"]');
      if (!c) return null;
      const b = c.getBoundingClientRect();
      return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() =>
        r([Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(Math.min(b.height, innerHeight - b.y))]))));
    })())JS",
                  60s)
              .value_or("<not drawn>");
    const json::Value b = json::parse(box.front() == '[' ? box : "[]");
    if (b.as_array().size() != 4) return;
    const auto at = [&](std::size_t i) { return static_cast<int>(b.as_array()[i].as_double()); };
    width = at(2) - 4;
    height = at(3) - 4;
    shot = w.pixels({at(0) + 2, at(1) + 2}, width, height);
  }),
            0);
  ASSERT_EQ(shot.size(), static_cast<std::size_t>(width) * height) << "first page: " << box;
  // A page of text: mostly paper, with the dark strokes of its letters.
  std::size_t paper = 0, ink = 0;
  for (const std::uint32_t px : shot) {
    const int luma = ((px >> 16 & 0xff) * 3 + (px >> 8 & 0xff) * 6 + (px & 0xff)) / 10;
    if (luma > 240) ++paper;
    if (luma < 100) ++ink;
  }
  EXPECT_GT(paper, shot.size() / 2) << box;
  EXPECT_GT(ink, shot.size() / 200) << box;
}

}  // namespace
}  // namespace tallow::desktop
