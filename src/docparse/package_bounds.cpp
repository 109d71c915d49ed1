/*
 * Measures a zip package before a converter gets it, from the entry list first and then by
 * streaming the few parts that tell its layout. ListedHandler collects the sheet relationship ids
 * from the main part, the relationships turn an id into a part, and ExtentHandler measures the
 * cells of each worksheet found. Handlers end a parse early by throwing: Enough when nothing more
 * is needed, DocParseError when a bound is passed. One read budget spans the archive's reads, so
 * many small parts add up.
 */
#include "docparse/package_bounds.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "docparse/document.h"
#include "docparse/ooxml_package.h"
#include "docparse/xml.h"
#include "zip/zip_reader.h"

namespace tallow::docparse {

namespace {

using xml::local_name;

// Ends a parse that has read all it needs.
struct Enough {};

// The sheets (their relationship ids) of a workbook's main part, or the slides of a
// presentation's; stops past the bound, after the list, and at once in any other main part.
class ListedHandler : public xml::Handler {
 public:
  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    const std::string_view local = local_name(name);
    if (!seen_root_) {
      seen_root_ = true;
      if (local != "workbook" && local != "presentation") throw Enough{};
      return;
    }
    if (local != "sheet" && local != "sldId") return;
    // Counted before the id is stored, so the list never grows past the bound.
    if (++listed_ > kMaxSheetsOrSlides) throw DocParseError::inflated_too_large();
    if (local == "sheet") {
      const char* id = attributes.get_local("id", true);
      sheet_ids.emplace_back(id != nullptr ? id : "");
    }
  }
  void end_element(std::string_view name) override {
    const std::string_view local = local_name(name);
    if (local == "sheets" || local == "sldIdLst") throw Enough{};
  }
  void text(std::string_view) override {}

  std::vector<std::string> sheet_ids;

 private:
  bool seen_root_ = false;
  std::size_t listed_ = 0;
};

// The span of a worksheet's cells, every <c> counted (a cell that holds only a format is laid
// out too); stops once the span passes the bound.
class ExtentHandler : public xml::Handler {
 public:
  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    const std::string_view local = local_name(name);
    if (local == "row") {
      if (const char* r = attributes.get("r")) {
        std::uint32_t row = 0;
        const auto [end, ec] = std::from_chars(r, r + std::strlen(r), row);
        // The attribute counts from 1 and row_ from 0; zero or an unreadable number leaves row_ as
        // it was.
        if (ec == std::errc() && row > 0) row_ = row - 1;
      } else if (seen_row_) {
        // A row without a number follows the one before it; if it is the first row, row_ stays 0.
        ++row_;
      }
      seen_row_ = true;
      next_col_ = 0;
    } else if (local == "c") {
      CellRef at{row_, next_col_};
      if (const char* r = attributes.get("r"))
        if (const std::optional<CellRef> ref = parse_cell_ref(r)) at = *ref;
      // A cell without a reference takes the next column: after C1, which is column 2, it is
      // column 3.
      next_col_ = at.col + 1;
      add(at);
    }
  }
  void end_element(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  void add(CellRef at) {
    if (!any_) {
      first_ = last_ = at;
      any_ = true;
    }
    // The box can only grow. Cells B2 and D5 give rows 1 to 4 and columns 1 to 3, an area of 4 * 3
    // = 12 with the empty cells in between counted.
    first_ = {std::min(first_.row, at.row), std::min(first_.col, at.col)};
    last_ = {std::max(last_.row, at.row), std::max(last_.col, at.col)};
    // Widened before multiplying, as the product of two 32-bit spans may not fit in 32 bits.
    const std::uint64_t area =
        std::uint64_t{last_.row - first_.row + 1} * std::uint64_t{last_.col - first_.col + 1};
    if (area > kMaxSheetArea) throw DocParseError::inflated_too_large();
  }

  std::uint32_t row_ = 0, next_col_ = 0;
  bool seen_row_ = false, any_ = false;
  CellRef first_, last_;
};

}  // namespace

void check_package_bounds(const std::filesystem::path& path) {
  // Declared before the archive, which is given its address, so that the budget outlives it.
  zip::ReadBudget budget(kMaxInflatedBytes);
  std::optional<zip::ZipArchive> package;
  try {
    package.emplace(open_package(path, &budget));
  } catch (const WorkbookError&) {
    return;  // no zip package
  }
  const std::vector<zip::ZipEntry>& entries = package->entries();
  if (entries.size() > kMaxPackageParts) throw DocParseError::inflated_too_large();
  std::uint64_t expansion = 0;
  for (const zip::ZipEntry& e : entries) {
    // Entries that did not shrink add nothing, and the test keeps the unsigned difference from
    // wrapping. 1,000 stored bytes declared as 51,000 add 50,000.
    if (e.uncompressed_size > e.compressed_size)
      expansion += e.uncompressed_size - e.compressed_size;
    if (expansion > kMaxInflatedBytes) throw DocParseError::inflated_too_large();
  }
  try {
    const std::string main = office_document_part(*package, "");
    const zip::ZipEntry* main_entry = main.empty() ? nullptr : package->find(main);
    if (main_entry == nullptr) return;
    ListedHandler listed;
    try {
      parse_part(*package, *main_entry, listed);
    } catch (const Enough&) {}
    // A presentation fills no sheet_ids, so its check ends here.
    if (listed.sheet_ids.empty()) return;
    std::unordered_map<std::string, Relationship> by_id;
    // When two relationships share an id, the first one is kept.
    for (Relationship& r : read_relationships(*package, main))
      by_id.try_emplace(r.id, std::move(r));
    for (const std::string& id : listed.sheet_ids) {
      const auto it = by_id.find(id);
      if (it == by_id.end() || !it->second.type.ends_with("/worksheet")) continue;
      const zip::ZipEntry* sheet = package->find(it->second.target);
      if (sheet == nullptr) continue;
      ExtentHandler extent;
      parse_part(*package, *sheet, extent);
    }
  } catch (const zip::ReadBudgetExceeded&) {
    throw DocParseError::inflated_too_large();
  } catch (const WorkbookError&) {
    // A damaged part: the converter answers for it.
  }
}

}  // namespace tallow::docparse
