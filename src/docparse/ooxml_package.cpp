/*
 * Gives the workbook readers their way into a zip package. office_document_part finds the main
 * part from the package's own relationships; read_relationships then leads from one part to the
 * next, with targets already resolved to names that require_part accepts, and read_part or
 * parse_part fetches the content. Zip and XML errors met on the way are rethrown as WorkbookError,
 * so callers have one type to handle.
 */
#include "docparse/ooxml_package.h"

#include "docparse/workbook.h"

namespace tallow::docparse {

zip::ZipArchive open_package(const std::filesystem::path& path, zip::ReadBudget* budget) {
  zip::ZipLimits limits;
  limits.budget = budget;
  try {
    return zip::ZipArchive::open(path, limits);
  } catch (const zip::ZipError& e) {
    throw WorkbookError(e.what());
  }
}

const zip::ZipEntry& require_part(const zip::ZipArchive& package, std::string_view name) {
  const zip::ZipEntry* entry = package.find(name);
  if (entry == nullptr) throw WorkbookError("missing part " + std::string(name));
  return *entry;
}

std::string read_part(const zip::ZipArchive& package, const zip::ZipEntry& entry) {
  try {
    return package.read(entry);
  } catch (const zip::ZipError& e) {
    throw WorkbookError(e.what());
  }
}

// Feeds the parser piece by piece, so the part is not first gathered into one string; finish() may
// run only after the last piece. XML errors get the part's name in front, while zip errors keep
// the reader's own wording.
void parse_part(const zip::ZipArchive& package, const zip::ZipEntry& entry, xml::Handler& handler) {
  try {
    xml::StreamParser parser(handler);
    package.read_stream(entry, [&](std::string_view piece) { parser.feed(piece); });
    parser.finish();
  } catch (const zip::ZipError& e) {
    throw WorkbookError(e.what());
  } catch (const xml::XmlError& e) {
    throw WorkbookError(entry.name + ": " + e.what());
  }
}

// The result is a view into `part` and must not outlive it. A part at the root gives an empty
// folder.
std::string_view folder_of(std::string_view part) {
  const std::size_t slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : part.substr(0, slash + 1);
}

std::string relationships_part_of(std::string_view part) {
  const std::string_view folder = folder_of(part);
  return std::string(folder) + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

// Folder "xl/worksheets/" with target "../drawings/drawing1.xml" gives "xl/drawings/drawing1.xml":
// the ".." drops "worksheets". Empty segments vanish too, so doubled slashes do no harm.
std::string resolve_target(std::string_view folder, std::string_view target) {
  std::string joined;
  if (target.starts_with('/'))
    joined = std::string(target.substr(1));
  else
    joined = std::string(folder) + std::string(target);
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." with nothing left to drop is ignored, so a target cannot climb above the package
      // root.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    // Needed to end the loop: npos + 1 is 0, so the removal below would take nothing and the last
    // segment would come round for ever.
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const std::string_view s : segments) {
    if (!out.empty()) out.push_back('/');
    out.append(s);
  }
  return out;
}

namespace {

// Holds a view of the folder and a reference to the output list, so both must outlive the parse.
class RelationshipsHandler : public xml::Handler {
 public:
  RelationshipsHandler(std::string_view folder, std::vector<Relationship>& out)
      : folder_(folder), out_(out) {}
  void start_element(std::string_view name, const xml::Attributes& attributes) override {
    if (xml::local_name(name) != "Relationship") return;
    const char* id = attributes.get("Id");
    const char* type = attributes.get("Type");
    const char* target = attributes.get("Target");
    const char* mode = attributes.get("TargetMode");
    // Without an id nothing can refer to the entry, and an external target lies outside the
    // package, so resolving it would yield a false part name.
    if (id == nullptr || target == nullptr ||
        (mode != nullptr && std::string_view(mode) == "External"))
      return;
    out_.push_back({id, type ? type : "", resolve_target(folder_, target)});
  }
  void end_element(std::string_view) override {}
  void text(std::string_view) override {}

 private:
  std::string_view folder_;
  std::vector<Relationship>& out_;
};

}  // namespace

std::vector<Relationship> read_relationships(const zip::ZipArchive& package,
                                             std::string_view part) {
  const std::string_view folder = folder_of(part);
  const std::string rels_name = relationships_part_of(part);
  std::vector<Relationship> rels;
  const zip::ZipEntry* entry = package.find(rels_name);
  if (entry == nullptr) return rels;
  RelationshipsHandler handler(folder, rels);
  parse_part(package, *entry, handler);
  return rels;
}

std::optional<std::string> target_of_type(const std::vector<Relationship>& rels,
                                          std::string_view kind) {
  for (const Relationship& r : rels) {
    const std::string_view type = r.type;
    // The size test comes first because the slash test reads the character before the suffix. That
    // slash keeps the kind "sheet" from matching a type ending in "/worksheet".
    if (type.size() > kind.size() && type.ends_with(kind) &&
        type[type.size() - kind.size() - 1] == '/')
      return r.target;
  }
  return std::nullopt;
}

// The loop runs to the end, so the last relationship with the id wins. When none has it, the part
// stays empty and the sheet still counts as a worksheet.
PackageSheet package_sheet(std::string name, std::string_view relationship_id,
                           const std::vector<Relationship>& rels) {
  PackageSheet sheet{std::move(name), {}, true};
  for (const Relationship& r : rels) {
    if (r.id != relationship_id) continue;
    sheet.part = r.target;
    sheet.is_worksheet = r.type.ends_with("/worksheet");
  }
  return sheet;
}

std::string office_document_part(const zip::ZipArchive& package, std::string_view fallback) {
  const std::vector<Relationship> rels = read_relationships(package, "");
  // A relationship to a part that is absent from the package is passed over for the fallback,
  // whose own presence is not checked here.
  if (auto target = target_of_type(rels, "officeDocument"); target && package.find(*target))
    return *target;
  return std::string(fallback);
}

// Reads the letters as a base-26 number with A as 1, then the digits, and takes 1 from each:
// "AB12" gives column 1 * 26 + 2 = 28 and row 12, so (11, 27).
std::optional<CellRef> parse_cell_ref(std::string_view text) {
  std::uint64_t col = 0, row = 0;
  std::size_t i = 0;
  bool letters = false, digits = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '$') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    letters = true;
    // Checked after every letter, so a long run of letters cannot overflow col. "XFD" is exactly
    // 16,384 and passes; "XFE" does not.
    if (col > kMaxSheetCols) return std::nullopt;
  }
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '$' && !digits) continue;
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    digits = true;
    if (row > kMaxSheetRows) return std::nullopt;
  }
  // Both halves are required, and row 0 is refused because subtracting 1 from it would wrap.
  if (!letters || !digits || row == 0) return std::nullopt;
  return CellRef{static_cast<std::uint32_t>(row - 1), static_cast<std::uint32_t>(col - 1)};
}

}  // namespace tallow::docparse
