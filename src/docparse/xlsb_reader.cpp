// The Excel binary workbook reader (xlsb): records of the workbook, shared strings and styles
// parts at open, each sheet's records when read.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "docparse/number_format.h"
#include "docparse/ooxml_package.h"
#include "docparse/workbook_formats.h"

namespace tallow::docparse {
namespace {

// Reads sheet names, typed cells and merged ranges from the binary parts of an xlsb package. The
// constructor parses the workbook part first, since its relationships lead to the sheets, the
// shared strings and the styles, and keeps the last two as lookup tables. read_sheet then inflates
// one sheet's part and turns its records into cells by means of those tables. for_each_record
// splits a part into records and Fields decodes the data of one; both throw WorkbookError through
// truncated() when the bytes run out.
[[noreturn]] void truncated() { throw WorkbookError("XLSB record is truncated"); }

// Fields of one record's data.
class Fields {
 public:
  // Holds a view, so the part's bytes must outlive the Fields object.
  explicit Fields(std::string_view d) : d_(d) {}
  std::uint8_t u8() {
    if (pos_ + 1 > d_.size()) truncated();
    return static_cast<std::uint8_t>(d_[pos_++]);
  }
  std::uint16_t u16() {
    // Read in its own statement to fix the byte order, since the operands of | may be evaluated in
    // either order.
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | static_cast<std::uint32_t>(u16()) << 16;
  }
  double f64() {
    if (pos_ + 8 > d_.size()) truncated();
    double v;
    std::memcpy(&v, d_.data() + pos_, 8);
    pos_ += 8;
    return v;
  }
  // XLWideString: a count of UTF-16 units and the units; 0xFFFFFFFF (nullable form) is none.
  std::string wide_string() {
    const std::uint32_t units = u32();
    if (units == 0xFFFFFFFF) return {};
    // Dividing the bytes left, rather than doubling `units`, cannot overflow. The check also
    // bounds the reservation below and covers the look-ahead in the loop.
    if (units > (d_.size() - pos_) / 2) truncated();
    std::string out;
    out.reserve(units);
    for (std::uint32_t i = 0; i < units; ++i) {
      char32_t c = u16();
      // A high surrogate looks at the next unit without consuming it and moves on only if that is
      // a low surrogate. Otherwise the unit stays for the next turn, and the lone surrogate
      // becomes U+FFFD below.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
        const char32_t low = static_cast<char32_t>(d_[pos_] & 0xFF) |
                             static_cast<char32_t>(d_[pos_ + 1] & 0xFF) << 8;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          pos_ += 2;
          ++i;
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        }
      }
      if (c >= 0xD800 && c <= 0xDFFF) c = U'\uFFFD';
      base::append_utf8(c, out);
    }
    return out;
  }

 private:
  std::string_view d_;
  std::size_t pos_ = 0;
};

// Walks the records of a part: a type and a size, each a little-endian base-128 number.
template <class F>
void for_each_record(std::string_view part, F&& visit) {
  std::size_t pos = 0;
  // Seven bits per byte, lowest first, with the top bit set while more follow. Type 156 is stored
  // as 9C 01: 0x1C + (1 << 7) = 28 + 128. The byte limit, 2 for a type and 4 for a size, ends the
  // number even if the top bit is still set.
  const auto varint = [&](int max_bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (pos >= part.size()) truncated();
      const auto b = static_cast<unsigned char>(part[pos++]);
      v |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  };
  while (pos < part.size()) {
    const std::uint32_t type = varint(2);
    const std::uint32_t size = varint(4);
    // Comparing with the bytes left keeps the sum of pos and size from overflowing; pos is at most
    // part.size() here.
    if (size > part.size() - pos) truncated();
    visit(type, part.substr(pos, size));
    // The position moves by the stated size, however much `visit` read, so callbacks may ignore
    // record types or trailing fields.
    pos += size;
  }
}

class XlsbWorkbook final : public Workbook {
 public:
  XlsbWorkbook(const std::filesystem::path& path, zip::ReadBudget* budget)
      : package_(open_package(path, budget)) {
    const std::string workbook_part = office_document_part(package_, "xl/workbook.bin");
    const std::string workbook = read_part(package_, require_part(package_, workbook_part));
    const std::vector<Relationship> rels = read_relationships(package_, workbook_part);
    // A workbook stream begins with BrtBeginBook; the main part of another kind of package
    // (a DOCX under a workbook's name) does not.
    bool first = true;
    for_each_record(workbook, [&](std::uint32_t type, std::string_view data) {
      // exchange clears `first` at once, so the type is tested on the opening record alone.
      if (std::exchange(first, false) && type != 131)
        throw WorkbookError("no workbook part: " + workbook_part + " is not a workbook stream");
      if (type != 156) return;  // BrtBundleSh
      Fields f(data);
      // The sheet's visibility and its numeric id are passed over; the relationship id that
      // follows is what leads to the sheet's part.
      f.u32();
      f.u32();
      const std::string id = f.wide_string();
      std::string name = f.wide_string();
      // The name is copied here before the next line moves it away. Both vectors grow together, so
      // one index serves both.
      names_.push_back(name);
      sheets_.push_back(package_sheet(std::move(name), id, rels));
    });
    // "xl/workbook.bin" gives "xl/". Without a slash, rfind returns npos, npos + 1 wraps to 0, and
    // the folder is empty.
    const std::string folder = workbook_part.substr(0, workbook_part.rfind('/') + 1);
    // The part is optional: without it strings_ stays empty, and a cell that refers to a shared
    // string fails when its sheet is read.
    if (const zip::ZipEntry* e = package_.find(
            target_of_type(rels, "sharedStrings").value_or(folder + "sharedStrings.bin"))) {
      for_each_record(read_part(package_, *e), [&](std::uint32_t type, std::string_view data) {
        if (type != 19) return;  // BrtSSTItem
        Fields f(data);
        // A flags byte precedes the text; rich-text runs and phonetic data after it are left
        // unread.
        f.u8();
        strings_.push_back(f.wide_string());
      });
    }
    // Without a styles part date_styles_ stays empty, and numbers are then not taken for dates.
    if (const zip::ZipEntry* e =
            package_.find(target_of_type(rels, "styles").value_or(folder + "styles.bin")))
      read_styles(read_part(package_, *e));
  }

  const std::vector<std::string>& sheet_names() const noexcept override { return names_; }

  Sheet read_sheet(std::size_t index) override {
    const PackageSheet& entry = sheets_.at(index);
    Sheet sheet;
    if (!entry.is_worksheet) return sheet;
    if (entry.part.empty()) throw WorkbookError("sheet has no part in the package");
    const std::string part = read_part(package_, require_part(package_, entry.part));
    SheetRangeBuilder cells;
    // Cell records do not carry their row, and the short ones omit the column too, so both are
    // carried from record to record.
    std::uint32_t row = 0, next_col = 0;
    for_each_record(part, [&](std::uint32_t type, std::string_view data) {
      if (type == 0) {  // BrtRowHdr
        row = Fields(data).u32();
        next_col = 0;
        if (row >= kMaxSheetRows) throw WorkbookError("row number out of range");
        return;
      }
      if (type == 176) {  // BrtMergeCell
        // The record lists both rows before both columns, unlike the field order of MergedRange.
        Fields f(data);
        MergedRange m;
        m.start_row = f.u32();
        m.end_row = f.u32();
        m.start_col = f.u32();
        m.end_col = f.u32();
        sheet.merged.push_back(m);
        return;
      }
      // Types 1 to 18 are the cell records; everything else in the part is ignored.
      if (type < 1 || type > 18) return;
      // The short forms (12 to 18) leave out the column: it follows the previous cell's.
      Fields f(data);
      const bool short_form = type >= 12;
      const std::uint32_t col = short_form ? next_col : f.u32();
      if (col >= kMaxSheetCols) throw WorkbookError("column number out of range");
      // Advanced for blank cells as well, although the builder drops them, because a short record
      // after a blank still counts from it.
      next_col = col + 1;
      // The style index takes the low 24 bits; the top byte holds other data and is masked off.
      const std::uint32_t style = f.u32() & 0xFFFFFF;
      // Subtracting 11 maps the short forms 12 to 18 onto 1 to 7, so type 18 is read as 7, a
      // shared string.
      cells.add(row, col, read_cell(short_form ? type - 11 : type, style, f));
    });
    sheet.range = std::move(cells).build();
    return sheet;
  }

 private:
  void read_styles(const std::string& styles) {
    DateFormatTable formats;
    // XF records also occur in the list of named cell styles. Cells index the cell XFs, so
    // counting the others would shift the date flags.
    bool in_cell_xfs = false;
    for_each_record(styles, [&](std::uint32_t type, std::string_view data) {
      if (type == 44) {  // BrtFmt
        Fields f(data);
        const std::uint16_t id = f.u16();
        formats.add_custom(id, f.wide_string());
      } else if (type == 617) {  // BrtBeginCellXFs
        in_cell_xfs = true;
      } else if (type == 618) {
        in_cell_xfs = false;
      } else if (type == 47 && in_cell_xfs) {  // BrtXF
        Fields f(data);
        // The first field refers to the parent style XF; the number format id comes second.
        f.u16();
        formats.add_cell_format(f.u16());
      }
    });
    date_styles_ = formats.resolve();
  }

  Cell number(std::uint32_t style, double v) const {
    if (style < date_styles_.size() && date_styles_[style]) return Cell::of_date_time(v);
    return Cell::of_float(v);
  }

  // Decodes the value after the column and style. Types 8 to 11 are formulas with a cached string,
  // number, boolean or error, stored like the plain types 6, 5, 4 and 3; the formula bytes behind
  // the value are not read. Blank cells and unknown error codes give an empty cell, which the
  // builder drops.
  Cell read_cell(std::uint32_t type, std::uint32_t style, Fields& f) const {
    switch (type) {
      case 2:  // BrtCellRk
        return rk_cell(f.u32(), style < date_styles_.size() && date_styles_[style]);
      case 3:
      case 11:
        if (const auto e = cell_error_from_code(f.u8())) return Cell::of_error(*e);
        return {};
      case 4:
      case 10:
        return Cell::of_bool(f.u8() != 0);
      case 5:
      case 9:
        return number(style, f.f64());
      case 6:
      case 8:
        return Cell::of_string(f.wide_string());
      case 7: {
        const std::uint32_t index = f.u32();
        if (index >= strings_.size())
          throw WorkbookError("shared string index " + std::to_string(index) + " is out of range");
        return Cell::of_string(strings_[index]);
      }
      default:
        return {};
    }
  }

  // Kept for the workbook's lifetime because read_sheet inflates sheet parts on demand.
  zip::ZipArchive package_;
  std::vector<PackageSheet> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  // Indexed by a cell's style number; true where its number format shows a date or time.
  std::vector<bool> date_styles_;
};

}  // namespace

std::unique_ptr<Workbook> open_xlsb(const std::filesystem::path& path, zip::ReadBudget* budget) {
  return std::make_unique<XlsbWorkbook>(path, budget);
}

}  // namespace tallow::docparse
