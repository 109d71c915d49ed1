// The Office Open XML workbook reader (xlsx, xlsm): workbook part, shared strings and styles at
// open, each sheet streamed from its part when read.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "docparse/number_format.h"
#include "docparse/ooxml_package.h"
#include "docparse/workbook_formats.h"

namespace tallow::docparse {
namespace {

using xml::local_name;

// Gives end_element and text empty bodies, for handlers that need start tags alone. A subclass
// that does need one of them overrides it again, as StylesHandler does with end_element.
class NoText : public xml::Handler {
 public:
  void end_element(std::string_view) override {}
  void text(std::string_view) override {}
};

// The sheets the workbook part lists. The package's main part may be another document's (a DOCX
// under a workbook's name): a root other than <workbook> is refused, not read as no sheets.
class WorkbookPartHandler : public NoText {
 public:
  // Both arguments are held by reference or view, so the part name and the list must outlive the
  // parse that uses this handler.
  WorkbookPartHandler(std::string_view part,
                      std::vector<std::pair<std::string, std::string>>& sheets)
      : part_(part), sheets_(sheets) {}
  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    // The root is the first start tag to arrive, so the check runs once and a foreign document
    // fails before anything is added to the list. The throw travels out through the XML parser to
    // the caller of the parse.
    if (!seen_root_) {
      seen_root_ = true;
      if (local_name(name) != "workbook")
        throw WorkbookError("no workbook part: " + std::string(part_) + " holds <" +
                            std::string(name) + ">");
    }
    if (local_name(name) != "sheet") return;
    const char* sheet_name = attributes.get("name");
    // Only a prefixed attribute counts here, so "r:id" matches under whatever prefix the part
    // binds, and a plain "id" does not. A missing name or id is stored as an empty string, which
    // keeps the sheet in the list at its position.
    const char* id = attributes.get_local("id", true);
    sheets_.emplace_back(sheet_name ? sheet_name : "", id ? id : "");
  }

 private:
  std::string_view part_;
  std::vector<std::pair<std::string, std::string>>& sheets_;
  bool seen_root_ = false;
};

// Shared strings: the text of each <si>, its <t> pieces joined, phonetic runs left out.
class SharedStringsHandler : public xml::Handler {
 public:
  explicit SharedStringsHandler(std::vector<std::string>& out) : out_(out) {}
  void start_element(std::string_view name, const xml::Attributes&) override {
    const std::string_view local = local_name(name);
    if (local == "si") {
      current_.clear();
    } else if (local == "t") {
      // A <t> inside a phonetic run is skipped because the counter is above zero there. With rich
      // text, the <t> of each run appends to the same current_, so runs "ab" and "c" become the
      // one string "abc".
      in_text_ = phonetic_ == 0;
    } else if (local == "rPh") {
      ++phonetic_;
    }
  }
  void end_element(std::string_view name) override {
    const std::string_view local = local_name(name);
    if (local == "si") {
      // An <si> without text is pushed as well, since cells refer to strings by position and a
      // skipped entry would shift the ones after it. The clear that follows puts the moved-from
      // string back into a known state.
      out_.push_back(std::move(current_));
      current_.clear();
    } else if (local == "t") {
      in_text_ = false;
    } else if (local == "rPh" && phonetic_ > 0) {
      --phonetic_;
    }
  }
  void text(std::string_view piece) override {
    if (in_text_) current_.append(piece);
  }

 private:
  std::vector<std::string>& out_;
  std::string current_;
  bool in_text_ = false;
  int phonetic_ = 0;
};

// Styles: the number format of each cell format (cellXfs, by position) and the custom formats.
class StylesHandler : public NoText {
 public:
  DateFormatTable formats;
  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    const std::string_view local = local_name(name);
    if (local == "numFmt") {
      const char* id = attributes.get("numFmtId");
      const char* code = attributes.get("formatCode");
      // A custom format needs both its id and its code; an entry lacking either is ignored.
      if (id && code) formats.add_custom(std::strtoul(id, nullptr, 10), code);
    } else if (local == "cellXfs") {
      in_cell_xfs_ = true;
    } else if (local == "xf" && in_cell_xfs_) {
      // An <xf> counts only inside <cellXfs>, because the styles part also has <xf> elements in
      // other lists and a cell's "s" attribute indexes this one. An entry without numFmtId is
      // added as format 0, so that later entries keep their positions.
      const char* id = attributes.get("numFmtId");
      formats.add_cell_format(id ? std::strtoul(id, nullptr, 10) : 0);
    }
  }
  void end_element(std::string_view name) override {
    if (local_name(name) == "cellXfs") in_cell_xfs_ = false;
  }

 private:
  bool in_cell_xfs_ = false;
};

// Reads the whole text as a double, independent of the locale. Leading blanks and plus signs are
// removed first because std::from_chars accepts neither; " +3.5 " gives 3.5. Leftover characters
// make it fail, so "12abc" is refused instead of being read as 12.
bool parse_number(std::string_view text, double& out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// Workbook-wide data that the XlsxWorkbook constructor fills and each SheetHandler then reads.
// Both vectors are indexed by numbers found in cells: strings by the value of a shared-string
// cell, date_styles by its "s" attribute.
struct Shared {
  std::vector<std::string> strings;
  std::vector<bool> date_styles;
};

// Turns the events of one sheet part into cells and merged ranges. A <c> start tag fixes position,
// type and style, the text inside gathers in value_, and the end tag converts it and adds the cell
// to the builder. Merged ranges go straight to the caller's Sheet, which must outlive the handler.
class SheetHandler : public xml::Handler {
 public:
  SheetHandler(const Shared& shared, Sheet& sheet) : shared_(shared), sheet_(sheet) {}

  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    const std::string_view local = local_name(name);
    if (local == "c") {
      start_cell(attributes);
    } else if (local == "v" && in_cell_) {
      // Text is gathered from <v>, or from <t> within <is>, and from nowhere else in a cell. The
      // text of a formula element is therefore never mixed into the value.
      in_value_ = true;
    } else if (local == "t" && in_inline_) {
      in_value_ = phonetic_ == 0;
    } else if (local == "is" && in_cell_) {
      in_inline_ = true;
    } else if (local == "rPh") {
      ++phonetic_;
    } else if (local == "row") {
      const char* r = attributes.get("r");
      // A row without "r" takes the position after the previous one. The attribute counts from 1
      // and the fields from 0, so r="5" gives row_ 4 and next_row_ 5. Zero is refused before the
      // decrement, which would otherwise wrap around.
      std::uint64_t row = next_row_;
      if (r != nullptr) {
        const auto result = std::from_chars(r, r + std::strlen(r), row);
        if (result.ec != std::errc() || row == 0 || row > kMaxSheetRows)
          throw WorkbookError("invalid row number " + std::string(r));
        --row;
      }
      row_ = static_cast<std::uint32_t>(row);
      next_row_ = row_ + 1;
      // Cells without a reference are numbered from the left again in each row.
      next_col_ = 0;
    } else if (local == "mergeCell") {
      add_merge(attributes.get("ref"));
    } else if (local == "sheetData") {
      in_data_ = true;
    }
  }

  void end_element(std::string_view name) override {
    const std::string_view local = local_name(name);
    if (local == "c" && in_cell_) {
      end_cell();
    } else if (local == "v" || local == "t") {
      in_value_ = false;
    } else if (local == "is") {
      in_inline_ = false;
    } else if (local == "rPh" && phonetic_ > 0) {
      --phonetic_;
    } else if (local == "sheetData") {
      in_data_ = false;
    }
  }

  void text(std::string_view piece) override {
    // Text may come in several pieces, so it is appended and not converted until the cell ends.
    if (in_value_) value_.append(piece);
  }

  SheetRangeBuilder cells;

 private:
  void start_cell(const xml::Attributes& attributes) {
    in_cell_ = true;
    value_.clear();
    const char* r = attributes.get("r");
    if (r != nullptr) {
      const std::optional<CellRef> ref = parse_cell_ref(r);
      if (!ref) throw WorkbookError("invalid cell reference " + std::string(r));
      // An explicit reference wins over the counted position. If it names a row other than the
      // current one, the next unnumbered row follows the cell's row: a cell at zero-based row 6
      // makes next_row_ 7.
      if (ref->row != row_) next_row_ = ref->row + 1;
      cell_ = *ref;
    } else {
      // The limit is tested before the position is used, so a run of cells without references
      // cannot go past the last column.
      if (next_col_ >= kMaxSheetCols) throw WorkbookError("too many cells in a row");
      cell_ = {row_, next_col_};
    }
    // Counting resumes after this cell, so a cell without a reference that follows column 3 lands
    // in column 4.
    next_col_ = cell_.col + 1;
    type_ = cell_type(attributes.get("t"));
    const char* s = attributes.get("s");
    date_ = false;
    if (s != nullptr) {
      const unsigned long style = std::strtoul(s, nullptr, 10);
      // A style index beyond the table, or a workbook without a styles part, leaves the cell an
      // ordinary number.
      date_ = style < shared_.date_styles.size() && shared_.date_styles[style];
    }
  }

  // Resets the flags before converting, so nothing between this cell and the next is taken as a
  // value. The cell goes in at the position start_cell worked out.
  void end_cell() {
    in_cell_ = false;
    in_value_ = false;
    in_inline_ = false;
    Cell cell = make_cell();
    cells.add(cell_.row, cell_.col, std::move(cell));
  }

  enum class Type { Number, SharedString, InlineString, FormulaString, Bool, Error, Date };

  static Type cell_type(const char* t) {
    if (t == nullptr) return Type::Number;
    const std::string_view v = t;
    if (v == "s") return Type::SharedString;
    if (v == "str") return Type::FormulaString;
    if (v == "inlineStr") return Type::InlineString;
    if (v == "b") return Type::Bool;
    if (v == "e") return Type::Error;
    if (v == "d") return Type::Date;
    // An unknown type is read as a number, so its text must then parse as one or the sheet fails.
    return Type::Number;
  }

  Cell make_cell() {
    std::string& v = value_;
    // String cells are handled before the empty check so that an empty string stays a string cell
    // and does not become a blank one. Moving value_ away is fine because start_cell clears it
    // before the next use.
    if (type_ == Type::InlineString || type_ == Type::FormulaString)
      return Cell::of_string(std::move(v));
    if (v.empty()) return {};  // a formatted cell, or a formula without a cached value
    if (type_ == Type::SharedString) {
      const unsigned long index = std::strtoul(v.c_str(), nullptr, 10);
      // Valid indexes run from 0 to size - 1. An index past the end is an error, not an empty
      // cell, since the text it refers to cannot be known.
      if (index >= shared_.strings.size())
        throw WorkbookError("shared string index " + v + " is out of range");
      // The string is passed as it stands and not moved out, because other cells may use the same
      // index.
      return Cell::of_string(shared_.strings[index]);
    }
    if (type_ == Type::Bool) return Cell::of_bool(v == "1" || v == "true");
    if (type_ == Type::Error) {
      if (const auto error = cell_error_from_text(v)) return Cell::of_error(*error);
      // Error text that is not recognised is kept as a string, so the cell still shows what the
      // file holds.
      return Cell::of_string(v);
    }
    if (type_ == Type::Date) return Cell::of_iso(CellKind::DateTimeIso, v);
    double number = 0;
    if (!parse_number(v, number)) throw WorkbookError("invalid number " + v);
    // Dates are stored as plain numbers in the part; only the cell's style tells them apart.
    return date_ ? Cell::of_date_time(number) : Cell::of_float(number);
  }

  void add_merge(const char* ref) {
    if (ref == nullptr) return;
    const std::string_view text = ref;
    const std::size_t colon = text.find(':');
    // A reference without a colon names a single cell and merges nothing. A bad merge reference is
    // passed over, whereas a bad cell reference stops the read.
    if (colon == std::string_view::npos) return;
    const auto from = parse_cell_ref(text.substr(0, colon));
    const auto to = parse_cell_ref(text.substr(colon + 1));
    if (!from || !to) return;
    sheet_.merged.push_back({from->row, from->col, to->row, to->col});
  }

  const Shared& shared_;
  Sheet& sheet_;
  bool in_data_ = false, in_cell_ = false, in_value_ = false, in_inline_ = false;
  int phonetic_ = 0;
  std::uint32_t row_ = 0, next_row_ = 0, next_col_ = 0;
  CellRef cell_;
  Type type_ = Type::Number;
  bool date_ = false;
  std::string value_;
};

// Reads the sheet list, shared strings and styles once in the constructor, then parses a sheet's
// part anew on each read_sheet call. names_ and sheets_ are filled together, so one index serves
// both.
class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(const std::filesystem::path& path, zip::ReadBudget* budget)
      : package_(open_package(path, budget)) {
    const std::string workbook_part = office_document_part(package_, "xl/workbook.xml");
    const zip::ZipEntry& workbook_entry = require_part(package_, workbook_part);
    const std::vector<Relationship> rels = read_relationships(package_, workbook_part);

    std::vector<std::pair<std::string, std::string>> listed;
    WorkbookPartHandler workbook_handler(workbook_part, listed);
    parse_part(package_, workbook_entry, workbook_handler);
    for (auto& [name, id] : listed) {
      // The name is copied here first because the next line moves it away.
      names_.push_back(name);
      sheets_.push_back(package_sheet(std::move(name), id, rels));
    }

    // The folder keeps its slash: "xl/workbook.xml" gives "xl/". For a part at the root, rfind
    // returns npos, npos + 1 wraps to 0 and the folder is empty. It supplies the usual part names
    // when no relationship names them.
    const std::string folder = workbook_part.substr(0, workbook_part.rfind('/') + 1);
    const std::string strings_part =
        target_of_type(rels, "sharedStrings").value_or(folder + "sharedStrings.xml");
    // A workbook may have no shared strings, so a missing part is not an error here. A cell that
    // then refers to one fails in make_cell.
    if (const zip::ZipEntry* e = package_.find(strings_part)) {
      SharedStringsHandler handler(shared_.strings);
      parse_part(package_, *e, handler);
    }
    const std::string styles_part = target_of_type(rels, "styles").value_or(folder + "styles.xml");
    if (const zip::ZipEntry* e = package_.find(styles_part)) {
      StylesHandler handler;
      parse_part(package_, *e, handler);
      shared_.date_styles = handler.formats.resolve();
    }
  }

  const std::vector<std::string>& sheet_names() const noexcept override { return names_; }

  Sheet read_sheet(std::size_t index) override {
    // An index outside the list throws std::out_of_range.
    const PackageSheet& entry = sheets_.at(index);
    Sheet sheet;
    if (!entry.is_worksheet) return sheet;  // chart and dialog sheets hold no cells
    if (entry.part.empty()) throw WorkbookError("sheet has no part in the package");
    SheetHandler handler(shared_, sheet);
    parse_part(package_, require_part(package_, entry.part), handler);
    // The builder is consumed here, after the whole part has been parsed. The merged ranges are
    // already in the sheet, since the handler writes them as it meets them.
    sheet.range = std::move(handler.cells).build();
    return sheet;
  }

 private:
  zip::ZipArchive package_;
  std::vector<PackageSheet> sheets_;
  std::vector<std::string> names_;
  Shared shared_;
};

}  // namespace

std::unique_ptr<Workbook> open_xlsx(const std::filesystem::path& path, zip::ReadBudget* budget) {
  return std::make_unique<XlsxWorkbook>(path, budget);
}

}  // namespace tallow::docparse
