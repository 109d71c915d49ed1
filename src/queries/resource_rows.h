#pragma once
// The one reader of `resources` rows: every node statement of the catalogue selects the same
// columns by position, and every node the commands answer with is made from such a row here.
//
// Positions 0-14 (strict; a missing column or a value of another type fails the read):
//   r.id, r.workspace_id, r.parent_id (or NULL), r.kind, r.resource_kind, r.name,
//   r.mime_type (or NULL), r.size_bytes (or NULL), r.rel_path, r.has_children, r.child_count,
//   r.ai_state, r.security_state, r.tags_json (or NULL), r.updated_at
// Positions 15-22 (lenient; a missing column, NULL or a value of another type reads as absent):
//   r.description, r.deleted_at, r.previous_lifecycle, the data-table flag (kDataTableFlagColumn),
//   fm.exif_json, fm.pdf_json, fm.office_json, fm.media_json
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
class Statement;
}  // namespace tallow::sqlite

namespace tallow::queries {

// The 23 node columns with the joins they need, for "SELECT " + kNodeColumns + " FROM resources r"
// + kNodeJoins + " WHERE ...".
inline constexpr std::string_view kNodeColumns =
    "r.id, r.workspace_id, r.parent_id, r.kind, r.resource_kind, r.name, r.mime_type, "
    "r.size_bytes, r.rel_path, r.has_children, r.child_count, r.ai_state, r.security_state, "
    "r.tags_json, r.updated_at, r.description, r.deleted_at, r.previous_lifecycle, "
    "CASE WHEN fr.data_table_meta IS NOT NULL THEN 1 ELSE 0 END AS is_data_table, "
    "fm.exif_json, fm.pdf_json, fm.office_json, fm.media_json";
inline constexpr std::string_view kNodeJoins =
    " LEFT JOIN file_recognition_results fr ON fr.file_id = r.id"
    " LEFT JOIN file_metadata fm ON fm.resource_id = r.id";

// A row of the node columns. `Text` is std::string for a row holding its own texts (ResourceRow),
// std::string_view for one read in place (ResourceRowView), whose texts point into the
// statement's row and are valid until its next step or reset.
template <class Text>
struct BasicResourceRow {
  Text id;
  Text workspace_id;
  std::optional<Text> parent_id;
  Text kind;
  Text resource_kind;
  Text name;
  std::optional<Text> mime_type;
  std::optional<std::int64_t> size_bytes;
  Text rel_path;
  bool has_children = false;
  std::int64_t child_count = 0;
  Text ai_state;
  Text security_state;
  std::optional<Text> tags_json;
  Text updated_at;
  std::optional<Text> description;
  std::optional<Text> deleted_at;
  std::optional<Text> previous_lifecycle;
  bool is_data_table = false;
  std::optional<Text> exif_json;
  std::optional<Text> pdf_json;
  std::optional<Text> office_json;
  std::optional<Text> media_json;
};
using ResourceRow = BasicResourceRow<std::string>;
using ResourceRowView = BasicResourceRow<std::string_view>;

// Reads the current row of `s`, positions in order. Throws sqlite::SqliteError for an unreadable
// strict position (the first one).
ResourceRow read_resource_row(const sqlite::Statement& s);
ResourceRowView read_resource_row_view(const sqlite::Statement& s);
// The row with its own copies of the texts. Never fails.
ResourceRow to_resource_row(const ResourceRowView& row);

// Appends the JSON text of resource_row_to_node(row), with `children` set and empty when
// `with_children`, byte for byte as json::encode writes that node, without building it; answers
// where in `out` its `,"children":[]` member starts (std::string::npos without children). Never
// fails.
std::size_t encode_resource_row_node(const ResourceRowView& row, bool with_children,
                                     std::string& out);

// The node of a row: tags parsed, the extension and size text derived, a description only when
// not empty, `isDataTable` only when set, `fileMetadata` from the four documents; no `icon` and no
// `children`. Never fails.
ResourceNode resource_row_to_node(ResourceRow row);

// A JSON array of strings (white space around it allowed), or none for anything else.
std::optional<std::vector<std::string>> parse_tags_json(const std::optional<std::string>& text);

// The parsed documents (a text that is not JSON counts as absent), `fileHash` null and
// `extractedAt` empty; none when all four are absent.
std::optional<FileMetadataRecord> build_file_metadata(const std::optional<std::string>& exif,
                                                      const std::optional<std::string>& pdf,
                                                      const std::optional<std::string>& office,
                                                      const std::optional<std::string>& media);

// The resource's row as a node, without recycle state, data-table flag or file metadata, as the
// catalogue writers answer with after a change. A row in the recycle bin loads like a live one.
// Throws sqlite::SqliteError ("Query returned no rows" for an unknown id).
ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id);

// A resource's kind ("file" or "folder") and name, as stored.
struct ResourceKindAndName {
  std::string kind;
  std::string name;
};

// The kind and name of `resource_id` in `workspace_id`, whatever its lifecycle state (cached
// statement); none when the workspace holds no such row. Throws sqlite::SqliteError, for a NULL or
// non-text column too: each caller answers its own not-found or error text.
std::optional<ResourceKindAndName> find_resource_kind_and_name(sqlite::Connection& conn,
                                                               std::string_view workspace_id,
                                                               std::string_view resource_id);

}  // namespace tallow::queries
