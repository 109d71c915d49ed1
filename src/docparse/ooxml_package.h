#pragma once
// Package-level reading shared by the Office Open XML and XLSB workbook readers: opening the zip,
// relationship parts and cell references (internal to the library).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docparse/xml.h"
#include "zip/zip_reader.h"

namespace tallow::docparse {

// Opens the package; its reads count against `budget` when it is set. Throws WorkbookError with
// the zip reader's description.
zip::ZipArchive open_package(const std::filesystem::path& path, zip::ReadBudget* budget);

struct Relationship {
  std::string id;
  std::string type;    // the relationship type URI
  std::string target;  // resolved to a part name (no leading "/")
};

// The folder of a part name, with its trailing "/" ("xl/workbook.xml" gives "xl/").
std::string_view folder_of(std::string_view part);
// The part holding the relationships of `part` ("xl/workbook.xml" gives
// "xl/_rels/workbook.xml.rels"; "" gives "_rels/.rels").
std::string relationships_part_of(std::string_view part);
// A relationship target joined to the source's folder (a target starting with "/" is taken from
// the package root), with "." and ".." segments removed; no leading "/".
std::string resolve_target(std::string_view folder, std::string_view target);

// The relationships of `part` (from "dir/_rels/name.rels"); none when that part is missing.
// Throws WorkbookError when it cannot be read or parsed.
std::vector<Relationship> read_relationships(const zip::ZipArchive& package, std::string_view part);

// The target of the first relationship whose type ends with "/" + `kind`, or none.
std::optional<std::string> target_of_type(const std::vector<Relationship>& rels,
                                          std::string_view kind);

// A sheet the workbook part lists, with the part its relationship names (empty when none does).
struct PackageSheet {
  std::string name;
  std::string part;
  bool is_worksheet = true;  // false for chart and dialog sheets
};
PackageSheet package_sheet(std::string name, std::string_view relationship_id,
                           const std::vector<Relationship>& rels);

// The main part of the package (the officeDocument relationship), else `fallback`.
std::string office_document_part(const zip::ZipArchive& package, std::string_view fallback);

// The entry of a part. Throws WorkbookError "missing part {name}" when absent.
const zip::ZipEntry& require_part(const zip::ZipArchive& package, std::string_view name);
// Reads a part whole. Throws WorkbookError.
std::string read_part(const zip::ZipArchive& package, const zip::ZipEntry& entry);
// Streams a part through an XML handler. Throws WorkbookError ("{part}: {reason}").
void parse_part(const zip::ZipArchive& package, const zip::ZipEntry& entry, xml::Handler& handler);

// Sheet limits shared by the readers: 1,048,576 rows and 16,384 columns.
inline constexpr std::uint32_t kMaxSheetRows = 1u << 20;
inline constexpr std::uint32_t kMaxSheetCols = 1u << 14;

struct CellRef {
  std::uint32_t row = 0;  // zero-based
  std::uint32_t col = 0;
};
// "B3" to (2, 1); "$" signs are ignored, letters may be lower case. None when malformed or
// beyond the sheet limits.
std::optional<CellRef> parse_cell_ref(std::string_view text);

}  // namespace tallow::docparse
