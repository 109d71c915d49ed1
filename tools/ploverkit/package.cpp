/*
 * Holds an Office zip package as a set of changes over the opened archive. load(), behind both
 * read() and edit(), fills parts_ on demand from the archive or from text given to put(); the
 * dirty flags, added_ and removed_ record what differs. put() and remove() also keep the content
 * types part in step. to_bytes() merges the changes with the archive's entries, and save_as() puts
 * the result in place. Reads from the archive share one inflation budget. The functions at the end
 * find and insert child elements by local name and by a given order.
 */
#include "package.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/unicode.h"
#include "docparse/document.h"
#include "docparse/ooxml_package.h"
#include "docparse/package_bounds.h"
#include "docparse/xml.h"
#include "zip/zip_writer.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

namespace {

// Saves favour speed: a level-1 deflate of markup is a few times faster than the default and
// only about a third larger. Edited parts go through libdeflate, whose whole-buffer compression
// and CRC take a fraction of zlib's time on a sheet of megabytes, most of such a save.
constexpr int kSaveDeflateLevel = 1;

// One compressor and one buffer serve all the parts of a save, so the memory is not allocated
// again for each. The next add() overwrites the buffer.
class PartCompressor {
 public:
  PartCompressor() : compressor_(libdeflate_alloc_compressor(kSaveDeflateLevel)) {
    if (!compressor_) throw ToolError("deflate: out of memory");
  }

  // Adds `content` to `writer` as a deflated entry. Throws ZipError as ZipWriter::add.
  void add(zip::ZipWriter& writer, const std::string& name, std::string_view content,
           zip::DosDateTime modified) {
    buffer_.resize(libdeflate_deflate_compress_bound(compressor_.get(), content.size()));
    const std::size_t size = libdeflate_deflate_compress(compressor_.get(), content.data(),
                                                         content.size(), buffer_.data(),
                                                         buffer_.size());
    // The buffer is the bound: 0 (no room) cannot happen; fail plainly if it ever does.
    if (size == 0) throw ToolError(fmt::format("deflate {}: compression failed", name));
    // A zip entry's CRC is that of the uncompressed content, so it is taken from content and not
    // from the buffer.
    const std::uint32_t crc = libdeflate_crc32(0, content.data(), content.size());
    writer.add_deflated(name, std::string_view(buffer_.data(), size), crc, content.size(),
                        modified);
  }

 private:
  struct Free {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
  };
  std::unique_ptr<libdeflate_compressor, Free> compressor_;
  std::string buffer_;
};
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::string_view kOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr const char* kRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";

// size_hint is the part's expected size in bytes, 0 when unknown. It only sets how much is
// reserved: a hint of 1,000,000 reserves 1,129,096.
std::string serialise(const pugi::xml_document& dom, std::size_t size_hint) {
  struct Sink : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } sink;
  // Room for the whole part up front: growing a string of megabytes step by step costs more than
  // writing it.
  sink.out.reserve(size_hint + size_hint / 8 + 4096);
  // A part parsed without a declaration (or made in code) still gets the usual one.
  if (dom.first_child().type() != pugi::node_declaration)
    sink.out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
  // Raw format adds no indentation, which could otherwise become part of the text. The
  // no-declaration flag only stops pugixml from adding its own declaration; one present in the DOM
  // is still written.
  dom.save(sink, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // A member of a local is not moved implicitly on return; without the move the whole text would
  // be copied.
  return std::move(sink.out);
}

BoundExceeded too_large() {
  return BoundExceeded(docparse::DocParseError::inflated_too_large().text());
}

}  // namespace

// Goes by the name alone and never opens the file, so "report.DOCX" is Word whatever it holds.
std::optional<DocKind> kind_of(const fs::path& path) {
  const std::string ext = base::ascii_lower(path.extension().string());
  for (const char* e : {".docx", ".docm", ".dotx", ".dotm"})
    if (ext == e) return DocKind::Word;
  for (const char* e : {".xlsx", ".xlsm", ".xltx", ".xltm"})
    if (ext == e) return DocKind::Excel;
  for (const char* e : {".pptx", ".pptm", ".potx", ".potm", ".ppsx", ".ppsm"})
    if (ext == e) return DocKind::PowerPoint;
  return std::nullopt;
}

Package Package::open(const fs::path& path) {
  const std::optional<DocKind> kind = kind_of(path);
  if (!kind) throw ToolError(fmt::format("unknown document kind: {}", path.string()));
  Package pkg;
  pkg.path_ = path;
  pkg.kind_ = *kind;
  // The budget lives on the heap so that its address stays the same when pkg is moved out to the
  // caller; the limits hold a plain pointer to it.
  pkg.budget_ = std::make_unique<zip::ReadBudget>(docparse::kMaxInflatedBytes);
  zip::ZipLimits limits;
  limits.budget = pkg.budget_.get();
  try {
    pkg.archive_ = std::make_unique<zip::ZipArchive>(zip::ZipArchive::open(path, limits));
  } catch (const Error& e) {
    throw ToolError(fmt::format("cannot open {}: {}", path.string(), e.text()));
  }
  // Folder entries count too, and exactly the maximum still passes.
  if (pkg.archive_->entries().size() > docparse::kMaxPackageParts) throw too_large();
  // The empty name stands for the package itself. A missing or malformed relationships part leaves
  // main_part_ empty and so ends in the "not an Office package" error below. BoundExceeded is not
  // a ToolError and passes through.
  try {
    for (const PartRelationship& r : pkg.relationships("")) {
      if (r.type == kOfficeDocument && !r.external && pkg.has_part(r.target)) {
        pkg.main_part_ = r.target;
        break;
      }
    }
  } catch (const ToolError&) {
  }
  if (pkg.main_part_.empty() || !pkg.has_part(kContentTypes))
    throw ToolError(fmt::format("not an Office package: {}", path.string()));
  return pkg;
}

// Parts held in memory are asked first, then the removals, then the archive. The archive still
// finds a removed entry, so the check of removed_ has to come before it.
bool Package::has_part(std::string_view name) const {
  if (auto it = parts_.find(name); it != parts_.end()) return it->second.dom || it->second.bytes;
  if (std::find(removed_.begin(), removed_.end(), name) != removed_.end()) return false;
  return archive_->find(name) != nullptr;
}

// Lists the archive's own entries; put() and remove() do not change the answer.
std::vector<std::string> Package::stored_part_names() const {
  std::vector<std::string> out;
  for (const zip::ZipEntry& entry : archive_->entries())
    if (!entry.name.ends_with('/')) out.push_back(entry.name);
  return out;
}

// Answers the part with its DOM in place, from one of three sources: a DOM already held, text from
// put(), or the archive. The map never moves its elements, so the reference stays good while other
// parts are loaded. Putting or removing the same part destroys its DOM and every node handle into
// it.
Package::Part& Package::load(std::string_view name) {
  if (auto it = parts_.find(name); it != parts_.end() && it->second.dom) return it->second;
  if (auto it = parts_.find(name); it != parts_.end() && it->second.bytes) {
    Part& part = it->second;
    try {
      part.dom = std::make_unique<pugi::xml_document>(
          docparse::xml::parse_dom(*part.bytes, docparse::xml::DomMode::RoundTrip));
    } catch (const Error& e) {
      throw ToolError(fmt::format("{}: malformed XML: {}", name, e.text()));
    }
    // The text goes only after the parse has succeeded; on a failure the part keeps its bytes.
    part.bytes.reset();
    part.dirty = true;
    return part;
  }
  // has_part() is asked first because the archive would still find an entry that was removed.
  const zip::ZipEntry* entry = has_part(name) ? archive_->find(name) : nullptr;
  if (entry == nullptr) throw ToolError(fmt::format("missing part {}", name));
  // An entry inflates to no more than it declares, so one that declares more than is left
  // could only fail after inflating all that is left.
  if (entry->uncompressed_size > budget_->remaining()) throw too_large();
  // The part is inflated straight into the buffer its DOM is parsed in, so a sheet of megabytes
  // is neither copied nor held twice.
  const auto size = static_cast<std::size_t>(entry->uncompressed_size);
  // The buffer comes from pugixml's own allocation function because the parsed document takes it
  // over; this deleter frees it only if the read fails before that. An empty part asks for one
  // byte, so that a null answer means memory ran out.
  struct Free {
    void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
  };
  std::unique_ptr<char, Free> buffer(
      static_cast<char*>(pugi::get_memory_allocation_function()(std::max<std::size_t>(size, 1))));
  if (!buffer) throw ToolError(fmt::format("{}: out of memory", name));
  try {
    std::size_t filled = 0;
    // The reader hands over no more than the entry's declared size, and fails unless it is all.
    archive_->read_stream(*entry, [&](std::string_view piece) {
      std::memcpy(buffer.get() + filled, piece.data(), piece.size());
      filled += piece.size();
    });
  } catch (const zip::ReadBudgetExceeded&) {
    // Not a ToolError, because a spent budget must end the whole call, and open() swallows
    // ToolErrors.
    throw too_large();
  } catch (const Error& e) {
    throw ToolError(fmt::format("{}: {}", name, e.text()));
  }
  Part part;
  try {
    part.dom = std::make_unique<pugi::xml_document>(docparse::xml::parse_dom_in_place(
        buffer.release(), size, docparse::xml::DomMode::RoundTrip));
  } catch (const Error& e) {
    throw ToolError(fmt::format("{}: malformed XML: {}", name, e.text()));
  }
  // The part is stored only after a successful parse, and not as dirty: reading alone never causes
  // it to be written anew.
  return parts_.insert_or_assign(std::string(name), std::move(part)).first->second;
}

const pugi::xml_document& Package::read(std::string_view name) { return *load(name).dom; }

// Marks the part dirty at once, even if the caller then changes nothing. Nodes obtained earlier
// through read() belong to the same DOM and stay valid.
pugi::xml_document& Package::edit(std::string_view name) {
  Part& part = load(name);
  part.dirty = true;
  return *part.dom;
}

// The text is not parsed here. Malformed XML shows up at the first read() or edit(), and text that
// is never read is saved exactly as given. Replacing a part discards its earlier DOM with any
// edits in it.
void Package::put(const std::string& name, std::string xml, std::string_view content_type) {
  // Asked before the insertion below, after which the answer would be true in any case.
  const bool existed = has_part(name);
  Part part;
  part.bytes = std::move(xml);
  part.dirty = true;
  parts_.insert_or_assign(name, std::move(part));
  std::erase(removed_, name);
  // added_ takes only names the archive lacks. A part that was removed and is put back is written
  // at its old place in the archive order; listing it here as well would write it twice.
  if (!existed && archive_->find(name) == nullptr &&
      std::find(added_.begin(), added_.end(), name) == added_.end())
    added_.push_back(name);
  pugi::xml_node types = edit(kContentTypes).child("Types");
  // Content types name parts with a leading "/", while names in this class have none.
  const std::string part_name = "/" + name;
  pugi::xml_node override = types.find_child_by_attribute("Override", "PartName", part_name.c_str());
  if (!override) {
    override = types.append_child("Override");
    override.append_attribute("PartName") = part_name.c_str();
    // Created empty because the assignment below has no effect on an attribute that does not
    // exist.
    override.append_attribute("ContentType");
  }
  override.attribute("ContentType") = std::string(content_type).c_str();
}

// Does nothing for a part that does not exist. Relationships of other parts that point to this one
// stay; remove_relationships_to() takes those out.
void Package::remove(std::string_view name) {
  if (!has_part(name)) return;
  parts_.erase(std::string(name));
  std::erase(added_, name);
  // Only an archive entry needs a note to be left out on save; a part that was merely put is gone
  // once it leaves parts_ and added_.
  if (archive_->find(name) != nullptr) removed_.emplace_back(name);
  const std::string part_name = "/" + std::string(name);
  pugi::xml_node types = edit(kContentTypes).child("Types");
  if (pugi::xml_node o = types.find_child_by_attribute("Override", "PartName", part_name.c_str()))
    types.remove_child(o);
  const std::string rels = docparse::relationships_part_of(name);
  // The call recurses once per relationships part found and ends at the first name that has none.
  if (has_part(rels)) remove(rels);
}

// Charges the declared size without inflating anything. With 156 MiB left, a part of 100 MiB can
// be counted once more but not twice. A part that is not in the archive costs nothing.
void Package::count_shared_use(std::string_view name) {
  const zip::ZipEntry* entry = archive_->find(name);
  if (entry == nullptr) return;
  try {
    budget_->charge(entry->uncompressed_size);
  } catch (const zip::ReadBudgetExceeded&) {
    throw too_large();
  }
}

void Package::check_listed_count(std::size_t listed) {
  if (listed > docparse::kMaxSheetsOrSlides) throw too_large();
}

// A part without a relationships part has no relationships, which is not an error. Missing
// attributes come out as empty strings.
std::vector<PartRelationship> Package::relationships(std::string_view part) {
  std::vector<PartRelationship> out;
  const std::string rels = docparse::relationships_part_of(part);
  if (!has_part(rels)) return out;
  const std::string_view folder = docparse::folder_of(part);
  for (pugi::xml_node r : read(rels).child("Relationships").children("Relationship")) {
    PartRelationship rel;
    rel.id = r.attribute("Id").value();
    rel.type = r.attribute("Type").value();
    rel.external = std::string_view(r.attribute("TargetMode").value()) == "External";
    const std::string_view target = r.attribute("Target").value();
    rel.target = rel.external ? std::string(target) : docparse::resolve_target(folder, target);
    out.push_back(std::move(rel));
  }
  return out;
}

std::vector<std::string> Package::related_parts(std::string_view kind) {
  // The slash makes the whole last segment of the type match, whatever namespace stands before it.
  // A part named by two such relationships is listed twice.
  const std::string suffix = "/" + std::string(kind);
  std::vector<std::string> out;
  for (const PartRelationship& r : relationships(main_part_))
    if (!r.external && r.type.ends_with(suffix) && has_part(r.target)) out.push_back(r.target);
  return out;
}

// Does not look for an existing relationship to the same target, so calling it twice adds two. The
// source part's relationships part is made first when there is none.
std::string Package::add_relationship(std::string_view part, std::string_view type,
                                      std::string_view target) {
  const std::string rels = docparse::relationships_part_of(part);
  if (!has_part(rels))
    put(rels,
        fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                    "<Relationships xmlns=\"{}\"/>",
                    kRelationshipsNs),
        "application/vnd.openxmlformats-package.relationships+xml");
  pugi::xml_node root = edit(rels).child("Relationships");
  // The new id is one above the highest number in use, and gaps are not filled: rId1, rId7 and
  // rId3 give rId8. Ids of another form are passed over.
  unsigned next = 1;
  for (pugi::xml_node r : root.children("Relationship")) {
    const std::string_view id = r.attribute("Id").value();
    if (id.starts_with("rId")) {
      unsigned n = 0;
      if (std::sscanf(std::string(id.substr(3)).c_str(), "%u", &n) == 1 && n >= next) next = n + 1;
    }
  }
  // The target is written relative to the source part's folder when it lies below it.
  const std::string_view folder = docparse::folder_of(part);
  // With the folder "word/", the target "word/header3.xml" is written as "header3.xml", while
  // "customXml/item1.xml" becomes "/customXml/item1.xml", which counts from the package root.
  std::string written = target.starts_with(folder) ? std::string(target.substr(folder.size()))
                                                   : "/" + std::string(target);
  const std::string id = "rId" + std::to_string(next);
  pugi::xml_node r = root.append_child("Relationship");
  r.append_attribute("Id") = id.c_str();
  r.append_attribute("Type") = std::string(type).c_str();
  r.append_attribute("Target") = written.c_str();
  return id;
}

void Package::remove_relationships_to(std::string_view part, std::string_view target) {
  const std::string rels = docparse::relationships_part_of(part);
  if (!has_part(rels)) return;
  const std::string_view folder = docparse::folder_of(part);
  // edit() marks the relationships part dirty even when no relationship matches.
  pugi::xml_node root = edit(rels).child("Relationships");
  for (pugi::xml_node r = root.first_child(); r;) {
    // The next sibling is fetched first, because a removed node can no longer lead to it.
    pugi::xml_node next = r.next_sibling();
    if (docparse::resolve_target(folder, r.attribute("Target").value()) == target)
      root.remove_child(r);
    r = next;
  }
}

// Putting a part and then removing it still counts as a change, since both edit the content types.
bool Package::changed() const noexcept {
  if (!added_.empty() || !removed_.empty()) return true;
  return std::any_of(parts_.begin(), parts_.end(), [](const auto& p) { return p.second.dirty; });
}

// A part given by put() and not parsed since has text but no DOM, and answers false.
bool Package::edited(std::string_view name) const noexcept {
  const auto it = parts_.find(name);
  return it != parts_.end() && it->second.dirty && it->second.dom != nullptr;
}

// Entries keep their archive order, with new parts after them in the order they were put. Neither
// the parts nor their dirty flags are altered, so the call can be repeated.
std::string Package::to_bytes() {
  zip::ZipWriter writer(kSaveDeflateLevel);
  PartCompressor compressor;
  auto content_of = [](const Part& part, std::size_t size_hint) {
    return part.dom ? serialise(*part.dom, size_hint) : *part.bytes;
  };
  for (const zip::ZipEntry& entry : archive_->entries()) {
    if (std::find(removed_.begin(), removed_.end(), entry.name) != removed_.end()) continue;
    const auto modified = zip::DosDateTime::from_unix_seconds(entry.modified);
    auto it = parts_.find(entry.name);
    // A part that was only read is not dirty and falls through to the plain copy, which spares
    // compressing it again.
    if (it != parts_.end() && it->second.dirty) {
      compressor.add(writer, entry.name, content_of(it->second, entry.uncompressed_size),
                     modified);
      continue;
    }
    writer.copy_entry(*archive_, entry);
  }
  const auto now = zip::DosDateTime::from_unix_seconds(::time(nullptr));
  for (const std::string& name : added_)
    compressor.add(writer, name, content_of(parts_.at(name), 0), now);
  return std::move(writer).finish();
}

// The flags stay set after a save, so a second call writes the file again.
void Package::save() {
  if (!changed()) return;
  save_as(path_);
}

void Package::save_as(const fs::path& target) {
  try {
    // The whole package is built in memory before any file is made, so a failure here leaves
    // nothing to clean up.
    const std::string bytes = to_bytes();
    struct stat st {};
    // An existing target passes on its permission bits, without the file type; a new file gets
    // 0644. The temporary file itself is 0600 until its content is complete.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    base::TempFileBeside tmp = base::create_temp_file_beside(target, 0600);
    try {
      base::write_all(tmp.fd.get(), bytes);
      // The data is flushed before the rename; otherwise a crash could leave the target's name on
      // a file whose content never reached the disk.
      if (::fchmod(tmp.fd.get(), mode) != 0 || ::fsync(tmp.fd.get()) != 0)
        throw base::OsError(errno);
      // Released before closing, so that the owner does not close the descriptor a second time,
      // and closed by hand so that an error from close() is noticed.
      const int fd = tmp.fd.release();
      if (::close(fd) != 0) throw base::OsError(errno);
      fs::rename(tmp.path, target);
    } catch (...) {
      // Whatever failed, the temporary file is removed and the target has not been replaced.
      base::remove_quietly(tmp.path);
      throw;
    }
  } catch (const Error& e) {
    throw ToolError(fmt::format("save {}: {}", target.string(), e.text()));
  } catch (const std::exception& e) {
    throw ToolError(fmt::format("save {}: {}", target.string(), e.what()));
  }
}

// A parent without a prefix gives none: "worksheet" and "row" give "row".
std::string qualified_like(pugi::xml_node parent, std::string_view local) {
  const std::string_view name = parent.name();
  const std::size_t colon = name.find(':');
  std::string out(colon == std::string_view::npos ? std::string_view() : name.substr(0, colon + 1));
  out.append(local);
  return out;
}

pugi::xml_node child_local(pugi::xml_node parent, std::string_view local) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && docparse::xml::local_name(c.name()) == local) return c;
  return {};
}

namespace {

// Where a new child `local` goes: before the first child that `order` places after it.
pugi::xml_node insertion_point(pugi::xml_node parent, std::string_view local,
                               const std::vector<std::string_view>& order) {
  const auto rank_of = [&](std::string_view n) -> std::ptrdiff_t {
    const auto it = std::find(order.begin(), order.end(), n);
    // A name the order does not know goes after every known one.
    return (it == order.end() ? order.end() : it) - order.begin();
  };
  // With the order a, b, c and the children a and c, a new b has rank 1 and goes before c, whose
  // rank is 2. A name the order lacks ranks last, so nothing comes after it and it is appended.
  const std::ptrdiff_t rank = rank_of(local);
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    // Strictly greater, so a new child lands behind existing ones of the same name.
    if (rank_of(docparse::xml::local_name(c.name())) > rank) return c;
  }
  return {};
}

}  // namespace

pugi::xml_node insert_ordered(pugi::xml_node parent, std::string_view local,
                              const std::vector<std::string_view>& order) {
  const std::string name = qualified_like(parent, local);
  if (pugi::xml_node before = insertion_point(parent, local, order))
    return parent.insert_child_before(name.c_str(), before);
  return parent.append_child(name.c_str());
}

// The order matters only when the child is created; an existing one is answered where it stands.
pugi::xml_node ensure_child(pugi::xml_node parent, std::string_view local,
                            const std::vector<std::string_view>& order) {
  if (pugi::xml_node c = child_local(parent, local)) return c;
  return insert_ordered(parent, local, order);
}

}  // namespace tallow::ploverkit
