// The Markdown editor in the real window: a Markdown file opened by a double click in the tree,
// edited with real keys, saved on its own after the typing stops, and the file on disk checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

namespace tallow::desktop {
namespace {

using display::by_test_id;
using display::Window;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::string kEditable = by_test_id("markdown-content") + "?.querySelector('.ProseMirror')";

TEST(EditorOnDisplay, AMarkdownFileEditedWithKeysIsSavedOnItsOwn) {
  Window w;
  std::string opened, marks, saved, blob;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until("document.querySelector('[data-testid=tree-container]')").has_value());
    // The file imported as the interface would, then the tree reloads its lists.
    blob = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const bytes = [...new TextEncoder().encode('# Notes\n\nFirst paragraph.')];
      const [node] = await ipc.invoke('import_resources', { params: { workspaceId: ws.id, parentId: null,
        files: [{ fileName: '笔记.md', mimeType: 'text/markdown', size: bytes.length, relativePath: null, bytes }] } });
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      window.__tmNote = { workspaceId: ws.id, resourceId: node.id };
      return ipc.invoke('get_resource_blob_path', window.__tmNote);
    })())JS")
               .value_or("<no import>");
    const auto row = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", "笔记.md"));
    ASSERT_TRUE(row.has_value()) << "the file is not in the tree";
    w.click(*row, 1, 2);
    opened = w.until(kEditable + "?.innerText.includes('First paragraph.') && " + kEditable +
                     ".innerText")
                 .value_or("<not opened>");
    // Whether the unsaved mark shows while the keys land, and leaves once the file is saved.
    w.eval("window.__tmDirty = 0, new MutationObserver(() => { if (document.querySelector("
           "'[data-testid=editor-dirty]')) window.__tmDirty++; }).observe(document.body,"
           " { childList: true, subtree: true }), 0");
    const auto text = w.centre(kEditable + "?.querySelector('p')");
    ASSERT_TRUE(text.has_value());
    w.click(*text);
    Window::xdotool({"key", "ctrl+End"});
    Window::xdotool({"type", "--delay", "30", " Typed by keys."});
    saved = display::until_awaited(w, R"JS((async () => {
      if (document.querySelector('[data-testid=editor-dirty]')) return null;
      const t = await window.__TALLOW_IPC__.invoke('read_resource_text', window.__tmNote);
      return t.includes('Typed by keys.') ? t : null;
    })())JS")
                .value_or("<not saved>");
    marks = w.eval("window.__tmDirty > 0").value_or("");
  }),
            0);
  EXPECT_NE(opened.find("Notes"), std::string::npos) << opened;
  EXPECT_EQ(marks, "true") << "the unsaved mark never showed";
  const std::string expected = "# Notes\n\nFirst paragraph. Typed by keys.";
  EXPECT_EQ(saved, display::js_string(expected));
  const json::Value path = json::parse(blob);
  ASSERT_TRUE(path.is_string()) << blob;
  EXPECT_EQ(read_file(std::string(path.as_string())), expected);
}

}  // namespace
}  // namespace tallow::desktop
