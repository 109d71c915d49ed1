/*
 * Binds the reply records to their JSON keys and derives two of a node's texts, the extension and
 * the display size. Each table lists a record's members in the order they are written. The order
 * in ResourceNode's table matters beyond this code: encode_resource_row_node writes the same
 * members by hand and has to produce the same bytes, so a key added, moved or made optional here
 * must change there too.
 */
#include "queries/resource_records.h"

#include <fmt/format.h>

#include <cmath>

#include "base/unicode.h"

namespace tallow::queries {

// These are plain fields, not skipped ones, so all six keys are written even when a document is
// absent or there is no hash.
TALLOW_JSON_DEFINE_RECORD(FileMetadataRecord, "FileMetadataRecord",
                          field("exif", &FileMetadataRecord::exif),
                          field("pdf", &FileMetadataRecord::pdf),
                          field("office", &FileMetadataRecord::office),
                          field("media", &FileMetadataRecord::media),
                          field("fileHash", &FileMetadataRecord::file_hash),
                          field("extractedAt", &FileMetadataRecord::extracted_at))

TALLOW_JSON_DEFINE_RECORD(
    ResourceNode, "ResourceNode", field("id", &ResourceNode::id),
    field("name", &ResourceNode::name), field("type", &ResourceNode::type),
    optional("resourceKind", &ResourceNode::resource_kind).skip_if_none(),
    optional("icon", &ResourceNode::icon).skip_if_none(),
    optional("mimeType", &ResourceNode::mime_type).skip_if_none(),
    optional("extension", &ResourceNode::extension).skip_if_none(),
    field("updatedAt", &ResourceNode::updated_at),
    optional("size", &ResourceNode::size).skip_if_none(),
    optional("rawSizeBytes", &ResourceNode::raw_size_bytes).skip_if_none(),
    optional("tags", &ResourceNode::tags).skip_if_none(),
    optional("relPath", &ResourceNode::rel_path).skip_if_none(),
    optional("hasChildren", &ResourceNode::has_children).skip_if_none(),
    optional("childCount", &ResourceNode::child_count).skip_if_none(),
    optional("aiState", &ResourceNode::ai_state).skip_if_none(),
    optional("securityState", &ResourceNode::security_state).skip_if_none(),
    optional("description", &ResourceNode::description).skip_if_none(),
    optional("children", &ResourceNode::children).skip_if_none(),
    optional("deletedAt", &ResourceNode::deleted_at).skip_if_none(),
    optional("previousLifecycle", &ResourceNode::previous_lifecycle).skip_if_none(),
    optional("isDataTable", &ResourceNode::is_data_table).skip_if_none(),
    optional("fileMetadata", &ResourceNode::file_metadata).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(WorkspaceRecord, "WorkspaceRecord", field("id", &WorkspaceRecord::id),
                          field("name", &WorkspaceRecord::name),
                          field("type", &WorkspaceRecord::type),
                          field("icon", &WorkspaceRecord::icon),
                          optional("description", &WorkspaceRecord::description).skip_if_none(),
                          defaulted("locked", &WorkspaceRecord::locked).skip_if_false(),
                          field("children", &WorkspaceRecord::children))

TALLOW_JSON_DEFINE_RECORD(
    TemplateLibraryRecord, "TemplateLibraryRecord", field("id", &TemplateLibraryRecord::id),
    field("name", &TemplateLibraryRecord::name), field("icon", &TemplateLibraryRecord::icon),
    optional("description", &TemplateLibraryRecord::description).skip_if_none(),
    defaulted("locked", &TemplateLibraryRecord::locked).skip_if_false(),
    field("children", &TemplateLibraryRecord::children))

TALLOW_JSON_DEFINE_RECORD(ResourceSearchHit, "ResourceSearchHit",
                          field("node", &ResourceSearchHit::node),
                          field("ancestors", &ResourceSearchHit::ancestors),
                          field("score", &ResourceSearchHit::score),
                          optional("summary", &ResourceSearchHit::summary).skip_if_none())

namespace {
// One key table for every kind of page.
template <class Item>
const json::RecordDesc& paged_items_desc() {
  using namespace json::dsl;
  using Page = PagedItems<Item>;
  // Built on the first call for each Item type and kept for the program's life, which is what lets
  // the function hand out a reference. The cursor is a plain field here, so the last page still
  // carries its key.
  static const json::RecordDesc desc = json::make_record<Page>(
      "struct PagedItems", field("items", &Page::items), field("nextCursor", &Page::next_cursor),
      field("total", &Page::total));
  return desc;
}
}  // namespace

// The pointer only selects the overload by type; it is unnamed and never read, so its value does
// not matter.
const json::RecordDesc& tallow_json_record(const PagedItems<ResourceNode>*) {
  return paged_items_desc<ResourceNode>();
}
const json::RecordDesc& tallow_json_record(const PagedItems<ResourceSearchHit>*) {
  return paged_items_desc<ResourceSearchHit>();
}

std::optional<std::string> node_extension(std::string_view name) {
  // The search runs from the end, so "archive.tar.gz" gives "gz". A leading dot counts like any
  // other: ".profile" gives "profile".
  const auto dot = name.rfind('.');
  // For "notes." the dot is at 5 and the size is 6, so nothing follows it and there is no
  // extension. The npos test comes first because npos + 1 wraps to 0, which would match only an
  // empty name's size.
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  return base::to_lower(name.substr(dot + 1));
}

std::string format_display_size(std::int64_t bytes) {
  constexpr std::int64_t kKib = 1024;
  constexpr std::int64_t kMib = 1024 * 1024;
  // Sizes below 1024 are shown exactly; a negative number would also end here and print with its
  // sign.
  if (bytes < kKib) return fmt::format("{} B", bytes);
  // The unit is chosen before rounding, and llround takes halves away from zero. So 1536 bytes are
  // 1.5 and show as "2 KB", while 1048575 bytes, one short of the next unit, show as "1024 KB" and
  // not "1.0 MB".
  if (bytes < kMib) return fmt::format("{} KB", std::llround(static_cast<double>(bytes) / kKib));
  // There is no larger unit, so 1572864 bytes give "1.5 MB" and 1 GiB gives "1024.0 MB".
  return fmt::format("{:.1f} MB", static_cast<double>(bytes) / kMib);
}

}  // namespace tallow::queries
