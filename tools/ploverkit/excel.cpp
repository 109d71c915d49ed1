// The Excel editor: text and number cells of every worksheet, set in place with their styles
// kept; format properties through a cloned font or cell format; page header and footer codes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/markup_escape.h"
#include "base/unicode.h"
#include "docparse/ooxml_package.h"
#include "docparse/xml.h"
#include "editor.h"
#include "json/writer.h"
#include "paths.h"

namespace tallow::ploverkit {

// Letters count in base 26 without a zero digit, hence the n - 1 in each step. For col 27, n is
// 28: 27 % 26 gives B, then n becomes 1 and gives A in front, so "AB". Col 25 gives "Z" and col 26
// "AA".
std::string column_letters(std::uint32_t col) {
  std::string out;
  for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26)
    out.insert(out.begin(), static_cast<char>('A' + (n - 1) % 26));
  return out;
}

std::string cell_name(docparse::CellRef ref) {
  return column_letters(ref.col) + std::to_string(ref.row + 1);
}

namespace {

using docparse::xml::local_name;

// Relationship types are compared whole, as this prefix plus a kind such as "worksheet", "styles"
// or "calcChain".
constexpr std::string_view kRelBase =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The spreadsheet schema fixes the sequence of child elements, and Excel may refuse a part that
// breaks it. These lists are handed to insert_ordered and ensure_child whenever an element has to
// be created, so a new element's name must stand in its list at the schema's place.
const std::vector<std::string_view> kWorksheetOrder = {
    "sheetPr", "dimension", "sheetViews", "sheetFormatPr", "cols", "sheetData", "sheetCalcPr",
    "sheetProtection", "protectedRanges", "scenarios", "autoFilter", "sortState",
    "dataConsolidate", "customSheetViews", "mergeCells", "phoneticPr", "conditionalFormatting",
    "dataValidations", "hyperlinks", "printOptions", "pageMargins", "pageSetup", "headerFooter",
    "rowBreaks", "colBreaks", "customProperties", "cellWatches", "ignoredErrors", "smartTags",
    "drawing", "legacyDrawing", "legacyDrawingHF", "drawingHF", "picture", "oleObjects",
    "controls", "webPublishItems", "tableParts", "extLst"};
const std::vector<std::string_view> kHeaderFooterOrder = {
    "oddHeader", "oddFooter", "evenHeader", "evenFooter", "firstHeader", "firstFooter"};
const std::vector<std::string_view> kCellOrder = {"f", "v", "is", "extLst"};
const std::vector<std::string_view> kFontOrder = {
    "b", "i", "strike", "condense", "extend", "outline", "shadow", "u", "vertAlign", "sz",
    "color", "name", "family", "charset", "scheme"};
const std::vector<std::string_view> kXfOrder = {"alignment", "protection", "extLst"};

// The text of a shared or inline string item: its t, or its runs' t (phonetic runs left out).
std::string string_item_text(pugi::xml_node si) {
  std::string out;
  for (pugi::xml_node c : si.children()) {
    const std::string_view n = local_name(c.name());
    // A plain item has one t; a rich one has runs whose texts are joined, so runs "Ab" and "cd"
    // read as "Abcd" and their formatting is dropped.
    if (n == "t") out.append(c.text().get());
    if (n == "r") out.append(child_local(c, "t").text().get());
  }
  return out;
}

void remove_children_named(pugi::xml_node node, std::initializer_list<std::string_view> names) {
  for (pugi::xml_node c = node.first_child(); c;) {
    // The next sibling is taken before the removal, since a removed node has no siblings to go on
    // from.
    pugi::xml_node next = c.next_sibling();
    const std::string_view n = local_name(c.name());
    if (std::find(names.begin(), names.end(), n) != names.end()) node.remove_child(c);
    c = next;
  }
}

// `name` is what element paths and headings use, `part` is the key for reading and editing the
// package. Two sheets may name the same part.
struct Sheet {
  std::string name;
  std::string part;
};

// The cells a merge covers, its origin left out.
struct MergedArea {
  // Both corners are inclusive: `first` is the top-left cell, where the merge shows its value, and
  // `last` the bottom-right one. Code that treats the origin differently has to compare with
  // `first` itself.
  docparse::CellRef first, last;
};

// A cell as the views show it: its address, its text and the word for its kind.
struct CellView {
  docparse::CellRef ref;
  std::string value;
  // Holds string literals assigned in describe_cell, so the view stays valid however long the
  // CellView is kept.
  std::string_view type;  // string, number, boolean, error, formula, empty
  std::string formula;
};

// A view's value on one line: line breaks become blanks.
std::string one_line(std::string text) {
  // Each character is replaced singly, so a CR LF pair becomes two blanks and the length stays the
  // same.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Reads go through package_.read and changes through package_.edit, which is also how finish()
// learns which sheets were touched. Paths are "/Sheet" for a sheet and "/Sheet/B3" or
// "/Sheet/A1:B2" for cells. Cells and rows may lack their r attribute, so each walk over a sheet
// tracks the next row and column and falls back on them. The shared strings and the row index are
// cached, which works because this class adds no shared strings and deletes no rows.
class ExcelEditor : public Editor {
 public:
  explicit ExcelEditor(Package& package) : package_(package) { load_sheets(); }

  std::vector<Hit> query(Selector selector, std::string_view find) override {
    if (selector != Selector::Cell)
      throw ToolError("a workbook has no paragraphs to query: use cell");
    std::vector<Hit> hits;
    // Lowered once here, since contains_folded expects its second argument in that form.
    const std::string lowered = base::to_lower(find);
    const std::vector<std::string>& strings = shared_strings();
    for (const Sheet& sheet : sheets_) {
      pugi::xml_node data = child_local(package_.read(sheet.part).document_element(), "sheetData");
      std::uint32_t next_row = 0;
      for (pugi::xml_node row : data.children()) {
        if (local_name(row.name()) != "row") continue;
        // A row without r follows the one before it: after a row with r="3", an unnumbered row is
        // row 4, and an unnumbered first row is row 1. Row numbers in the file start at 1, CellRef
        // rows at 0.
        const std::uint32_t row_number = row.attribute("r").as_uint(next_row + 1);
        next_row = row_number;
        std::uint32_t next_col = 0;
        for (pugi::xml_node c : row.children()) {
          if (local_name(c.name()) != "c") continue;
          docparse::CellRef ref{row_number - 1, next_col};
          // The cell's own address wins over the counted position, and counting then goes on from
          // it: after a cell at D5 an unaddressed cell is E5.
          if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) ref = *parsed;
          next_col = ref.col + 1;
          if (child_local(c, "f")) continue;  // formula results are never hits
          // Booleans and errors have no text in cell_text, so a search for "true" doesn't hit a
          // boolean cell.
          std::optional<std::string> text = cell_text(c, strings);
          if (!text || !contains_folded(*text, lowered)) continue;
          hits.push_back({fmt::format("/{}/{}", sheet.name, cell_name(ref)), *text, *text});
        }
      }
    }
    return hits;
  }

  void write_html(std::string& out, ElementPaths paths) override {
    // Caps on the table, so that one cell at a far address can't make the gap filling below write
    // millions of empty rows or columns.
    constexpr std::uint32_t kRows = 2000, kCols = 200;
    const std::vector<std::string>& strings = shared_strings();
    for (const Sheet& sheet : sheets_) {
      out += "<section><h2>";
      append_html_text(out, sheet.name);
      out += "</h2>\n<table>\n";
      pugi::xml_node data = child_local(package_.read(sheet.part).document_element(), "sheetData");
      std::uint32_t next_row = 0, written_rows = 0;
      for (pugi::xml_node row : data.children()) {
        if (local_name(row.name()) != "row") continue;
        const std::uint32_t row_number = row.attribute("r").as_uint(next_row + 1);
        next_row = row_number;
        // Stopping at the first row past the cap relies on rows standing in ascending order, as
        // the file format has them.
        if (row_number > kRows) break;
        // Rows the sheet skips are shown empty, so the table keeps the sheet's shape.
        for (; written_rows + 1 < row_number; ++written_rows) out += "<tr></tr>\n";
        ++written_rows;
        out += "<tr>";
        std::uint32_t next_col = 0, written_cols = 0;
        for (pugi::xml_node c : row.children()) {
          if (local_name(c.name()) != "c") continue;
          docparse::CellRef ref{row_number - 1, next_col};
          if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) ref = *parsed;
          next_col = ref.col + 1;
          if (ref.col >= kCols) break;
          // Skipped columns get empty cells so later ones stay under their column: with cells at A
          // and D, two empty cells are written between them.
          for (; written_cols < ref.col; ++written_cols) out += "<td></td>";
          ++written_cols;
          out += "<td";
          if (paths == ElementPaths::Mark) {
            out += " data-path=\"";
            // The sheet name is part of the path and may hold markup characters, so the whole path
            // is escaped for the attribute.
            base::append_markup_escaped(out, fmt::format("/{}/{}", sheet.name, cell_name(ref)));
            out += "\"";
          }
          out += ">";
          std::optional<std::string> text = cell_text(c, strings);
          // cell_text answers none for a boolean, so its word is supplied here from the stored
          // value.
          if (!text && std::string_view(c.attribute("t").value()) == "b")
            text = child_local(c, "v").text().as_bool() ? "TRUE" : "FALSE";
          if (text) append_html_text(out, *text);
          out += "</td>";
        }
        out += "</tr>\n";
      }
      out += "</table></section>\n";
    }
  }


  void write_text(std::string& out, const PageSet& pages) override {
    constexpr std::uint32_t kCols = 200;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      // Page numbers count the entries of sheets_, which leaves chart sheets out: with a
      // worksheet, a chart sheet and a worksheet, page 2 is the second worksheet.
      if (!pages.contains(i + 1)) continue;
      out += fmt::format("=== Sheet: {} ===\n", sheets_[i].name);
      std::optional<std::uint32_t> row;
      std::vector<std::string> line;
      // Writes the collected line, then empties it for the next row. Trailing empty columns are
      // dropped, and the line end is written only once a row has begun, so the first call, before
      // any cell, writes nothing.
      const auto flush = [&] {
        while (!line.empty() && line.back().empty()) line.pop_back();
        for (std::size_t k = 0; k < line.size(); ++k) {
          if (k) out += '\t';
          out += line[k];
        }
        if (row) out += '\n';
        line.clear();
      };
      for_each_cell(sheets_[i], [&](const CellView& cell, pugi::xml_node) {
        // The optional is empty at first and so differs from any row number. Rows without cell
        // elements don't show up at all: cells in rows 1 and 5 give two adjacent lines.
        if (row != cell.ref.row) {
          flush();
          row = cell.ref.row;
        }
        // Tested after the row change, so a row whose cells all lie beyond the cap still gets its
        // own, empty line.
        if (cell.ref.col >= kCols) return;
        if (line.size() <= cell.ref.col) line.resize(cell.ref.col + 1);
        line[cell.ref.col] = one_line(cell.value);
      });
      // The last row has no following row to trigger its output.
      flush();
    }
  }

  json::Value annotated(const PageSet& pages) override {
    std::string out;
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (!pages.contains(i + 1)) continue;
      out += fmt::format("=== Sheet: {} ===\n", sheets_[i].name);
      // Collected once per sheet, as the list is searched for each of its cells.
      const std::vector<MergedArea> merges = merged_areas(sheets_[i]);
      for_each_cell(sheets_[i], [&](const CellView& cell, pugi::xml_node) {
        bool origin = false;
        for (const MergedArea& m : merges) {
          if (cell.ref.row < m.first.row || cell.ref.row > m.last.row ||
              cell.ref.col < m.first.col || cell.ref.col > m.last.col)
            continue;
          // A covered cell of a merge gets no line, even when the file still stores a value in it;
          // the origin goes on and is marked.
          if (cell.ref.row != m.first.row || cell.ref.col != m.first.col) return;  // covered
          origin = true;
        }
        out += fmt::format("  {}: [{}] → {}", cell_name(cell.ref), one_line(cell.value), cell.type);
        // Emptiness is tested first, so the origin of a merge without a value is marked empty
        // rather than merged.
        if (cell.type == "empty")
          out += " ⚿ empty";
        else if (origin)
          out += " ⚿ merged";
        out += '\n';
      });
    }
    return json::Value(out);
  }

  // The path is tried as the workbook, then as a sheet name, then as a cell or range. `depth`
  // shrinks by one per level: 0 on "/" lists the sheet names, 1 adds the sheet summaries and 2
  // their cells as well.
  json::Value get(std::string_view path, int depth) override {
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    if (!path.starts_with('/')) throw nothing();
    if (path == "/") {
      json::Object o;
      o.set("type", "workbook");
      o.set("path", "/");
      json::Array names, children;
      for (const Sheet& sheet : sheets_) {
        names.push_back(json::Value(sheet.name));
        if (depth > 0) children.push_back(sheet_object(sheet, depth - 1));
      }
      o.set("sheets", std::move(names));
      if (depth > 0) o.set("children", std::move(children));
      return json::Value(std::move(o));
    }
    const std::string_view rest = path.substr(1);
    // The whole rest is compared with the sheet names before it is cut at a slash, so a name match
    // takes precedence over reading the tail as a cell address.
    for (const Sheet& sheet : sheets_)
      if (sheet.name == rest) return sheet_object(sheet, depth);
    const std::size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos) throw nothing();
    const Sheet& sheet = sheet_named(rest.substr(0, slash), path);
    const std::string_view where = rest.substr(slash + 1);
    const std::size_t colon = where.find(':');
    const std::optional<docparse::CellRef> first = docparse::parse_cell_ref(where.substr(0, colon));
    // Without a colon the area is one cell, with both corners equal.
    const std::optional<docparse::CellRef> last =
        colon == std::string_view::npos ? first : docparse::parse_cell_ref(where.substr(colon + 1));
    // The corners must be given top-left first; "B3:A1" is refused, not turned round.
    if (!first || !last || last->row < first->row || last->col < first->col) throw nothing();
    json::Array cells;
    // The whole sheet is walked and filtered by address, so the children of a range are the cell
    // elements the file has, in file order, without entries for missing cells.
    for_each_cell(sheet, [&](const CellView& cell, pugi::xml_node) {
      if (cell.ref.row >= first->row && cell.ref.row <= last->row &&
          cell.ref.col >= first->col && cell.ref.col <= last->col)
        cells.push_back(cell_object(sheet, cell));
    });
    // A valid address with no cell element is still an element: it is answered as an empty cell,
    // not as an error.
    if (colon == std::string_view::npos) {
      if (!cells.empty()) return std::move(cells.front());
      json::Object o;
      o.set("type", "cell");
      o.set("path", fmt::format("/{}/{}", sheet.name, cell_name(*first)));
      o.set("address", cell_name(*first));
      o.set("value", "");
      o.set("value_type", "empty");
      return json::Value(std::move(o));
    }
    json::Object o;
    o.set("type", "range");
    o.set("path", fmt::format("/{}/{}:{}", sheet.name, cell_name(*first), cell_name(*last)));
    o.set("children", std::move(cells));
    return json::Value(std::move(o));
  }

  // For a cell, the path, the properties and the value's type are all checked before find_cell,
  // which may add a row and a cell to the sheet.
  std::string set(std::string_view path, const json::Value& props) override {
    const std::size_t slash = path.rfind('/');
    if (!path.starts_with('/') || slash == std::string_view::npos)
      throw ToolError(fmt::format("no cell at {}", path));
    // A path whose only slash is the first names a sheet, which takes header and footer instead of
    // cell properties.
    if (slash == 0) return set_sheet(path.substr(1), props);
    const Sheet& sheet = sheet_named(path.substr(1, slash - 1), path);
    const std::optional<docparse::CellRef> ref = docparse::parse_cell_ref(path.substr(slash + 1));
    if (!ref) throw ToolError(fmt::format("no cell at {}", path));
    const SetProps parsed = parse_set_props(props, Target::Cell);
    // A cell prefers "value" over "text", the reverse of paragraph_text_of.
    const std::optional<json::Value>& value = parsed.value ? parsed.value : parsed.text;
    // Refused before the cell is looked up, so a failed item never leaves a new empty cell.
    if (value && !(value->is_null() || value->is_string() || value->is_bool() ||
                   (value->is_number() && std::isfinite(value->as_double()))))
      throw ToolError("value must be a string, a number or a boolean");
    pugi::xml_node c = find_cell(sheet, *ref);
    // The value goes first and the format second, but they don't interfere: write_value leaves the
    // s attribute alone, and apply_format changes nothing else on the cell.
    if (value) write_value(c, *value);
    if (!parsed.format.empty()) apply_format(c, parsed.format);
    return fmt::format("/{}/{}", sheet.name, cell_name(*ref));
  }

  // A cell, or every cell of a range, is emptied of its value and format.
  std::string remove(std::string_view path) override {
    const std::size_t slash = path.rfind('/');
    if (!path.starts_with('/') || slash == std::string_view::npos || slash == 0) {
      throw ToolError(fmt::format("remove takes a cell or a range of cells, not {}", path));
    }
    const Area area = area_at(path);
    const docparse::CellRef* first = &area.first;
    const docparse::CellRef* last = &area.last;
    pugi::xml_node data =
        child_local(package_.edit(area.sheet->part).document_element(), "sheetData");
    std::uint32_t next_row = 0;
    for (pugi::xml_node row : data.children()) {
      if (local_name(row.name()) != "row") continue;
      const std::uint32_t r = row.attribute("r").as_uint(next_row + 1);
      next_row = r;
      // Rows outside the area are skipped only after next_row has been updated, so unnumbered rows
      // behind them still count correctly.
      if (r - 1 < first->row || r - 1 > last->row) continue;
      std::uint32_t next_col = 0;
      for (pugi::xml_node c = row.first_child(); c;) {
        pugi::xml_node next = c.next_sibling();
        if (local_name(c.name()) == "c") {
          docparse::CellRef ref{r - 1, next_col};
          if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) ref = *parsed;
          next_col = ref.col + 1;
          if (ref.col >= first->col && ref.col <= last->col) {
            if (child_local(c, "f")) formula_removed_ = true;
            // Later cells of the row keep their place by their own address.
            if (!c.attribute("r")) c.append_attribute("r") = cell_name(ref).c_str();
            // The element goes as a whole, its style index included; the row element stays, so the
            // handles in rows_ remain valid.
            row.remove_child(c);
          }
        }
        c = next;
      }
      // spans is an optional hint of the columns a row covers and may no longer fit after the
      // removal; readers do without it.
      row.remove_attribute("spans");
    }
    return std::string(path);
  }

  // Sheets change their order in the workbook. Cells keep their addresses: they are swapped,
  // not moved.
  std::string move(std::string_view path, Place place, std::string_view anchor) override {
    const Sheet& a = movable_sheet(path, "move");
    const Sheet& b = movable_sheet(anchor, "move");
    if (&a == &b) throw ToolError(fmt::format("{} and {} are the same element", path, anchor));
    // Copied now, because reorder_sheets rebuilds sheets_ and leaves `a` and `b` dangling. Within
    // the callback they are still good, as the rebuild comes after it.
    const std::string name = a.name;
    reorder_sheets([&](pugi::xml_node list) {
      pugi::xml_node na = sheet_entry(list, a.name), nb = sheet_entry(list, b.name);
      if (place == Place::Before)
        list.insert_move_before(na, nb);
      else
        list.insert_move_after(na, nb);
    });
    return "/" + name;
  }

  // Two sheets trade places in the workbook's order; two cells, or two ranges of one size, trade
  // their contents (value, formula and format), on one sheet or on two.
  void swap(std::string_view first, std::string_view second) override {
    // Both paths are first tried as sheets. Two sheets change places in the list, one sheet with
    // one cell area is refused, and two non-sheets go on to area_at, which throws if either isn't
    // a cell or range.
    const Sheet* sa = sheet_of_path(first);
    const Sheet* sb = sheet_of_path(second);
    if (sa && sb) {
      if (sa == sb) throw ToolError(fmt::format("{} and {} are the same element", first, second));
      reorder_sheets([&](pugi::xml_node list) {
        swap_nodes(sheet_entry(list, sa->name), sheet_entry(list, sb->name));
      });
      return;
    }
    if (sa || sb)
      throw ToolError(
          fmt::format("{} and {} are not both sheets or both cells or ranges", first, second));
    swap_areas(area_at(first), area_at(second), first, second);
  }

  void finish() override {
    // Streaming readers size a sheet by its dimension, so every sheet written anew states the
    // range its cells really cover.
    for (const Sheet& sheet : sheets_) {
      // Only edited sheets are rewritten, so a sheet that was merely read keeps its stated
      // dimension.
      if (!package_.edited(sheet.part)) continue;
      write_dimension(package_.edit(sheet.part).document_element());
    }
    // The flag is also set by a swap that moves a formula, since the chain lists formula cells by
    // address.
    if (!formula_removed_) return;
    // A cell that lost its formula must leave the calculation chain, which lists formula cells;
    // the chain is only a cache, so it goes whole.
    const std::string& book = package_.main_part();
    for (const PartRelationship& r : package_.relationships(book)) {
      if (r.type != std::string(kRelBase) + "calcChain" || r.external) continue;
      package_.remove(r.target);
      package_.remove_relationships_to(book, r.target);
    }
  }

 private:
  // Calls fn(view, cell) for every cell element of the sheet, in document order.
  template <typename Fn>
  void for_each_cell(const Sheet& sheet, Fn&& fn) {
    // Fetched before the walk so that each cell's text can be resolved from the same table. `fn`
    // gets the view by reference to a local, so it must copy what it wants to keep.
    const std::vector<std::string>& strings = shared_strings();
    pugi::xml_node data = child_local(package_.read(sheet.part).document_element(), "sheetData");
    std::uint32_t next_row = 0;
    for (pugi::xml_node row : data.children()) {
      if (local_name(row.name()) != "row") continue;
      const std::uint32_t row_number = row.attribute("r").as_uint(next_row + 1);
      next_row = row_number;
      std::uint32_t next_col = 0;
      for (pugi::xml_node c : row.children()) {
        if (local_name(c.name()) != "c") continue;
        CellView view;
        view.ref = {row_number - 1, next_col};
        if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) view.ref = *parsed;
        next_col = view.ref.col + 1;
        describe_cell(c, strings, view);
        fn(view, c);
      }
    }
  }

  static void describe_cell(pugi::xml_node c, const std::vector<std::string>& strings,
                            CellView& view) {
    const std::string_view t = c.attribute("t").value();
    const std::string_view v = child_local(c, "v").text().get();
    // The text of f without a leading equals sign, as the file stores it; it stays empty when the
    // cell has no formula.
    if (pugi::xml_node f = child_local(c, "f")) view.formula = f.text().get();
    if (t == "b") {
      view.value = v == "1" ? "TRUE" : v.empty() ? "" : "FALSE";
      view.type = "boolean";
    } else if (t == "e") {
      view.value = v;
      view.type = "error";
    } else {
      view.value = cell_text(c, strings).value_or("");
      // s, inlineStr and str are the three text forms; without a t attribute a cell is a number by
      // the file format's default.
      view.type = t == "s" || t == "inlineStr" || t == "str" ? "string" : "number";
    }
    // The formula overrides the type of its cached result, while `value` still shows that result.
    if (!view.formula.empty()) view.type = "formula";
    // A cell element that exists just for its style counts as empty. One with formula text but no
    // cached result keeps the type "formula".
    if (view.value.empty() && view.formula.empty()) view.type = "empty";
  }

  // A cell or a range of cells of one sheet.
  struct Area {
    const Sheet* sheet = nullptr;
    docparse::CellRef first, last;
  };

  // Null means "not a sheet" rather than an error, which lets swap and movable_sheet decide what
  // else the path may be. The pointer goes into sheets_ and is valid until reorder_sheets reloads
  // it.
  const Sheet* sheet_of_path(std::string_view path) const {
    if (!path.starts_with('/')) return nullptr;
    for (const Sheet& s : sheets_)
      if (s.name == path.substr(1)) return &s;
    return nullptr;
  }

  const Sheet& movable_sheet(std::string_view path, std::string_view verb) {
    if (const Sheet* s = sheet_of_path(path)) return *s;
    const std::size_t slash = path.rfind('/');
    // A path with a second slash names cells, so the message points to swap; other paths get the
    // plain "no element".
    if (path.starts_with('/') && slash != std::string_view::npos && slash > 0)
      throw ToolError(
          fmt::format("{} takes sheets: the cells of {} keep their addresses (swap "
                      "trades the contents of two cells or ranges)",
                      verb, path));
    throw ToolError(fmt::format("no element at {}", path));
  }

  Area area_at(std::string_view path) {
    const auto nothing = [&] { return ToolError(fmt::format("no element at {}", path)); };
    const std::size_t slash = path.rfind('/');
    if (!path.starts_with('/') || slash == std::string_view::npos || slash == 0) throw nothing();
    Area area;
    // The pointer is into sheets_, so an Area must not be kept across reorder_sheets.
    area.sheet = &sheet_named(path.substr(1, slash - 1), path);
    const std::string_view where = path.substr(slash + 1);
    const std::size_t colon = where.find(':');
    const auto first = docparse::parse_cell_ref(where.substr(0, colon));
    const auto last =
        colon == std::string_view::npos ? first : docparse::parse_cell_ref(where.substr(colon + 1));
    if (!first || !last || last->row < first->row || last->col < first->col) throw nothing();
    area.first = *first;
    area.last = *last;
    return area;
  }

  // The workbook's list of sheets (worksheets and chart sheets alike), changed by `change`; the
  // sheet numbers the workbook keeps elsewhere (local names, the active and first tab) follow
  // their sheets.
  template <typename Fn>
  void reorder_sheets(Fn&& change) {
    pugi::xml_node book = package_.edit(package_.main_part()).document_element();
    pugi::xml_node list = child_local(book, "sheets");
    // Both snapshots hold node handles, which still denote the same elements after `change` has
    // moved them; that is what lets old and new positions be matched.
    const auto entries = [&] {
      std::vector<pugi::xml_node> out;
      for (pugi::xml_node s : list.children())
        if (local_name(s.name()) == "sheet") out.push_back(s);
      return out;
    };
    const std::vector<pugi::xml_node> before = entries();
    change(list);
    const std::vector<pugi::xml_node> after = entries();
    const auto renumber = [&](pugi::xml_attribute a) {
      if (!a) return;
      // An index outside the old list is left as it stands. With sheets A, B, C and C moved before
      // A, the old index 2 finds C at 0, and the old index 0 finds A at 1.
      const std::size_t old = a.as_ullong(before.size());
      if (old >= before.size()) return;
      const auto at = std::find(after.begin(), after.end(), before[old]);
      a.set_value(static_cast<unsigned long long>(at - after.begin()));
    };
    // localSheetId ties a defined name to a sheet by its position in the list; left alone, a print
    // area would jump to another sheet.
    for (pugi::xml_node name : child_local(book, "definedNames").children())
      renumber(name.attribute("localSheetId"));
    for (pugi::xml_node view : child_local(book, "bookViews").children()) {
      renumber(view.attribute("activeTab"));
      renumber(view.attribute("firstSheet"));
    }
    // sheets_ follows the workbook's order, which has just changed, so it is read again.
    // References and pointers to its entries end here.
    sheets_.clear();
    load_sheets();
  }

  static pugi::xml_node sheet_entry(pugi::xml_node list, const std::string& name) {
    // Searched by name in the raw list, because positions in sheets_ skip chart sheets and don't
    // match positions in the list.
    for (pugi::xml_node s : list.children())
      if (local_name(s.name()) == "sheet" && s.attribute("name").value() == name) return s;
    throw ToolError(fmt::format("no sheet entry for {}", name));
  }

  // Every refusal (size, overlap, merges, spanning formulas) comes before the first find_cell, so
  // a swap that is turned down has not created or changed a cell.
  void swap_areas(const Area& a, const Area& b, std::string_view pa, std::string_view pb) {
    // Differences of inclusive corners, one less than the counts: A1:B2 gives 1 and 1, and the
    // `<=` loops below then visit four pairs.
    const std::uint32_t rows = a.last.row - a.first.row, cols = a.last.col - a.first.col;
    if (b.last.row - b.first.row != rows || b.last.col - b.first.col != cols)
      throw ToolError(fmt::format("{} and {} are not of one size", pa, pb));
    const auto overlaps = [](const Area& x, const Area& y) {
      // Two ranges meet when each starts no later than the other ends, in rows and in columns;
      // touching on one shared cell counts.
      return x.sheet == y.sheet && x.first.row <= y.last.row && y.first.row <= x.last.row &&
             x.first.col <= y.last.col && y.first.col <= x.last.col;
    };
    if (overlaps(a, b)) throw ToolError(fmt::format("{} and {} overlap", pa, pb));
    // Merged areas and shared or array formulas span cells by address: swapping a part of one
    // would break it.
    for (const Area* area : {&a, &b}) {
      for (const MergedArea& m : merged_areas(*area->sheet))
        if (overlaps(*area, {area->sheet, m.first, m.last}))
          throw ToolError(
              fmt::format("{} lies in merged cells: unmerge them first", area == &a ? pa : pb));
      for_each_cell(*area->sheet, [&](const CellView& view, pugi::xml_node c) {
        // The cell is tested as a one-cell area, so the same overlap rule serves for merges and
        // single cells.
        if (!overlaps(*area, {area->sheet, view.ref, view.ref})) return;
        const std::string_view t = child_local(c, "f").attribute("t").value();
        if (t == "shared" || t == "array")
          throw ToolError(
              fmt::format("{} holds a {} formula, which spans cells: {} cannot be "
                          "swapped",
                          cell_name(view.ref), t, area == &a ? pa : pb));
      });
    }
    for (std::uint32_t r = 0; r <= rows; ++r) {
      for (std::uint32_t c = 0; c <= cols; ++c) {
        // find_cell creates a missing cell, so a filled cell can trade with a blank place; the
        // blank one ends up as an existing but empty element. Creating cb may insert into the row
        // that holds ca, which leaves ca's handle valid.
        pugi::xml_node ca = find_cell(*a.sheet, {a.first.row + r, a.first.col + c});
        pugi::xml_node cb = find_cell(*b.sheet, {b.first.row + r, b.first.col + c});
        if (child_local(ca, "f") || child_local(cb, "f")) formula_removed_ = true;
        swap_cell_contents(ca, cb);
      }
    }
  }

  // Everything of two cells but their addresses: attributes (type, format) and children. Copied,
  // since the cells may lie in two parts.
  static void swap_cell_contents(pugi::xml_node a, pugi::xml_node b) {
    // A scratch document holds a's contents while b's are copied over; it is destroyed with them
    // on return.
    pugi::xml_document held;
    pugi::xml_node hold = held.append_child("c");
    const auto take = [](pugi::xml_node from, pugi::xml_node to) {
      // r is skipped in both helpers: it is the address, which stays with the place while type,
      // style and children travel. Formula text is copied unchanged, so its references aren't
      // adjusted to the new place.
      for (pugi::xml_attribute at : from.attributes())
        if (std::string_view(at.name()) != "r") to.append_attribute(at.name()) = at.value();
      for (pugi::xml_node ch : from.children()) to.append_copy(ch);
    };
    const auto clear = [](pugi::xml_node n) {
      for (pugi::xml_attribute at = n.first_attribute(); at;) {
        pugi::xml_attribute next = at.next_attribute();
        if (std::string_view(at.name()) != "r") n.remove_attribute(at);
        at = next;
      }
      while (n.first_child()) n.remove_child(n.first_child());
    };
    // Each target is cleared before it is filled; appending to a cell that still had its
    // attributes would leave two of the same name, which isn't well-formed XML.
    take(a, hold);
    clear(a);
    take(b, a);
    clear(b);
    take(hold, b);
  }

  std::vector<MergedArea> merged_areas(const Sheet& sheet) {
    std::vector<MergedArea> out;
    pugi::xml_node list = child_local(package_.read(sheet.part).document_element(), "mergeCells");
    for (pugi::xml_node m : list.children()) {
      if (local_name(m.name()) != "mergeCell") continue;
      const std::string_view ref = m.attribute("ref").value();
      const std::size_t colon = ref.find(':');
      // A reference without a colon is one cell and merges nothing.
      if (colon == std::string_view::npos) continue;
      const auto a = docparse::parse_cell_ref(ref.substr(0, colon));
      const auto b = docparse::parse_cell_ref(ref.substr(colon + 1));
      if (a && b) out.push_back({*a, *b});
    }
    return out;
  }

  json::Value cell_object(const Sheet& sheet, const CellView& cell) {
    json::Object o;
    o.set("type", "cell");
    o.set("path", fmt::format("/{}/{}", sheet.name, cell_name(cell.ref)));
    o.set("address", cell_name(cell.ref));
    o.set("value", cell.value);
    o.set("value_type", std::string(cell.type));
    if (!cell.formula.empty()) o.set("formula", cell.formula);
    return json::Value(std::move(o));
  }

  json::Value sheet_object(const Sheet& sheet, int depth) {
    // Caps the listed cells, not the counting: `cells`, `rows` and `columns` still describe the
    // whole sheet, and `truncated` is set when more were filled than listed.
    constexpr std::size_t kMaxCells = 10000;
    json::Array cells;
    std::uint32_t rows = 0, cols = 0;
    std::size_t filled = 0;
    for_each_cell(sheet, [&](const CellView& cell, pugi::xml_node) {
      if (cell.type == "empty") return;
      ++filled;
      // The highest filled row and column, counted from 1, not the number of filled ones: a lone
      // value at C5 gives 5 rows and 3 columns.
      rows = std::max(rows, cell.ref.row + 1);
      cols = std::max(cols, cell.ref.col + 1);
      if (depth > 0 && cells.size() < kMaxCells) cells.push_back(cell_object(sheet, cell));
    });
    json::Object o;
    o.set("type", "sheet");
    o.set("path", "/" + sheet.name);
    o.set("name", sheet.name);
    o.set("rows", static_cast<std::int64_t>(rows));
    o.set("columns", static_cast<std::int64_t>(cols));
    o.set("cells", static_cast<std::int64_t>(filled));
    if (depth > 0) {
      o.set("children", std::move(cells));
      if (filled > kMaxCells) o.set("truncated", true);
    }
    return json::Value(std::move(o));
  }

  // The sheets the workbook lists. A part that several sheets name counts as read once for each.
  void load_sheets() {
    const std::string& book = package_.main_part();
    const std::vector<PartRelationship> rels = package_.relationships(book);
    pugi::xml_node list = child_local(package_.read(book).document_element(), "sheets");
    std::size_t listed = 0;
    for (pugi::xml_node s : list.children()) listed += local_name(s.name()) == "sheet";
    // Checked on the number of entries before any of them is resolved; chart sheets count here
    // too.
    Package::check_listed_count(listed);
    // The keys are views of the ids in `rels`, and the values point to its elements, so `rels`
    // must outlive the map and not change meanwhile.
    std::unordered_multimap<std::string_view, const PartRelationship*> by_id;
    for (const PartRelationship& r : rels) by_id.emplace(r.id, &r);
    std::unordered_set<std::string> used;
    for (pugi::xml_node s : list.children()) {
      if (local_name(s.name()) != "sheet") continue;
      const auto [from, to] = by_id.equal_range(s.attribute("r:id").value());
      for (auto it = from; it != to; ++it) {
        const PartRelationship& r = *it->second;
        // An entry whose relationship is of another type, such as a chart sheet, or whose part
        // isn't in the package gets no Sheet and so has no path or page number.
        if (r.external || r.type != std::string(kRelBase) + "worksheet") continue;
        if (!package_.has_part(r.target)) continue;
        // insert() answers false when an earlier sheet already named this part, which is when the
        // extra use is counted.
        if (!used.insert(r.target).second && !shared_counted_) package_.count_shared_use(r.target);
        sheets_.push_back({s.attribute("name").value(), r.target});
      }
    }
    shared_counted_ = true;  // a reload after reordering reads nothing again
  }

  std::optional<std::string> related_part(std::string_view kind) {
    for (const PartRelationship& r : package_.relationships(package_.main_part()))
      if (r.type == std::string(kRelBase) + std::string(kind) && !r.external &&
          package_.has_part(r.target))
        return r.target;
    return std::nullopt;
  }

  const std::vector<std::string>& shared_strings() {
    if (strings_) return *strings_;
    // Made before the part is looked up, so a workbook without shared strings caches an empty
    // table and the lookup isn't repeated.
    strings_.emplace();
    if (const std::optional<std::string> part = related_part("sharedStrings")) {
      for (pugi::xml_node si : package_.read(*part).document_element().children())
        if (local_name(si.name()) == "si") strings_->push_back(string_item_text(si));
    }
    return *strings_;
  }

  static std::optional<std::string> cell_text(pugi::xml_node c,
                                              const std::vector<std::string>& strings) {
    const std::string_view type = c.attribute("t").value();
    if (type == "inlineStr") return string_item_text(child_local(c, "is"));
    pugi::xml_node v = child_local(c, "v");
    if (!v) return std::nullopt;
    if (type == "s") {
      // Shared strings are stored as an index into the table. An empty v takes the default, the
      // table's size, and is then dropped by the range check like any index past the end.
      const std::size_t index = v.text().as_ullong(strings.size());
      if (index >= strings.size()) return std::nullopt;
      return strings[index];
    }
    // Numbers come back as the characters stored in v, without their number format applied: a date
    // reads as its serial number.
    if (type.empty() || type == "n" || type == "str") return std::string(v.text().get());
    return std::nullopt;  // booleans, errors
  }

  const Sheet& sheet_named(std::string_view name, std::string_view path) {
    for (const Sheet& s : sheets_)
      if (s.name == name) return s;
    throw ToolError(fmt::format("no sheet at {}", path));
  }

  // Sets the sheet's <dimension> to the smallest range holding every cell element ("A1" when
  // there is none), addressed as the cells are: by their r, else by their place.
  static void write_dimension(pugi::xml_node root) {
    std::optional<docparse::CellRef> low, high;
    std::uint32_t next_row = 0;
    for (pugi::xml_node row : child_local(root, "sheetData").children()) {
      if (local_name(row.name()) != "row") continue;
      const std::uint32_t row_number = row.attribute("r").as_uint(next_row + 1);
      next_row = row_number;
      std::uint32_t next_col = 0;
      for (pugi::xml_node c : row.children()) {
        if (local_name(c.name()) != "c") continue;
        docparse::CellRef ref{row_number - 1, next_col};
        if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) ref = *parsed;
        next_col = ref.col + 1;
        if (!low) {
          low = high = ref;
          continue;
        }
        // Each corner is merged by row and column separately, so it need not be a cell that
        // exists: cells at B5 and D2 give B2:D5.
        low = docparse::CellRef{std::min(low->row, ref.row), std::min(low->col, ref.col)};
        high = docparse::CellRef{std::max(high->row, ref.row), std::max(high->col, ref.col)};
      }
    }
    std::string range = "A1";
    if (low) {
      range = cell_name(*low);
      if (high->row != low->row || high->col != low->col) range += ":" + cell_name(*high);
    }
    pugi::xml_node dimension = ensure_child(root, "dimension", kWorksheetOrder);
    if (!dimension.attribute("ref")) dimension.append_attribute("ref");
    dimension.attribute("ref").set_value(range.c_str());
  }

  // The cell, made (with its row) in order when the sheet has none there.
  pugi::xml_node find_cell(const Sheet& sheet, docparse::CellRef ref) {
    // Goes through edit even when the cell already exists, as the callers are about to change it.
    pugi::xml_node root = package_.edit(sheet.part).document_element();
    pugi::xml_node data = ensure_child(root, "sheetData", kWorksheetOrder);
    std::map<std::uint32_t, pugi::xml_node>& rows = row_index(sheet.part, data);
    const std::uint32_t r = ref.row + 1;
    pugi::xml_node row;
    if (auto it = rows.find(r); it != rows.end()) {
      row = it->second;
    } else {
      // The first existing row with a greater number; the new row goes before it, or at the end,
      // which keeps rows ascending in the file as well as in the index.
      const auto after = rows.upper_bound(r);
      const std::string name = qualified_like(data, "row");
      row = after == rows.end() ? data.append_child(name.c_str())
                                : data.insert_child_before(name.c_str(), after->second);
      row.append_attribute("r") = r;
      // The index must learn of the new row, or the next cell set in it would create a second row
      // with the same number.
      rows.emplace(r, row);
    }
    const std::string wanted = cell_name(ref);
    pugi::xml_node before;
    std::uint32_t next_col = 0;
    for (pugi::xml_node c : row.children()) {
      if (local_name(c.name()) != "c") continue;
      // A cell without r sits directly behind its predecessor, so in a row sorted by column a gap
      // can only lie before a cell with an address of its own. Inserting there doesn't shift
      // unaddressed cells.
      docparse::CellRef at{ref.row, next_col};
      if (auto parsed = docparse::parse_cell_ref(c.attribute("r").value())) at = *parsed;
      next_col = at.col + 1;
      if (at.col == ref.col) return c;
      if (at.col > ref.col) {
        before = c;
        break;
      }
    }
    const std::string name = qualified_like(row, "c");
    pugi::xml_node c = before ? row.insert_child_before(name.c_str(), before)
                              : row.append_child(name.c_str());
    c.append_attribute("r") = wanted.c_str();
    // A new cell takes the row's format, as typing into it would.
    if (row.attribute("customFormat").as_bool())
      c.append_attribute("s") = row.attribute("s").value();
    // The hint may not cover the new column, so it goes, as in remove().
    row.remove_attribute("spans");
    return c;
  }

  std::map<std::uint32_t, pugi::xml_node>& row_index(const std::string& part,
                                                     pugi::xml_node data) {
    auto it = rows_.find(part);
    if (it != rows_.end()) return it->second;
    // Built once per part, so setting many cells doesn't rescan the sheet for each. The node
    // handles stay good as long as rows aren't deleted; code that deletes a row must drop the
    // entry too.
    std::map<std::uint32_t, pugi::xml_node>& index = rows_[part];
    std::uint32_t next = 0;
    for (pugi::xml_node row : data.children()) {
      if (local_name(row.name()) != "row") continue;
      next = row.attribute("r").as_uint(next + 1);
      // Unnumbered rows get their counted number written down, since a row inserted before them
      // later would otherwise push them down by one.
      if (!row.attribute("r")) row.append_attribute("r") = next;
      // emplace keeps the first of two rows with the same number, so later sets go to that one.
      index.emplace(next, row);
    }
    return index;
  }

  void write_value(pugi::xml_node c, const json::Value& value) {
    if (child_local(c, "f")) formula_removed_ = true;
    // Whatever form the old value had is taken out along with its type, since a left-over t="s"
    // would make a new number read as a shared string index. The s attribute stays, which keeps
    // the style.
    remove_children_named(c, {"f", "v", "is"});
    c.remove_attribute("t");
    // A null value ends here with the cell cleared, just as a blank text does.
    if (value.is_null()) return;
    if (value.is_string()) {
      const std::string_view text = value.as_string();
      // "" clears the cell and so does a blank text: its style stays, its value goes.
      if (base::trim(text).empty()) return;
      c.append_attribute("t") = "inlineStr";
      pugi::xml_node is = insert_ordered(c, "is", kCellOrder);
      pugi::xml_node t = is.append_child(qualified_like(c, "t").c_str());
      // Without this, readers may strip blanks at the ends of the text.
      t.append_attribute("xml:space") = "preserve";
      // set() needs a zero-terminated string, which a string_view doesn't promise, hence the copy.
      t.text().set(std::string(text).c_str());
      return;
    }
    if (value.is_bool()) {
      c.append_attribute("t") = "b";
      insert_ordered(c, "v", kCellOrder).text().set(value.as_bool() ? "1" : "0");
      return;
    }
    if (value.is_number()) {
      std::string number = json::write(value);
      if (number == "null") throw ToolError("value must be a finite number");
      // No t attribute is written, as a number is the default type.
      insert_ordered(c, "v", kCellOrder).text().set(number.c_str());
      return;
    }
    throw ToolError("value must be a string, a number or a boolean");
  }

  pugi::xml_node styles() {
    const std::optional<std::string> part = related_part("styles");
    if (!part) throw ToolError("the workbook has no styles part");
    return package_.edit(*part).document_element();
  }

  // Appends a copy of `node` to `list` and bumps the list's count; answers the copy and its index.
  static std::pair<pugi::xml_node, std::size_t> append_clone(pugi::xml_node list,
                                                             pugi::xml_node node,
                                                             std::string_view local) {
    // The position of the copy among its kind, which is what cells and formats refer to: with five
    // xf elements the copy gets index 5 and the count becomes 6.
    std::size_t index = 0;
    for (pugi::xml_node c : list.children())
      if (local_name(c.name()) == local) ++index;
    // A null `node`, from an index with no element, gives a new empty element instead of a copy.
    pugi::xml_node copy = node ? list.append_copy(node)
                               : list.append_child(qualified_like(list, local).c_str());
    if (pugi::xml_attribute count = list.attribute("count")) count = index + 1;
    return {copy, index};
  }

  // The id of the number format `code`: the workbook's own format of that code, else a new one.
  static std::string number_format_id(pugi::xml_node root, const std::string& code) {
    pugi::xml_node formats = child_local(root, "numFmts");
    unsigned long long next = 164;  // the first id of a workbook's own formats
    for (pugi::xml_node n : formats.children()) {
      if (local_name(n.name()) != "numFmt") continue;
      if (code == n.attribute("formatCode").value()) return n.attribute("numFmtId").value();
      // One above the highest id in use, but at least 164: with 164 and 170 present the new format
      // gets 171. A missing numFmts has no children to loop over, so the first id is 164.
      next = std::max(next, n.attribute("numFmtId").as_ullong(0) + 1);
    }
    if (!formats) {
      // The first element of the style sheet.
      formats = root.prepend_child(qualified_like(root, "numFmts").c_str());
      formats.append_attribute("count") = "0";
    }
    pugi::xml_node n = formats.append_child(qualified_like(formats, "numFmt").c_str());
    n.append_attribute("numFmtId") = std::to_string(next).c_str();
    n.append_attribute("formatCode") = code.c_str();
    // Counted afresh rather than increased by one, which also corrects a count that didn't fit
    // before.
    std::size_t count = 0;
    for (pugi::xml_node m : formats.children())
      if (local_name(m.name()) == "numFmt") ++count;
    set_attr(formats, "count", std::to_string(count));
    return std::to_string(next);
  }

  static std::string xml_text(pugi::xml_node node) {
    std::ostringstream out;
    node.print(out, "", pugi::format_raw);
    return out.str();
  }

  // The index of the first cell format before `added` equal to it; `added`'s own index otherwise.
  static std::size_t same_earlier_format(pugi::xml_node xfs, pugi::xml_node added,
                                         std::size_t added_index) {
    // Formats are compared by their serialised text, so two that differ just in attribute order
    // count as different; that costs a spare format, not a wrong one.
    const std::string wanted = xml_text(added);
    std::size_t i = 0;
    for (pugi::xml_node xf : xfs.children()) {
      if (local_name(xf.name()) != "xf") continue;
      if (i == added_index) break;
      if (xml_text(xf) == wanted) return i;
      ++i;
    }
    return added_index;
  }

  // Styles are shared between cells through indices, so an existing xf or font isn't changed in
  // place: that would restyle every cell using it. The cell's format is cloned, the clone altered,
  // and the cell pointed to the clone, which keeps its borders, fill and other settings.
  void apply_format(pugi::xml_node c, const Format& f) {
    pugi::xml_node root = styles();
    pugi::xml_node xfs = child_local(root, "cellXfs");
    if (!xfs) throw ToolError("the workbook's styles have no cell formats");
    const std::size_t current = c.attribute("s").as_ullong(0);
    // nth_child counts from 1, the s attribute from 0; a cell without s uses format 0.
    pugi::xml_node xf = nth_child(xfs, "xf", current + 1);
    std::optional<std::string> format_id;
    if (f.number_format) {
      format_id = number_format_id(root, *f.number_format);
      // A cell that has the format already keeps its style.
      if (!f.font_size && !f.font_color && !f.alignment && xf &&
          *format_id == xf.attribute("numFmtId").value()) {
        return;
      }
    }
    auto [new_xf, xf_index] = append_clone(xfs, xf, "xf");
    if (format_id) {
      set_attr(new_xf, "numFmtId", *format_id);
      // The apply flags tell readers to use the xf's own setting rather than that of its named
      // style.
      set_attr(new_xf, "applyNumberFormat", "1");
    }
    if (f.font_size || f.font_color) {
      pugi::xml_node fonts = child_local(root, "fonts");
      if (!fonts) throw ToolError("the workbook's styles have no fonts");
      pugi::xml_node font = nth_child(fonts, "font", new_xf.attribute("fontId").as_ullong(0) + 1);
      auto [new_font, font_index] = append_clone(fonts, font, "font");
      if (f.font_size) {
        pugi::xml_node sz = ensure_child(new_font, "sz", kFontOrder);
        set_attr(sz, "val", fmt::format("{}", *f.font_size));
      }
      if (f.font_color) {
        pugi::xml_node color = ensure_child(new_font, "color", kFontOrder);
        // A colour may be given in several ways; a theme or index left beside rgb would make it
        // ambiguous which one holds.
        for (const char* a : {"rgb", "theme", "tint", "indexed", "auto"}) color.remove_attribute(a);
        // The file stores alpha before RGB, and FF is opaque: "C0C0C0" is written as "FFC0C0C0".
        color.append_attribute("rgb") = ("FF" + *f.font_color).c_str();
      }
      set_attr(new_xf, "fontId", std::to_string(font_index));
      set_attr(new_xf, "applyFont", "1");
    }
    if (f.alignment) {
      // Indexed by the enumerator, so the order must match Align.
      static constexpr const char* kHorizontal[] = {"left", "center", "right", "justify"};
      pugi::xml_node alignment = ensure_child(new_xf, "alignment", kXfOrder);
      set_attr(alignment, "horizontal", kHorizontal[static_cast<int>(*f.alignment)]);
      set_attr(new_xf, "applyAlignment", "1");
    }
    // Many cells set to one number format share one cell format, as an office program keeps it.
    if (!f.font_size && !f.font_color) {
      const std::size_t same = same_earlier_format(xfs, new_xf, xf_index);
      if (same != xf_index) {
        xfs.remove_child(new_xf);
        // The clone was the last xf, so its index equals the number left after removal: index 5
        // means five remain.
        if (pugi::xml_attribute count = xfs.attribute("count")) count = xf_index;
        xf_index = same;
      }
    }
    set_attr(c, "s", std::to_string(xf_index));
  }

  // A set on a whole sheet: its page header and footer codes.
  std::string set_sheet(std::string_view name, const json::Value& props) {
    const Sheet& sheet = sheet_named(name, "/" + std::string(name));
    if (!props.is_object()) throw ToolError("props must be an object");
    // All properties are checked before the sheet is opened for editing, so a bad second one
    // doesn't leave the first already written.
    for (const auto& [key, v] : props.as_object()) {
      if (key != "header" && key != "footer")
        throw ToolError(fmt::format("unknown property {} for a sheet", key.as_string()));
      if (!v.is_string()) throw ToolError(fmt::format("{} must be a string", key.as_string()));
    }
    pugi::xml_node root = package_.edit(sheet.part).document_element();
    for (const auto& [key, v] : props.as_object()) {
      const std::string_view code = v.as_string();
      const std::string_view element = key == "header" ? "oddHeader" : "oddFooter";
      // Looked up again for each property, as the previous one may have created or removed the
      // element.
      pugi::xml_node hf = child_local(root, "headerFooter");
      if (code.empty()) {
        if (hf) remove_children_named(hf, {element});
      } else {
        if (!hf) hf = insert_ordered(root, "headerFooter", kWorksheetOrder);
        ensure_child(hf, element, kHeaderFooterOrder).text().set(std::string(code).c_str());
      }
      // A headerFooter left without child elements and attributes is dropped. Attributes keep it,
      // since they carry settings of their own.
      if (hf && !hf.find_child([](pugi::xml_node n) { return n.type() == pugi::node_element; }) &&
          !hf.first_attribute())
        root.remove_child(hf);
    }
    return "/" + sheet.name;
  }

  Package& package_;
  // Worksheets in workbook order; a page number is a position here plus one.
  std::vector<Sheet> sheets_;
  bool shared_counted_ = false;
  std::optional<std::vector<std::string>> strings_;
  // Row elements by their number from 1, per worksheet part, filled by row_index on first use and
  // extended by find_cell.
  std::map<std::string, std::map<std::uint32_t, pugi::xml_node>> rows_;
  // Set when a cell loses or trades a formula, and read once in finish(), so the calculation chain
  // is dealt with after all the changes.
  bool formula_removed_ = false;
};

}  // namespace

// The editor keeps a reference to `package`, which must outlive it.
std::unique_ptr<Editor> make_excel_editor(Package& package) {
  return std::make_unique<ExcelEditor>(package);
}

}  // namespace tallow::ploverkit
