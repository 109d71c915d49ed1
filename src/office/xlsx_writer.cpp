/*
 * Collects worksheets, cell formats and strings in memory and turns them into the bytes of an
 * .xlsx package, a zip of XML parts. A worksheet keeps its cells sparsely, by row and sorted by
 * column, and sends text to the workbook, which stores each distinct string once and hands back an
 * index. Formats work the same way: add_format gives an id that cells and columns then carry.
 * Nothing is rendered until to_bytes, which asks each sheet for its XML, adds the style and string
 * parts and links them by relationship ids. Indexes and ids are positions in append-only lists, so
 * the order of those lists must not change.
 */
#include "office/xlsx_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/markup_escape.h"
#include "base/unicode.h"
#include "zip/zip_writer.h"

namespace tallow::office::xlsx {

namespace {

constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
// The error text in add_worksheet spells out 31 as well, so the two change together.
constexpr std::size_t kMaxSheetNameCharacters = 31;
// Excel's width of a column nobody has sized (8.43 characters plus padding).
constexpr std::string_view kDefaultColumnWidth = "9.140625";
// Lower ids are reserved for the built-in codes of the format. styles_xml adds the position in its
// list of custom codes, so the first one gets 164 and the second distinct one 165.
constexpr std::uint32_t kFirstCustomNumberFormat = 164;

// Appends text for an element or a double-quoted attribute. Control characters, which XML cannot
// carry, are written in the spreadsheet form _xHHHH_.
void append_escaped(std::string& out, std::string_view text) {
  // Start of the stretch not yet written. Ordinary text is passed on in whole runs, and only a
  // control character ends a run: "a", 0x01, "b" becomes "a", then "_x0001_", then "b".
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would otherwise
    // be negative, compare below 0x20 and be torn into escapes. Tab, newline and carriage return
    // are allowed in XML and pass through.
    if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') continue;
    base::append_markup_escaped(out, text.substr(from, i - from));
    out += fmt::format("_x{:04X}_", static_cast<unsigned>(c));
    from = i + 1;
  }
  // Writes the tail after the last control character, or the whole text when there was none.
  base::append_markup_escaped(out, text.substr(from));
}

// Spreadsheet readers may trim white space at the edges of a text element unless xml:space says to
// preserve it. A newline anywhere in the text asks for it too, not just one at the edge.
void append_text_element(std::string& out, std::string_view text) {
  const bool edge_space =
      !text.empty() &&
      (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t' ||
       text.front() == '\n' || text.back() == '\n' || text.find('\n') != std::string_view::npos);
  out += edge_space ? "<t xml:space=\"preserve\">" : "<t>";
  append_escaped(out, text);
  out += "</t>";
}

// Takes a zero-based column and returns its letters. The letters form a base-26 number without a
// zero digit, which is why 1 is subtracted before each remainder and division. Column 25 gives n =
// 26, hence "Z" and then 0; column 27 gives n = 28, hence "B", then n = 1, hence "A", so "AB".
std::string column_letters(std::uint32_t col) {
  std::string letters;
  std::uint32_t n = col + 1;
  while (n > 0) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return letters;
}

void append_uint(std::string& out, std::uint64_t v) {
  // The largest 64-bit value has 20 digits, so the conversion cannot run out of room. to_chars
  // writes no terminating null, so the text is taken up to the returned pointer.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_double(std::string& out, double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round trip, no locale
  out.append(buf, r.ptr);
}

// Rows and columns count from zero in this code and from one in the sheet: row 2, column 27 is
// "AB3".
std::string cell_ref(std::uint32_t row, std::uint32_t col) {
  return column_letters(col) + std::to_string(row + 1);
}

// Looks for an exact match of the code's text. With no match the caller has to declare the code as
// a custom format, since a cell style can refer to a number format only by id.
std::optional<std::uint32_t> builtin_number_format(std::string_view code) {
  static constexpr std::pair<std::string_view, std::uint32_t> kBuiltin[] = {
      {"General", 0},  {"0", 1},  {"0.00", 2},   {"#,##0", 3},
      {"#,##0.00", 4}, {"0%", 9}, {"0.00%", 10}, {"@", 49}};
  for (const auto& [text, id] : kBuiltin) {
    if (text == code) return id;
  }
  return std::nullopt;
}

// Null means the default alignment, for which styles_xml writes no attribute.
const char* halign_name(HAlign a) {
  switch (a) {
    case HAlign::Left:
      return "left";
    case HAlign::Center:
      return "center";
    case HAlign::Right:
      return "right";
    case HAlign::General:
      break;
  }
  return nullptr;
}

// Bottom is the format's default for vertical alignment, so it yields null just as General does in
// halign_name.
const char* valign_name(VAlign a) {
  switch (a) {
    case VAlign::Center:
      return "center";
    case VAlign::Top:
      return "top";
    case VAlign::Bottom:
      break;
  }
  return nullptr;
}

}  // namespace

// ---- worksheet ----

void Worksheet::check_position(std::uint32_t row, std::uint32_t col) const {
  // Both limits are exclusive, as positions start at zero. Each write passes through here before
  // rows_ or columns_ grows, so a wild index cannot cause a huge resize.
  if (row >= kMaxRows || col >= kMaxColumns) {
    throw XlsxError(fmt::format("cell (row {}, column {}) is outside the sheet", row, col));
  }
}

// Keeps each row sorted by column with at most one entry per column; to_xml relies on that for the
// cell order and for finding the last column. A second write to the same cell replaces both its
// value and its format.
void Worksheet::put(std::uint32_t row, CellEntry entry) {
  check_position(row, entry.col);
  // Rows skipped over become empty vectors, which to_xml leaves out.
  if (rows_.size() <= row) rows_.resize(static_cast<std::size_t>(row) + 1);
  std::vector<CellEntry>& cells = rows_[row];
  // Cells written from left to right are simply appended; only a write at or before the last
  // column needs the search below.
  if (cells.empty() || cells.back().col < entry.col) {
    cells.push_back(entry);
    return;
  }
  const auto at =
      std::lower_bound(cells.begin(), cells.end(), entry.col,
                       [](const CellEntry& c, std::uint32_t col) { return c.col < col; });
  if (at != cells.end() && at->col == entry.col) {
    *at = entry;
  } else {
    cells.insert(at, entry);
  }
}

void Worksheet::write_string(std::uint32_t row, std::uint32_t col, std::string_view text,
                             FormatId format) {
  // Checked here although put checks again: the string is added to the workbook's table before put
  // is entered, and a refused cell must not leave its text behind there.
  check_position(row, col);
  // A UTF-8 text never has more code points than bytes, so the characters need counting only when
  // the byte length is already over the limit.
  if (text.size() > kMaxStringCharacters && base::code_point_count(text) > kMaxStringCharacters) {
    throw XlsxError(fmt::format("text longer than {} characters", kMaxStringCharacters));
  }
  put(row, {col, Kind::String, format, 0, book_->shared_string(text)});
}

void Worksheet::write_number(std::uint32_t row, std::uint32_t col, double value, FormatId format) {
  // A cell value has no form for infinity or NaN; append_double would write them as the words
  // "inf" or "nan".
  if (!std::isfinite(value)) throw XlsxError("a number cell must hold a finite number");
  put(row, {col, Kind::Number, format, value, 0});
}

void Worksheet::write_boolean(std::uint32_t row, std::uint32_t col, bool value, FormatId format) {
  // The value shares the number field, and to_xml turns anything but 0 back into 1.
  put(row, {col, Kind::Boolean, format, value ? 1.0 : 0.0, 0});
}

// Puts the text in the top left cell and formatted blanks in the others, so that borders and fills
// cover the whole area. All refusals, including the one for overlong text in write_string, come
// before the first cell is stored, so a refused merge leaves the sheet as it was.
void Worksheet::merge_range(std::uint32_t first_row, std::uint32_t first_col,
                            std::uint32_t last_row, std::uint32_t last_col, std::string_view text,
                            FormatId format) {
  if (first_row > last_row) std::swap(first_row, last_row);
  if (first_col > last_col) std::swap(first_col, last_col);
  // After the swaps the last corner holds the larger row and column, so checking it covers the
  // first corner too.
  check_position(last_row, last_col);
  if (first_row == last_row && first_col == last_col) {
    throw XlsxError("a merged range needs more than one cell");
  }
  for (const Merge& m : merges_) {
    // Two ranges overlap when they meet in both rows and columns, ends included. A1:B2 and B2:C3
    // share B2 and are refused; A1:B2 and C1:D2 share rows, but column 2 is past column 1, so they
    // pass.
    if (first_row <= m.last_row && m.first_row <= last_row && first_col <= m.last_col &&
        m.first_col <= last_col) {
      throw XlsxError("merged range " + cell_ref(first_row, first_col) + ":" +
                      cell_ref(last_row, last_col) + " overlaps " +
                      cell_ref(m.first_row, m.first_col) + ":" + cell_ref(m.last_row, m.last_col));
    }
  }
  write_string(first_row, first_col, text, format);
  for (std::uint32_t r = first_row; r <= last_row; ++r) {
    for (std::uint32_t c = first_col; c <= last_col; ++c) {
      if (r != first_row || c != first_col) put(r, {c, Kind::Blank, format, 0, 0});
    }
  }
  merges_.push_back({first_row, first_col, last_row, last_col});
}

void Worksheet::set_column_format(std::uint32_t col, FormatId format) {
  check_position(0, col);
  // Columns in between are added as placeholders; to_xml skips those with neither a format nor the
  // hidden mark.
  if (columns_.size() <= col) columns_.resize(static_cast<std::size_t>(col) + 1);
  columns_[col].format = format;
}

void Worksheet::set_column_hidden(std::uint32_t col) {
  check_position(0, col);
  if (columns_.size() <= col) columns_.resize(static_cast<std::size_t>(col) + 1);
  columns_[col].hidden = true;
}

// Writes the sheet's elements in the sequence the schema demands: dimension, views, cols,
// sheetData, mergeCells, pageMargins, headerFooter. Spreadsheet programs may reject a part whose
// elements are out of order, so a new element has to go in its proper place.
std::string Worksheet::to_xml(bool selected) const {
  std::string out;
  std::size_t cells = 0;
  for (const auto& r : rows_) cells += r.size();
  // Only a rough size to spare repeated growth; a wrong guess does no harm.
  out.reserve(1024 + cells * 32);
  out += kXmlHead;
  out += "<worksheet xmlns=\"";
  out += kMainNs;
  out += "\" xmlns:r=\"";
  out += kRelNs;
  out += "\">";

  std::uint32_t last_col = 0;
  // No stored row can reach kMaxRows, so this value still standing after the loop means the sheet
  // has no cells.
  std::uint32_t first_row = kMaxRows;
  std::uint32_t last_row = 0;
  for (std::uint32_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].empty()) continue;
    first_row = std::min(first_row, r);
    last_row = r;
    // The last entry of a row has its greatest column, thanks to the order put keeps.
    last_col = std::max(last_col, rows_[r].back().col);
  }
  out += "<dimension ref=\"";
  // The range starts at A1 wherever the first cell lies: a single cell at row 2, column 3 gives
  // "A1:D3".
  out += first_row == kMaxRows ? "A1" : "A1:" + cell_ref(last_row, last_col);
  out += "\"/><sheetViews><sheetView ";
  if (selected) out += "tabSelected=\"1\" ";
  out += "workbookViewId=\"0\"/></sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";

  bool any_column = false;
  for (std::uint32_t c = 0; c < columns_.size(); ++c) {
    const Column& col = columns_[c];
    if (!col.format && !col.hidden) continue;
    // The element is opened at the first column that has something to say, because an empty cols
    // element is not valid.
    if (!any_column) out += "<cols>";
    any_column = true;
    out += "<col min=\"";
    append_uint(out, c + 1);
    out += "\" max=\"";
    append_uint(out, c + 1);
    out += "\" width=\"";
    out += kDefaultColumnWidth;
    out += '"';
    if (col.format) {
      out += " style=\"";
      append_uint(out, *col.format);
      out += '"';
    }
    if (col.hidden) out += " hidden=\"1\"";
    out += "/>";
  }
  if (any_column) out += "</cols>";

  // Letters by column index, filled on demand up to the greatest column met so far, so each name
  // is worked out once per sheet and not once per cell.
  std::vector<std::string> letters;
  out += "<sheetData>";
  for (std::uint32_t r = 0; r < rows_.size(); ++r) {
    const std::vector<CellEntry>& row = rows_[r];
    if (row.empty()) continue;
    out += "<row r=\"";
    append_uint(out, r + 1);
    out += "\">";
    for (const CellEntry& c : row) {
      if (letters.size() <= c.col) {
        for (std::uint32_t k = static_cast<std::uint32_t>(letters.size()); k <= c.col; ++k) {
          letters.push_back(column_letters(k));
        }
      }
      out += "<c r=\"";
      out += letters[c.col];
      append_uint(out, r + 1);
      out += '"';
      // Format 0 is the workbook's default and is what a cell without the attribute gets.
      if (c.format != 0) {
        out += " s=\"";
        append_uint(out, c.format);
        out += '"';
      }
      switch (c.kind) {
        case Kind::String:
          // The value is the text's position in the shared string part, not the text itself.
          out += " t=\"s\"><v>";
          append_uint(out, c.index);
          out += "</v></c>";
          break;
        case Kind::Number:
          out += "><v>";
          append_double(out, c.number);
          out += "</v></c>";
          break;
        case Kind::Boolean:
          out += c.number != 0 ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>";
          break;
        case Kind::Blank:
          // A blank has no value and is written for the sake of its format alone.
          out += "/>";
          break;
      }
    }
    out += "</row>";
  }
  out += "</sheetData>";

  if (!merges_.empty()) {
    out += "<mergeCells count=\"";
    append_uint(out, merges_.size());
    out += "\">";
    for (const Merge& m : merges_) {
      out += "<mergeCell ref=\"" + cell_ref(m.first_row, m.first_col) + ":" +
             cell_ref(m.last_row, m.last_col) + "\"/>";
    }
    out += "</mergeCells>";
  }
  out +=
      "<pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
      "footer=\"0.3\"/>";
  if (!header_.empty() || !footer_.empty()) {
    out += "<headerFooter>";
    if (!header_.empty()) {
      out += "<oddHeader>";
      append_escaped(out, header_);
      out += "</oddHeader>";
    }
    if (!footer_.empty()) {
      out += "<oddFooter>";
      append_escaped(out, footer_);
      out += "</oddFooter>";
    }
    out += "</headerFooter>";
  }
  out += "</worksheet>";
  return out;
}

// ---- workbook ----

Workbook::Workbook() { formats_.emplace_back(); }

Worksheet& Workbook::add_worksheet(std::string_view name) {
  const std::size_t length = base::code_point_count(name);
  // Tested first because the apostrophe check below reads the first and last characters, which an
  // empty name does not have.
  if (length == 0) throw XlsxError("sheet name must not be empty");
  if (length > kMaxSheetNameCharacters) {
    throw XlsxError("sheet name must be at most 31 characters: " + std::string(name));
  }
  if (name.find_first_of("[]:*?/\\") != std::string_view::npos) {
    throw XlsxError("sheet name must not contain []:*?/\\ : " + std::string(name));
  }
  if (name.front() == '\'' || name.back() == '\'') {
    throw XlsxError("sheet name must not start or end with an apostrophe: " + std::string(name));
  }
  // Names that differ only in case count as the same sheet, so "Data" and "data" cannot both
  // exist.
  const std::string lower = base::to_lower(name);
  for (const auto& sheet : sheets_) {
    if (base::to_lower(sheet->name()) == lower) {
      throw XlsxError("sheet name is already in use: " + std::string(name));
    }
  }
  // Each sheet is allocated on its own, so the returned reference stays valid when later sheets
  // make the list grow. The sheet reaches back into this workbook for its strings.
  sheets_.push_back(std::unique_ptr<Worksheet>(new Worksheet(*this, std::string(name))));
  return *sheets_.back();
}

// Returns the id of an equal format if there is one, so repeated calls add no duplicates. The
// constructor has put a default format at 0. The id is also the position of the xf entry that
// styles_xml writes, which is what the cells refer to.
FormatId Workbook::add_format(const CellFormat& format) {
  for (std::size_t i = 0; i < formats_.size(); ++i) {
    if (formats_[i] == format) return static_cast<FormatId>(i);
  }
  formats_.push_back(format);
  return static_cast<FormatId>(formats_.size() - 1);
}

std::uint32_t Workbook::shared_string(std::string_view text) {
  // The index offered is the current list size, which is where a new text will land. If the text
  // is known, the map keeps its old index and the list must not grow, or the two would drift
  // apart.
  const auto [it, added] =
      string_index_.try_emplace(std::string(text), static_cast<std::uint32_t>(strings_.size()));
  if (added) strings_.emplace_back(text);
  return it->second;
}

std::string Workbook::styles_xml() const {
  // Fonts, fills, borders and number formats are collected in the order the formats need them.
  struct Font {
    bool bold;
    double size;
    bool operator==(const Font&) const = default;
  };
  // Entry 0 is the default font: a format that is not bold and gives no size, or 11, maps to it.
  std::vector<Font> fonts{{false, 11}};
  std::vector<std::string> fills{"none", "gray125"};  // the two fills every workbook starts with
  std::vector<std::string> custom_formats;
  // Returns the position of the item in the list, appending it first if it is absent.
  const auto index_of = [](auto& list, const auto& item) {
    const auto it = std::find(list.begin(), list.end(), item);
    if (it != list.end()) return static_cast<std::uint32_t>(it - list.begin());
    list.push_back(item);
    return static_cast<std::uint32_t>(list.size() - 1);
  };

  // The xf entries are built ahead of the rest of the part, since this loop fills the font, fill
  // and number format lists that must stand before them in the output.
  std::string xfs;
  for (const CellFormat& f : formats_) {
    const std::uint32_t font = index_of(fonts, Font{f.bold, f.font_size.value_or(11)});
    const std::uint32_t fill = f.fill_rgb ? index_of(fills, *f.fill_rgb) : 0;
    std::uint32_t number = 0;
    if (f.number_format) {
      if (const auto builtin = builtin_number_format(*f.number_format)) {
        number = *builtin;
      } else {
        number = kFirstCustomNumberFormat + index_of(custom_formats, *f.number_format);
      }
    }
    // borderId picks one of the two fixed borders written below: 0 has no lines, 1 has thin ones
    // on all four sides. xfId 0 is the single entry of cellStyleXfs.
    xfs += fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\" xfId=\"0\"",
                       number, font, fill, f.thin_border ? 1 : 0);
    if (number != 0) xfs += " applyNumberFormat=\"1\"";
    if (font != 0) xfs += " applyFont=\"1\"";
    if (fill != 0) xfs += " applyFill=\"1\"";
    if (f.thin_border) xfs += " applyBorder=\"1\"";
    const char* h = halign_name(f.horizontal);
    const char* v = valign_name(f.vertical);
    if (h == nullptr && v == nullptr) {
      xfs += "/>";
      continue;
    }
    xfs += " applyAlignment=\"1\"><alignment";
    if (h != nullptr) xfs += fmt::format(" horizontal=\"{}\"", h);
    if (v != nullptr) xfs += fmt::format(" vertical=\"{}\"", v);
    xfs += "/></xf>";
  }

  std::string out(kXmlHead);
  out += fmt::format("<styleSheet xmlns=\"{}\">", kMainNs);
  if (!custom_formats.empty()) {
    out += fmt::format("<numFmts count=\"{}\">", custom_formats.size());
    for (std::size_t i = 0; i < custom_formats.size(); ++i) {
      out += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"", kFirstCustomNumberFormat + i);
      append_escaped(out, custom_formats[i]);
      out += "\"/>";
    }
    out += "</numFmts>";
  }
  out += fmt::format("<fonts count=\"{}\">", fonts.size());
  for (const Font& f : fonts) {
    out += "<font>";
    if (f.bold) out += "<b/>";
    out += "<sz val=\"";
    append_double(out, f.size);
    out += "\"/><name val=\"Calibri\"/><family val=\"2\"/></font>";
  }
  out += fmt::format("</fonts><fills count=\"{}\">", fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) {
    // The first two entries are pattern names; those after them are colours taken from formats.
    if (i < 2) {
      out += fmt::format("<fill><patternFill patternType=\"{}\"/></fill>", fills[i]);
    } else {
      // In a solid fill the foreground colour is the one that shows. The leading FF makes the
      // six-digit colour opaque.
      out += "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF";
      append_escaped(out, fills[i]);
      out += "\"/><bgColor indexed=\"64\"/></patternFill></fill>";
    }
  }
  out +=
      "</fills><borders count=\"2\"><border><left/><right/><top/><bottom/><diagonal/></border>"
      "<border><left style=\"thin\"><color auto=\"1\"/></left><right style=\"thin\"><color "
      "auto=\"1\"/></right><top style=\"thin\"><color auto=\"1\"/></top><bottom "
      "style=\"thin\"><color auto=\"1\"/></bottom><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\"/></cellStyleXfs>";
  out += fmt::format("<cellXfs count=\"{}\">", formats_.size());
  out += xfs;
  out +=
      "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" "
      "builtinId=\"0\"/></cellStyles></styleSheet>";
  return out;
}

std::string Workbook::shared_strings_xml() const {
  std::string out(kXmlHead);
  std::size_t bytes = 0;
  for (const std::string& s : strings_) bytes += s.size() + 16;
  out.reserve(out.size() + bytes + 256);
  out += fmt::format("<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">", kMainNs, strings_.size(),
                     strings_.size());
  for (const std::string& s : strings_) {
    out += "<si>";
    append_text_element(out, s);
    out += "</si>";
  }
  out += "</sst>";
  return out;
}

// The same number i + 1 names a sheet's file, its sheetId and its relationship id, so the content
// types, the relationships and the sheet list must all be built from the same order.
std::string Workbook::to_bytes() const {
  if (sheets_.empty()) throw XlsxError("a workbook needs at least one sheet");
  std::string types(kXmlHead);
  types +=
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/xl/workbook.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
      ">";
  std::string sheets_list;
  std::string workbook_rels(kXmlHead);
  workbook_rels +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets_.size(); ++i) {
    types += fmt::format(
        "<Override PartName=\"/xl/worksheets/sheet{}.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/"
        ">",
        i + 1);
    sheets_list += "<sheet name=\"";
    append_escaped(sheets_list, sheets_[i]->name());
    sheets_list += fmt::format("\" sheetId=\"{}\" r:id=\"rId{}\"/>", i + 1, i + 1);
    workbook_rels += fmt::format(
        "<Relationship Id=\"rId{}\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet{}.xml\"/>",
        i + 1, i + 1);
  }
  const std::size_t n = sheets_.size();
  // The ids after the sheets' own go to styles and strings: with three sheets these are rId4 and
  // rId5.
  workbook_rels += fmt::format(
      "<Relationship Id=\"rId{}\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/><Relationship Id=\"rId{}\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/></Relationships>",
      n + 1, n + 2);
  types +=
      "<Override PartName=\"/xl/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
      "<Override PartName=\"/xl/sharedStrings.xml\" "
      "ContentType=\"application/"
      "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>";

  std::string root_rels(kXmlHead);
  root_rels +=
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"xl/workbook.xml\"/></Relationships>";
  std::string workbook(kXmlHead);
  workbook += fmt::format(
      "<workbook xmlns=\"{}\" xmlns:r=\"{}\"><bookViews><workbookView/></bookViews><sheets>{}"
      "</sheets></workbook>",
      kMainNs, kRelNs, sheets_list);

  try {
    zip::ZipWriter zip(1);
    zip.add("[Content_Types].xml", types);
    zip.add("_rels/.rels", root_rels);
    zip.add("xl/workbook.xml", workbook);
    zip.add("xl/_rels/workbook.xml.rels", workbook_rels);
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      // Only the first sheet is marked as selected, so the workbook opens with a single active
      // tab.
      zip.add(fmt::format("xl/worksheets/sheet{}.xml", i + 1), sheets_[i]->to_xml(i == 0));
    }
    zip.add("xl/styles.xml", styles_xml());
    zip.add("xl/sharedStrings.xml", shared_strings_xml());
    return std::move(zip).finish();
  } catch (const zip::ZipError& e) {
    // Callers thus have one error type to handle for a failed build.
    throw XlsxError(e.text());
  }
}

void Workbook::save(const std::filesystem::path& path) const {
  // The bytes are complete before the file is touched, so a workbook that cannot be built leaves
  // an existing file at the path as it was.
  base::write_file_atomic(path, to_bytes());
}

}  // namespace tallow::office::xlsx
