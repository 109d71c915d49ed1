// A data table in the real window: the table opened from the explorer tree, one cell edited with
// real keys and saved with Ctrl+S; the mirror the queries read and the workbook on disk
// both hold the new value, the other rows untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "data_table/parser.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "json/reader.h"
#include "json/value.h"

namespace tallow::desktop {
namespace {

using display::by_test_id;
using display::Window;

TEST(DataTableOnDisplay, ACellEditedWithKeysIsSavedToTheWorkbookAndTheMirror) {
  Window w;
  std::string footer, rows, blob, grid;
  ASSERT_EQ(w.run([&](Window& w) {
    ASSERT_TRUE(w.until("document.querySelector('[data-testid=tree-container]')").has_value());
    blob = w.eval(R"JS((async () => {
      const ipc = window.__TALLOW_IPC__;
      const [ws] = await ipc.invoke('list_workspaces');
      const created = await ipc.invoke('create_data_table', { params: { workspaceId: ws.id, parentId: null,
        name: '名单', headers: ['姓名', '金额'], fieldTypes: ['text', 'currency'], fieldComments: null,
        headerLayout: null, description: null } });
      const table = { workspaceId: ws.id, resourceId: created.resource_id, relPath: '名单.xlsx' };
      await ipc.invoke('append_data_table_rows', { params: { ...table, sourceFileResourceId: null, sourceFileName: '',
        rows: [1, 2, 3].map((i) => [{ fieldName: '姓名', value: `人${i}` }, { fieldName: '金额', value: String(i) }]) } });
      window.__tmTable = table;
      window.dispatchEvent(new CustomEvent('velko-resource-metadata-updated', { detail: {} }));
      return ipc.invoke('get_resource_blob_path', { workspaceId: ws.id, resourceId: created.resource_id });
    })())JS")
               .value_or("<no table>");
    const auto row = w.centre(display::with_text("[data-testid=tree-node] .tm-tree-name", "名单.xlsx"));
    ASSERT_TRUE(row.has_value()) << "the table is not in the tree";
    // One click opens the table; a second would also open the workbook in the desktop's own
    // program, whose lock file beside it then refuses the save.
    w.click(*row);
    ASSERT_TRUE(w.until(by_test_id("dt-footer") + "?.textContent.includes('共 3 行 · 2 列 · 已保存')")
                    .has_value())
        << "the table did not open";
    const auto cell = w.centre("document.querySelector('.dt-row[data-row=\"1\"] .dt-cell')");
    ASSERT_TRUE(cell.has_value());
    w.click(*cell);
    ASSERT_TRUE(w.until("document.activeElement?.classList.contains('dt-cell-input')").has_value())
        << "the cell took no input";
    display::type_into(w, "document.querySelector('.dt-cell-input')", "Edited by keys");
    if (::testing::Test::HasFailure()) return;
    ASSERT_TRUE(w.until(by_test_id("dt-footer") + "?.textContent.includes('有未保存的改动')").has_value());
    // Saved at once with the keys (the table would also save on its own two seconds later).
    Window::xdotool({"key", "ctrl+s"});
    footer = w.until("(() => { const t = " + by_test_id("dt-footer") +
                     "?.textContent ?? ''; return t.includes(' · 已保存') && t; })()")
                 .value_or("<not saved>");
    // The edited cell may still hold its input, whose value is no text of the row.
    grid = w.eval("[...document.querySelectorAll('.dt-row .dt-cell')].map((c) => "
                  "c.querySelector('input')?.value ?? c.textContent)")
               .value_or("");
    display::photograph(w.host(), "datatable-saved.png", false);
    rows = w.eval(R"JS((async () => {
      const t = window.__tmTable;
      const rows = await window.__TALLOW_IPC__.invoke('query_data_table', { ...t,
        sql: `SELECT * FROM data_${t.resourceId.replace(/[^A-Za-z0-9_]/g, '_')} ORDER BY rowid` });
      return rows.map((r) => [r['姓名'], r['金额']]);
    })())JS")
               .value_or("<no rows>");
  }),
            0);
  EXPECT_NE(footer.find("共 3 行 · 2 列 · 已保存"), std::string::npos) << footer;
  EXPECT_NE(grid.find("Edited by keys"), std::string::npos) << grid;
  // The mirror keeps the amounts as numbers.
  EXPECT_EQ(rows, R"([["人1",1],["Edited by keys",2],["人3",3]])");
  const json::Value path = json::parse(blob);
  ASSERT_TRUE(path.is_string()) << blob;
  const data_table::ParsedWorkbook book =
      data_table::parse_data_table_workbook(std::string(path.as_string()), std::nullopt);
  ASSERT_EQ(book.sheet.data_row_count, 3u);
  std::string names;
  for (std::uint64_t r = book.sheet.data_start_row; r <= book.sheet.data_end_row; ++r)
    names += data_table::cell_display_text(book.grid.at(r - 1, 0)) + ";";
  EXPECT_EQ(names, "人1;Edited by keys;人3;");
}

}  // namespace
}  // namespace tallow::desktop
