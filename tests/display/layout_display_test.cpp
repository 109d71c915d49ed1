// The interface's layout in the real window, at the minimum window size and at a large one: the
// folder view, the data table, the editor with its contents, the settings, the recycle bin and
// the model set-up wizard must each fit (the e2e tour's check, tests/e2e/support/layout-check.js,
// evaluated in WebKitGTK), and each leaves a picture under the build folder.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "support/build_paths.h"

namespace tallow::desktop {
namespace {

using display::by_test_id;
using display::Window;

// The script is read from the source tree at run time, so an edit to it takes effect without a
// rebuild. A file that cannot be opened gives an empty string rather than an error, which is why
// the caller asserts on the text before using it.
std::string layout_check() {
  std::ifstream in(tallow::testing::source_dir() / "tests/e2e/support/layout-check.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program's window, resized as a user would drag it (no window manager here to maximise it).
void resize_main_window(int width, int height) {
  // The list belongs to the caller but the windows in it do not, so only the list is freed at the
  // end.
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    GtkWindow* window = GTK_WINDOW(it->data);
    // Hidden top-level windows and dialogs attached to another window keep their size.
    if (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_get_transient_for(window) == nullptr) {
      // The maximised state has to go first, since a maximised window does not take the size asked
      // for.
      gtk_window_unmaximize(window);
      gtk_window_resize(window, width, height);
    }
  }
  g_list_free(windows);
}

// Layout faults are gathered as text and asserted once at the end, so one view that does not fit
// still lets the remaining views and the second size be checked. A step that cannot be carried
// out, such as a view that does not open, ends the run at once.
TEST(LayoutOnDisplay, EveryViewFitsTheWindowAtTheMinimumAndALargeSize) {
  const std::string check = layout_check();
  ASSERT_FALSE(check.empty()) << "tests/e2e/support/layout-check.js is missing";
  Window w;
  std::vector<std::string> faults;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until(by_test_id("tree-container")).has_value());
    // The note gets six long headings to fill the editor's table of contents, and the table gets
    // three rows, the count its footer is later checked for. The rows go in after the table
    // because they need the id its creation returns.
    const auto seeded = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const text = '# 项目周报\n\n' + Array.from({ length: 6 }, (_, i) => `## 第 ${i + 1} 部分：进展与计划的详细说明\n\n本部分记录了工作内容。`).join('\n\n') + '\n\n- [ ] 整理会议纪要并发给所有与会人员';
      const bytes = [...new TextEncoder().encode(text)];
      await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
        files: [{ fileName: '项目周报.md', mimeType: 'text/markdown', size: bytes.length, relativePath: null, bytes }] } });
      const created = await ipc.invoke('create_data_table', { params: { workspaceId: ws.id, parentId: null,
        name: '名单', headers: ['姓名', '金额', '部门'], fieldTypes: ['text', 'currency', 'text'], fieldComments: null,
        headerLayout: null, description: null } });
      await ipc.invoke('append_data_table_rows', { params: { workspaceId: ws.id, resourceId: created.resource_id,
        relPath: '名单.xlsx', sourceFileResourceId: null, sourceFileName: '',
        rows: [1, 2, 3].map((i) => [{ fieldName: '姓名', value: `人${i}` }, { fieldName: '金额', value: String(i) }]) } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      return true;
    })())JS");
    ASSERT_EQ(seeded.value_or(""), "true");
    ASSERT_TRUE(w.until(display::with_text("[data-testid=tree-node] .tm-tree-name", "项目周报.md")).has_value());

    // The script's text is a function expression, so it is wrapped in brackets and called. Only
    // the answer "[]" counts as a fit; no answer is recorded as a fault too, under a prefix such
    // as "1200x720 folder". The picture is taken in either case.
    const auto stop = [&](int width, int height, const std::string& view) {
      const auto found = w.eval("(" + check + ")()");
      if (found.value_or("") != "[]")
        faults.push_back(std::to_string(width) + "x" + std::to_string(height) + " " + view + ": " + found.value_or("no answer"));
      display::photograph(w.host(), "layout-" + std::to_string(width) + "x" + std::to_string(height) + "-" + view + ".png", false);
    };
    // A failed assertion here leaves only this lambda, so callers test HasFailure afterwards to
    // stop the run themselves.
    const auto press = [&](const std::string& element) {
      const auto at = w.centre(element);
      ASSERT_TRUE(at.has_value()) << element;
      w.click(*at);
    };
    for (const auto [width, height] : {std::pair{1200, 720}, std::pair{1600, 1000}}) {
      w.main([&] { resize_main_window(width, height); });
      // The resize is only a request, so the page's own width tells when it has arrived.
      ASSERT_TRUE(w.until("window.innerWidth === " + std::to_string(width)).has_value()) << "the window was not resized to " << width;
      // The layout settles after the resize.
      ASSERT_TRUE(w.until("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))").has_value());
      stop(width, height, "folder");

      press(display::with_text("[data-testid=tree-node] .tm-tree-name", "名单.xlsx"));
      if (::testing::Test::HasFailure()) return;
      // While the footer is absent the optional chaining gives undefined, which counts as not yet.
      ASSERT_TRUE(w.until(by_test_id("dt-footer") + "?.textContent.includes('共 3 行')").has_value()) << "the table did not open";
      stop(width, height, "datatable");

      // This click needs arguments that press does not pass on, so the point is looked up here.
      const auto note = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", "项目周报.md"));
      ASSERT_TRUE(note.has_value());
      w.click(*note, 1, 2);
      ASSERT_TRUE(w.until("document.querySelector('.tm-md-toc') && document.querySelector('[data-testid=markdown-content] .ProseMirror')").has_value())
          << "the editor did not open";
      stop(width, height, "editor");

      press("[...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === '应用设置')");
      if (::testing::Test::HasFailure()) return;
      ASSERT_TRUE(w.until(by_test_id("app-settings")).has_value());
      stop(width, height, "settings");
      Window::xdotool({"key", "Escape"});
      // The settings must be gone before the next button is pressed, or they could cover it.
      ASSERT_TRUE(w.until("!" + by_test_id("app-settings")).has_value());

      press("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '回收站')");
      if (::testing::Test::HasFailure()) return;
      ASSERT_TRUE(w.until(by_test_id("recycle-bin")).has_value());
      stop(width, height, "recycle-bin");
      press(by_test_id("recycle-bin") + ".querySelector('[title=\"关闭\"]')");
      ASSERT_TRUE(w.until("!" + by_test_id("recycle-bin")).has_value());

      press(by_test_id("chat-empty-unconfigured") + "?.querySelector('button')");
      if (::testing::Test::HasFailure()) return;
      ASSERT_TRUE(w.until(by_test_id("ai-wizard")).has_value());
      stop(width, height, "wizard");
      // Closing the wizard without setting up a model keeps the chat's unconfigured prompt there
      // for the second size.
      press("document.querySelector('.tm-dialog-head button[title=\"关闭\"]')");
      ASSERT_TRUE(w.until("!" + by_test_id("ai-wizard")).has_value());
    }
  }),
            0);
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
}

}  // namespace
}  // namespace tallow::desktop
