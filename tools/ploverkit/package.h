#pragma once
// An Office Open XML package opened for reading and editing: parts are parsed on first use,
// edited in their DOM, and saved together by a temporary file in the same folder that is
// flushed and renamed over the original, so the document is either wholly old or wholly new.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/error.h"
#include "zip/zip_reader.h"

namespace tallow::ploverkit {

// A failed operation: the tool exits 1 with text() on stderr.
class ToolError : public Error {
 public:
  using Error::Error;
};

// A call past the bounds of one conversion (Package::open): it ends the whole call, never only
// one command of a batch or one finding of a check. Exits 1 with text() on stderr.
class BoundExceeded : public Error {
 public:
  using Error::Error;
};

enum class DocKind { Word, Excel, PowerPoint };

// The kind by the lower-cased extension (docx/docm/dotx/dotm, xlsx/xlsm/xltx/xltm,
// pptx/pptm/potx/potm/ppsx/ppsm), or none.
std::optional<DocKind> kind_of(const std::filesystem::path& path);

struct PartRelationship {
  std::string id;
  std::string type;    // the relationship type URI
  std::string target;  // a part name, resolved (no leading "/"); the raw text when external
  bool external = false;
};

class Package {
 public:
  // Opens the document. Throws ToolError "unknown document kind: {path}", "cannot open
  // {path}: {reason}" (missing, unreadable, not a zip archive), "not an Office package:
  // {path}" (no main part), or BoundExceeded (below) for more than 10,000 entries.
  //
  // One package is held to the bounds of one conversion of the core: its reads inflate at most
  // 256 MiB of part data in all, and it holds at most 10,000 parts, sheets or slides; past them
  // the call fails with BoundExceeded "文档过大，已停止解析（解压后超过 256 MiB）". A part whose
  // declared size passes what is left is refused before any of it is inflated.
  static Package open(const std::filesystem::path& path);

  DocKind kind() const noexcept { return kind_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // The main part (the officeDocument relationship of the package), e.g. "word/document.xml".
  const std::string& main_part() const noexcept { return main_part_; }

  bool has_part(std::string_view name) const;
  // The names of the parts as stored, in archive order (folders left out).
  std::vector<std::string> stored_part_names() const;
  // The part's DOM for reading, parsed once. Throws ToolError "missing part {name}",
  // "{name}: malformed XML: {reason}", or BoundExceeded.
  const pugi::xml_document& read(std::string_view name);
  // The same for editing: the part is written anew on save.
  pugi::xml_document& edit(std::string_view name);
  // Adds or replaces a part with `xml` text and registers `content_type` for it (an Override).
  void put(const std::string& name, std::string xml, std::string_view content_type);
  // Removes a part, its content-type override and its own relationships part.
  void remove(std::string_view name);
  // Counts one more read of a stored part that a further sheet or slide names, so that many
  // sheets of one part count as many reads. Throws BoundExceeded.
  void count_shared_use(std::string_view name);
  // Throws BoundExceeded when a workbook or presentation lists more than 10,000 sheets or slides.
  static void check_listed_count(std::size_t listed);

  // The relationships of `part`, in document order. Throws as read().
  std::vector<PartRelationship> relationships(std::string_view part);
  // Adds a relationship from `part` to `target` (a part name) and answers its new id ("rIdN").
  std::string add_relationship(std::string_view part, std::string_view type,
                               std::string_view target);
  // Removes every relationship of `part` whose target is `target`.
  void remove_relationships_to(std::string_view part, std::string_view target);
  // The parts the main part reaches by a relationship whose type ends in "/{kind}" ("header",
  // "styles"), in document order; external targets and missing parts left out. Throws as read().
  std::vector<std::string> related_parts(std::string_view kind);

  // Whether anything was edited, put or removed.
  bool changed() const noexcept;
  // Whether the part was taken for editing (edit()), so save() writes its DOM anew.
  bool edited(std::string_view name) const noexcept;
  // Writes the package over its file: untouched entries are copied still compressed, edited
  // parts are serialised, the file's mode is kept. Nothing is written when nothing changed.
  // Throws ToolError "save {path}: {reason}"; the original is then as it was.
  void save();
  // Writes the package, changed or not, to `target` the same way (a file there is replaced
  // whole; the original stays as it is). Throws ToolError "save {target}: {reason}".
  void save_as(const std::filesystem::path& target);
  // The package's bytes as save() would write them.
  std::string to_bytes();

 private:
  Package() = default;
  struct Part {
    std::unique_ptr<pugi::xml_document> dom;
    std::optional<std::string> bytes;  // put() content
    bool dirty = false;
  };
  Part& load(std::string_view name);

  std::filesystem::path path_;
  DocKind kind_ = DocKind::Word;
  std::string main_part_;
  std::unique_ptr<zip::ReadBudget> budget_;  // shared by every read of archive_
  std::unique_ptr<zip::ZipArchive> archive_;
  std::map<std::string, Part, std::less<>> parts_;
  std::vector<std::string> added_;    // new part names, in the order put
  std::vector<std::string> removed_;  // names of original entries to leave out
};

// Element names below are local names; a child made here takes its parent's prefix.
// `parent`'s prefix followed by `local` ("w:p" and "r" give "w:r").
std::string qualified_like(pugi::xml_node parent, std::string_view local);
// The first child element with this local name, or an empty node.
pugi::xml_node child_local(pugi::xml_node parent, std::string_view local);
// The child `local` of `parent`, created when absent at the place `order` gives it (the schema's
// sequence of child names; unknown names keep their place). Answers the child.
pugi::xml_node ensure_child(pugi::xml_node parent, std::string_view local,
                            const std::vector<std::string_view>& order);
// Inserts a new child `local` where `order` puts it, after any existing children of that name.
pugi::xml_node insert_ordered(pugi::xml_node parent, std::string_view local,
                              const std::vector<std::string_view>& order);

}  // namespace tallow::ploverkit
