/*
 * Builds a minimal .xlsx package and writes it to disk in one step at the end. The package writer
 * walks the sheets and turns each into worksheet XML, with cell references worked out from the
 * sheet's offsets. Text cells put only an index into that XML and add their text to a list shared
 * by all sheets, so the shared strings part can be written only after the last sheet.
 */
#pragma once
// Small workbooks written cell by cell for the parser and mirror tests, so each test shows the
// exact cells it reads: every cell kind, merged ranges and a used area anywhere in the sheet.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.h"
#include "zip/zip_writer.h"

namespace tallow::testing {

// One cell: "" empty, "text" (or "s:text") a shared string, "n:12.5" a number, "d:45292" a number
// with a date format, "b:1" a boolean, "e:#N/A" an error, "i:x" an ISO date text (t="d").
using Rows = std::vector<std::vector<std::string>>;

struct RawSheet {
  RawSheet(std::string name, Rows rows = {}, std::vector<std::string> merges = {},
           std::uint32_t first_row = 0, std::uint32_t first_col = 0)
      : name(std::move(name)),
        rows(std::move(rows)),
        merges(std::move(merges)),
        first_row(first_row),
        first_col(first_col) {}

  std::string name;
  Rows rows;
  // Absolute references: first_row and first_col don't shift them, so a moved table needs moved
  // merges.
  std::vector<std::string> merges;  // "A1:B2"
  std::uint32_t first_row = 0;      // where rows[0][0] lies in the sheet, zero-based
  std::uint32_t first_col = 0;
};

// Column letters have no zero digit, hence the n - 1 in both places. Column 27 starts with n = 28,
// which gives B, then n = 1 gives A, so cell_name(1, 27) is AB2.
inline std::string cell_name(std::uint32_t row, std::uint32_t col) {
  std::string letters;
  for (std::uint32_t n = col + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters + std::to_string(row + 1);
}

// Works byte by byte in one pass, so an ampersand it inserts isn't escaped again and multi-byte
// UTF-8 text goes through unchanged.
inline std::string xml_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// strings must be the same list for every sheet of a workbook, because cells refer to their text
// by its position there.
inline std::string raw_sheet_xml(const RawSheet& sheet, std::vector<std::string>& strings) {
  std::string xml =
      "<?xml version=\"1.0\"?><worksheet "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
  for (std::size_t r = 0; r < sheet.rows.size(); ++r) {
    const auto row = static_cast<std::uint32_t>(sheet.first_row + r);
    xml += fmt::format("<row r=\"{}\">", row + 1);
    for (std::size_t c = 0; c < sheet.rows[r].size(); ++c) {
      const std::string& v = sheet.rows[r][c];
      // A skipped cell still advances c, so the later cells of the row keep their columns.
      if (v.empty()) continue;
      const std::string ref = cell_name(row, static_cast<std::uint32_t>(sheet.first_col + c));
      // A tag counts only with something after the colon: "n:1" is the number 1, while "n:" is
      // plain text. Text that looks tagged needs the s: prefix, as in "s:n:1"; an unlisted letter
      // also ends as text, without its prefix.
      const std::string body = v.size() > 2 && v[1] == ':' ? v.substr(2) : v;
      const char kind = v.size() > 2 && v[1] == ':' ? v[0] : 's';
      switch (kind) {
        case 'n':
          xml += fmt::format("<c r=\"{}\"><v>{}</v></c>", ref, body);
          break;
        case 'd':
          // Style 1 is the second cellXfs entry in styles.xml, the one with date format 14;
          // without it the cell would read as a plain number.
          xml += fmt::format("<c r=\"{}\" s=\"1\"><v>{}</v></c>", ref, body);
          break;
        case 'b':
          xml += fmt::format("<c r=\"{}\" t=\"b\"><v>{}</v></c>", ref, body);
          break;
        case 'e':
          xml += fmt::format("<c r=\"{}\" t=\"e\"><v>{}</v></c>", ref, xml_escape(body));
          break;
        case 'i':
          xml += fmt::format("<c r=\"{}\" t=\"d\"><v>{}</v></c>", ref, body);
          break;
        default:
          // The index is taken before the push, so it is the place the text is about to get. Equal
          // texts get separate entries.
          xml += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, strings.size());
          strings.push_back(body);
      }
    }
    xml += "</row>";
  }
  xml += "</sheetData>";
  // The schema wants at least one mergeCell inside mergeCells, so the element is left out when
  // there are none.
  if (!sheet.merges.empty()) {
    xml += fmt::format("<mergeCells count=\"{}\">", sheet.merges.size());
    for (const std::string& m : sheet.merges) xml += "<mergeCell ref=\"" + m + "\"/>";
    xml += "</mergeCells>";
  }
  return xml + "</worksheet>";
}

// Writes the sheets as an .xlsx package whose sheet parts are numbered in reverse order, so a
// reader that finds parts by position instead of by relationship reads the wrong sheet.
inline void write_raw_xlsx(const std::filesystem::path& path, const std::vector<RawSheet>& sheets) {
  std::vector<std::string> strings;
  zip::ZipWriter zip;
  std::string types =
      "<?xml version=\"1.0\"?><Types "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default "
      "Extension=\"rels\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
  // Named parts, so stricter readers (the fake office tool's openpyxl) open it too.
  constexpr std::string_view kMain = "application/vnd.openxmlformats-officedocument.spreadsheetml";
  const auto override_part = [&](const std::string& part, std::string_view type) {
    types +=
        fmt::format("<Override PartName=\"/{}\" ContentType=\"{}.{}+xml\"/>", part, kMain, type);
  };
  override_part("xl/workbook.xml", "sheet.main");
  override_part("xl/styles.xml", "styles");
  override_part("xl/sharedStrings.xml", "sharedStrings");
  for (std::size_t part = 1; part <= sheets.size(); ++part) {
    override_part(fmt::format("xl/worksheets/sheet{}.xml", part), "worksheet");
  }
  zip.add("[Content_Types].xml", types + "</Types>");
  zip.add("_rels/.rels",
          "<?xml version=\"1.0\"?><Relationships "
          "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
          "Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
  std::string list;
  std::string rels =
      "<?xml version=\"1.0\"?><Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // With two sheets the first gets sheet2.xml and the second sheet1.xml, while rId1 and rId2
    // follow workbook order; only the relationship ties them together.
    const std::size_t part = sheets.size() - i;
    list += fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>",
                        xml_escape(sheets[i].name), i + 1, i + 1);
    rels += fmt::format(
        "<Relationship Id=\"rId{}\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
        "Target=\"worksheets/sheet{}.xml\"/>",
        i + 1, part);
    zip.add(fmt::format("xl/worksheets/sheet{}.xml", part), raw_sheet_xml(sheets[i], strings));
  }
  // These ids end in letters, so they can't collide with the numbered sheet ids.
  rels +=
      "<Relationship Id=\"rIdS\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
      "Target=\"styles.xml\"/><Relationship Id=\"rIdT\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
      "Target=\"sharedStrings.xml\"/></Relationships>";
  zip.add(
      "xl/workbook.xml",
      "<?xml version=\"1.0\"?><workbook "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
          list + "</sheets></workbook>");
  zip.add("xl/_rels/workbook.xml.rels", rels);
  // The order of the two xf entries matters: cells without a style use entry 0, date cells entry
  // 1.
  zip.add("xl/styles.xml",
          "<?xml version=\"1.0\"?><styleSheet "
          "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cellXfs "
          "count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>");
  std::string sst =
      "<?xml version=\"1.0\"?><sst "
      "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
  // Entries go out in list order, since the cells hold positions. The preserve attribute keeps
  // leading and trailing spaces.
  for (const std::string& s : strings)
    sst += "<si><t xml:space=\"preserve\">" + xml_escape(s) + "</t></si>";
  zip.add("xl/sharedStrings.xml", sst + "</sst>");
  base::write_file_atomic(path, std::move(zip).finish());
}

}  // namespace tallow::testing
