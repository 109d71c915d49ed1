// The explorer in the real window, as a user meets it: real pointer and key input from xdotool,
// the system's file chooser answered through GTK, menus and dialogs as they are drawn. Each test
// runs the program as shipped once and fails after a bounded wait.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;

using display::Point;
using display::Window;
using display::with_text;

const std::string kWorkspaceRow = "document.querySelector('[data-testid=tree-container]')";
const std::string kCentreNames =
    "[...document.querySelectorAll('[data-testid=list-row] .tm-item-name')].map((e) => "
    "e.textContent).sort()";

// Opens the menu of the first workspace with the secondary button and chooses `entry`.
void choose_in_workspace_menu(Window& w, const std::string& entry) {
  const auto row = w.centre(kWorkspaceRow);
  ASSERT_TRUE(row.has_value()) << "no workspace row";
  w.click(*row, 3);
  const auto item = w.centre(with_text("[data-testid=context-menu] [role=menuitem]", entry));
  ASSERT_TRUE(item.has_value()) << "no menu entry " << entry;
  w.click(*item);
}

// The centre's names once they include every one of `names`, or what it shows after `limit`.
std::string centre_names_with(Window& w, const std::vector<std::string>& names) {
  std::string all = "true";
  for (const std::string& n : names) all += " && names.includes('" + n + "')";
  const auto seen = w.until("(() => { const names = " + kCentreNames + "; return " + all +
                            " ? names : null; })()");
  return seen.value_or(w.eval(kCentreNames).value_or("<no page>"));
}

TEST(ExplorerOnDisplay, ImportsFilesPickedInTheSystemChooser) {
  const base::TempDir desk = base::TempDir::create("display-pick-");
  const std::vector<std::string> paths = {(desk.path() / "季度报告.md").string(),
                                          (desk.path() / "data.csv").string(),
                                          (desk.path() / "说明.TXT").string()};
  for (const std::string& p : paths) std::ofstream(p) << "内容 " << p;
  Window w;
  std::optional<GtkFileChooserAction> action;
  std::string names;
  ASSERT_EQ(w.run([&](Window& w) {
    choose_in_workspace_menu(w, "导入文件…");
    action = w.chooser();
    if (!action) return;
    w.choose(paths);
    names = centre_names_with(w, {"季度报告.md", "data.csv", "说明.TXT"});
  }),
            0);
  ASSERT_TRUE(action.has_value()) << "no file chooser was shown";
  EXPECT_EQ(*action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(names, R"(["data.csv","季度报告.md","欢迎使用.md","说明.TXT"])");
}

TEST(ExplorerOnDisplay, ImportsAFolderPickedInTheSystemChooser) {
  const base::TempDir desk = base::TempDir::create("display-pick-");
  const std::filesystem::path folder = desk.path() / "资料";
  std::filesystem::create_directories(folder / "二〇二六");
  std::ofstream(folder / "a.txt") << "a";
  std::ofstream(folder / "二〇二六" / "b.md") << "b";
  Window w;
  std::optional<GtkFileChooserAction> action;
  std::string names, inside;
  ASSERT_EQ(w.run([&](Window& w) {
    choose_in_workspace_menu(w, "导入文件夹…");
    action = w.chooser();
    if (!action) return;
    w.choose({folder.string()});
    names = centre_names_with(w, {"资料"});
    // What the imported folder holds, as the core lists it.
    inside = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const list = async (parentId) => (await ipc.invoke('list_resource_children',
        { workspaceId: ws.id, parentId, cursor: null, limit: 100, searchQuery: null })).items;
      const top = (await list(null)).find((n) => n.name === '资料');
      if (!top) return null;
      const kids = await list(top.id);
      const sub = kids.find((n) => n.name === '二〇二六');
      return [kids.map((n) => n.name).sort(), sub ? (await list(sub.id)).map((n) => n.name) : null];
    })())JS")
                 .value_or("<no answer>");
  }),
            0);
  ASSERT_TRUE(action.has_value()) << "no folder chooser was shown";
  EXPECT_EQ(*action, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_EQ(names, R"(["欢迎使用.md","资料"])");
  EXPECT_EQ(inside, R"([["a.txt","二〇二六"],["b.md"]])");
}

// Right-clicks at `p` once the page has seen the press; answers how many engine menus GTK mapped
// for it. An expression evaluated after the press is answered only once the web process has
// handled it, menu request included, so the count is complete when it returns.
int engine_menus_after_right_click(Window& w, Point p) {
  w.eval(
      "window.__tmMenuEvents = 0, window.addEventListener('contextmenu', () => "
      "window.__tmMenuEvents++, true), 0");
  const int before = w.menus_mapped();
  w.click(p, 3);
  EXPECT_TRUE(w.until("window.__tmMenuEvents > 0").has_value())
      << "the press did not reach the page";
  w.eval("0");
  const int after = w.menus_mapped();
  Window::xdotool({"key", "Escape"});
  return after - before;
}

TEST(ExplorerOnDisplay, TheEnginesOwnMenuNeverShowsOnlyTheExplorers) {
  Window w;
  std::map<std::string, int> engine;
  std::string own;
  ASSERT_EQ(w.run([&](Window& w) {
    const auto tree = w.until("document.querySelector('[data-testid=tree-scroll]')");
    const auto blank = w.eval(R"JS((() => {
      const b = document.querySelector('[data-testid=tree-scroll]').getBoundingClientRect();
      return { x: Math.round(b.x + b.width / 2), y: Math.round(b.bottom - 20) };
    })())JS");
    ASSERT_TRUE(tree && blank);
    const json::Value at = json::parse(*blank);
    engine["tree blank"] = engine_menus_after_right_click(
        w,
        {static_cast<int>(at.find("x")->as_double()), static_cast<int>(at.find("y")->as_double())});
    const auto heading = w.centre(with_text("[data-testid=tree-section]", "空间"));
    ASSERT_TRUE(heading.has_value());
    engine["heading"] = engine_menus_after_right_click(w, *heading);
    const auto row = w.centre(kWorkspaceRow);
    ASSERT_TRUE(row.has_value());
    engine["workspace"] = engine_menus_after_right_click(w, *row);
    // The workspace row has the explorer's own menu.
    w.click(*row, 3);
    own =
        w.until("document.querySelector('[data-testid=context-menu]') && 'shown'").value_or("none");
  }),
            0);
  EXPECT_EQ(engine,
            (std::map<std::string, int>{{"heading", 0}, {"tree blank", 0}, {"workspace", 0}}));
  EXPECT_EQ(own, "\"shown\"");
}

TEST(ExplorerOnDisplay, ASecondWorkspaceIsCreatedFromTheSpacesHeading) {
  Window w;
  std::string containers;
  ASSERT_EQ(w.run([&](Window& w) {
    const auto add =
        w.centre("document.querySelector('[data-testid=tree-section] [title=新建空间]')");
    ASSERT_TRUE(add.has_value()) << "no way to create a workspace";
    w.click(*add);
    ASSERT_TRUE(w.until(with_text(".tm-dialog-title", "新建空间")).has_value());
    w.eval(R"JS((() => {
      const input = document.querySelector('.tm-dialog input');
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, '第二个空间');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    })())JS");
    const auto create = w.centre(with_text(".tm-dialog button", "创建"));
    ASSERT_TRUE(create.has_value());
    w.click(*create);
    containers = w.until(R"JS((() => {
      const names = [...document.querySelectorAll('[data-testid=tree-container] .tm-tree-name')].map((e) => e.textContent);
      return names.includes('第二个空间') ? names : null;
    })())JS")
                     .value_or("<one workspace>");
  }),
            0);
  EXPECT_EQ(containers, R"(["默认空间","第二个空间","模板库"])");
}

TEST(ExplorerOnDisplay, AWorkspaceSavedAsTemplateShowsItsLibraryAtOnce) {
  Window w;
  std::string libraries;
  ASSERT_EQ(w.run([&](Window& w) {
    choose_in_workspace_menu(w, "存为模板");
    libraries = w.until(R"JS((() => {
      const names = [...document.querySelectorAll('[data-testid=tree-container] .tm-tree-name')].map((e) => e.textContent);
      return names.includes('默认空间 模板库') ? names : null;
    })())JS")
                    .value_or("<not shown>");
  }),
            0);
  EXPECT_NE(libraries.find("默认空间 模板库"), std::string::npos) << libraries;
}

// The look of the recycle bin's buttons with nothing chosen: each disabled one as the plain
// disabled button, the colour of "永久删除" not that of a button ready to press.
TEST(ExplorerOnDisplay, DisabledButtonsOfAnEmptyRecycleBinLookDisabled) {
  Window w;
  std::string looks;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(kWorkspaceRow).has_value());
    w.eval(R"JS(window.dispatchEvent(new CustomEvent('velko-recycle-bin-open', { detail: {
      workspaceId: document.querySelector('[data-testid=tree-container]').dataset.dropWorkspaceId } })))JS");
    looks = w.until(R"JS((() => {
      const bin = document.querySelector('[data-testid=recycle-bin]');
      if (!bin || !bin.textContent.includes('回收站是空的')) return null;
      const look = (label) => {
        const b = [...bin.querySelectorAll('button')].find((e) => e.textContent.startsWith(label));
        const s = getComputedStyle(b);
        return [b.disabled, s.backgroundColor, s.color];
      };
      const restore = look('还原'), purge = look('永久删除');
      return { disabled: restore[0] && purge[0], sameLook: restore.join() === purge.join() };
    })())JS")
                .value_or("<no bin>");
  }),
            0);
  EXPECT_EQ(looks, R"({"disabled":true,"sameLook":true})");
}

// Drags that pass over the folder view's header select none of its text: a rubber band from the
// blank area and a row dragged towards the tree.
TEST(ExplorerOnDisplay, DragsOverTheFolderHeaderSelectNoText) {
  Window w;
  std::map<std::string, std::string> selected;
  ASSERT_EQ(w.run([&](Window& w) {
    const auto places = w.until(R"JS((() => {
      const b = document.querySelector('[data-testid=folder-body]');
      const h = document.querySelector('[data-testid=item-count]');
      const r = document.querySelector('[data-testid=list-row]');
      if (!b || !h || !r) return null;
      const bb = b.getBoundingClientRect(), hb = h.getBoundingClientRect(), rb = r.getBoundingClientRect();
      return [Math.round(bb.x + bb.width / 2), Math.round(bb.bottom - 30), Math.round(hb.x - 40),
              Math.round(hb.y + hb.height / 2), Math.round(rb.x + 40), Math.round(rb.y + rb.height / 2)];
    })())JS");
    ASSERT_TRUE(places.has_value());
    const json::Value v = json::parse(*places);
    const json::ArrayRef a = v.as_array();
    const auto at = [&](std::size_t i) { return static_cast<int>(a[i].as_double()); };
    const Point header{at(2), at(3)};
    const auto over_header = [&](Point from) {
      return std::vector<Point>{{from.x, from.y - 10},
                                {header.x, header.y + 40},
                                header,
                                {header.x - 60, header.y},
                                {header.x - 120, header.y - 8}};
    };
    const auto selection = [&] {
      return w
          .eval(
              "(() => { const t = window.getSelection().toString(); "
              "window.getSelection().removeAllRanges(); return t; })()")
          .value_or("<no answer>");
    };
    w.drag({at(4), at(5)}, over_header({at(4), at(5)}));
    Window::xdotool({"key", "Escape"});
    selected["row"] = selection();
    w.drag({at(0), at(1)}, over_header({at(0), at(1)}));
    selected["rubber band"] = selection();
  }),
            0);
  EXPECT_EQ(selected,
            (std::map<std::string, std::string>{{"row", "\"\""}, {"rubber band", "\"\""}}));
}

// A menu opened over the tree is drawn above the tree's scroll bar, which the tree shows while it
// scrolls. With the menu's texts hidden each of its pixel rows is one colour, so a row that
// differs where the scroll bar lies shows the bar drawn through the menu.
TEST(ExplorerOnDisplay, AnOpenMenuIsDrawnAboveTheTreesScrollBar) {
  Window w;
  int crossed = -1;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(kWorkspaceRow).has_value());
    // Enough workspaces for the tree to scroll, then the tree reloads its lists.
    w.eval(R"JS((async () => {
      for (let i = 0; i < 40; i++)
        await window.__TALLOW_IPC__.invoke('create_workspace', { params: { name: `空间 ${i}`,
          type: 'personal', icon: 'folder', locked: false } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
    })())JS");
    const auto place = w.until(R"JS((() => {
      const t = document.querySelector('[data-testid=tree-scroll]');
      const rows = document.querySelectorAll('[data-testid=tree-container]');
      if (!t || rows.length < 2 || t.scrollHeight < t.clientHeight * 1.5) return null;
      const b = t.getBoundingClientRect(), r = rows[1].getBoundingClientRect();
      return [Math.round(b.right), Math.round(r.y + r.height / 2)];
    })())JS");
    ASSERT_TRUE(place.has_value()) << "the tree does not scroll";
    const json::Value v = json::parse(*place);
    const int right = static_cast<int>(v.as_array()[0].as_double());
    w.click({right - 60, static_cast<int>(v.as_array()[1].as_double())}, 3);
    const auto box = w.until(R"JS((() => {
      const m = document.querySelector('[data-testid=context-menu]');
      if (!m) return null;
      m.querySelectorAll('span').forEach((s) => { s.style.visibility = 'hidden'; });
      const t = document.querySelector('[data-testid=tree-scroll]');
      window.__tmScrolls = 0;
      setInterval(() => { t.scrollTop += window.__tmScrolls++ % 2 ? -4 : 4; }, 16);
      const b = m.getBoundingClientRect();
      return [Math.round(b.x), Math.round(b.y), Math.round(b.width), Math.round(b.height)];
    })())JS");
    ASSERT_TRUE(box.has_value()) << "no menu";
    // Some scrolls drawn.
    ASSERT_TRUE(w.until("window.__tmScrolls > 10 && new Promise((r) => requestAnimationFrame(() =>"
                        " requestAnimationFrame(() => r(true))))")
                    .has_value());
    const json::Value b = json::parse(*box);
    const auto at = [&](std::size_t i) { return static_cast<int>(b.as_array()[i].as_double()); };
    // Inside the menu's border and rounded corners; the reference column near its right edge.
    const Point from{at(0) + 2, at(1) + 6};
    const int width = at(2) - 4, height = at(3) - 12;
    const std::vector<std::uint32_t> shot = w.pixels(from, width, height);
    ASSERT_EQ(shot.size(), static_cast<std::size_t>(width * height));
    const int bar_from = right - 14 - from.x, reference = width - 8;
    crossed = 0;
    for (int y = 0; y < height; ++y) {
      const std::uint32_t* row = shot.data() + static_cast<std::size_t>(y) * width;
      for (int x = bar_from; x < bar_from + 14; ++x)
        if (row[x] != row[reference]) {
          ++crossed;
          break;
        }
    }
  }),
            0);
  EXPECT_EQ(crossed, 0) << "pixel rows of the menu crossed by the scroll bar";
}

// Under Xvfb no window manager runs: the window asks to be maximised and must fill the screen's
// work area by itself.
TEST(ExplorerOnDisplay, AMaximisedWindowFillsTheWorkAreaWithoutAWindowManager) {
  Window w;
  std::string inner, area;
  ASSERT_EQ(w.run([&](Window& w) {
    inner = w.until("innerWidth > 0 && [innerWidth, innerHeight]").value_or("<no size>");
    area = w.main([] {
      GdkDisplay* display = gdk_display_get_default();
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
      GdkRectangle r{};
      gdk_monitor_get_workarea(monitor, &r);
      return "[" + std::to_string(r.width) + "," + std::to_string(r.height) + "]";
    });
  }),
            0);
  EXPECT_EQ(inner, area);
}

}  // namespace
}  // namespace tallow::desktop
