#pragma once
// The wire form of the catalogue's trees: one file or folder node, its extracted file metadata,
// the workspace and template library roots, search hits and listing pages. Reply records only:
// their field tables also read them back, which the tests use to check the written form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "json/value.h"

namespace tallow::queries {

// The metadata extracted from one file; also the `fileMetadata` of a node.
struct FileMetadataRecord {
  json::Value exif;
  json::Value pdf;
  json::Value office;
  json::Value media;
  std::optional<std::string> file_hash;
  std::string extracted_at;

  bool operator==(const FileMetadataRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FileMetadataRecord);

// One file or folder. Every optional key is left out when none.
struct ResourceNode {
  std::string id;
  std::string name;
  std::string type;  // "file" or "folder"
  std::optional<std::string> resource_kind;
  std::optional<std::string> icon;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
  std::string updated_at;
  std::optional<std::string> size;  // display text, see format_display_size
  std::optional<std::int64_t> raw_size_bytes;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> rel_path;
  std::optional<bool> has_children;
  std::optional<std::int64_t> child_count;
  std::optional<std::string> ai_state;
  std::optional<std::string> security_state;
  std::optional<std::string> description;
  // Set only by the tree listings; a node built elsewhere has no `children` key at all.
  std::optional<std::vector<ResourceNode>> children;
  std::optional<std::string> deleted_at;
  std::optional<std::string> previous_lifecycle;
  std::optional<bool> is_data_table;
  std::optional<FileMetadataRecord> file_metadata;

  bool operator==(const ResourceNode&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceNode);

// The `extension` of a node named `name`: the text after its last ".", ASCII-lowercased; none
// when the name has no "." or ends with one.
std::optional<std::string> node_extension(std::string_view name);

// The `size` text of a node: "{n} B" below 1 KiB, "{n} KB" (rounded to a whole number) below
// 1 MiB, "{n.n} MB" from 1 MiB on.
std::string format_display_size(std::int64_t bytes);

struct WorkspaceRecord {
  std::string id;
  std::string name;
  std::string type;  // "personal" or "shared"
  std::string icon;
  std::optional<std::string> description;
  bool locked = false;  // written only when true
  std::vector<ResourceNode> children;

  bool operator==(const WorkspaceRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(WorkspaceRecord);

// Like WorkspaceRecord, without `type`.
struct TemplateLibraryRecord {
  std::string id;
  std::string name;
  std::string icon;
  std::optional<std::string> description;
  bool locked = false;  // written only when true
  std::vector<ResourceNode> children;

  bool operator==(const TemplateLibraryRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(TemplateLibraryRecord);

struct ResourceSearchHit {
  ResourceNode node;
  std::vector<std::string> ancestors;  // outermost first
  double score = 0;                    // not finite: written as null
  std::optional<std::string> summary;

  bool operator==(const ResourceSearchHit&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceSearchHit);

// One page of a listing: items are ResourceNode (children listing) or ResourceSearchHit (search).
template <class Item>
struct PagedItems {
  std::vector<Item> items;
  std::optional<std::string> next_cursor;  // written as null when none
  std::int64_t total = 0;

  bool operator==(const PagedItems&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PagedItems<ResourceNode>);
TALLOW_JSON_DECLARE_RECORD(PagedItems<ResourceSearchHit>);

}  // namespace tallow::queries
