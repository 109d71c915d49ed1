/*
 * Turns rows of the resources table into nodes along two paths that must agree. One reads a row
 * into views, copies it to an owning row and builds a ResourceNode; the other writes the node's
 * JSON straight from the views. Both share the helpers for extension, size text, tags and file
 * metadata, so derived values cannot drift apart, but the choice of which members appear is made
 * in each. A new column therefore touches the view reader, the copying step, the node builder and
 * the direct encoder.
 */
#include "queries/resource_rows.h"

#include <utility>

#include "json/codec.h"
#include "json/writer.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

std::optional<std::string_view> lenient_text(const sqlite::Statement& s, int column) {
  // The column count is tested first because some statements select fewer columns:
  // load_resource_node stops after position 15. The type is tested before reading so that a number
  // counts as absent and is not taken as text.
  if (column >= s.column_count() || s.column_type(column) != sqlite::ValueType::Text) return {};
  try {
    return s.get<std::string_view>(column);
  } catch (const sqlite::SqliteError&) {
    return {};  // not UTF-8
  }
}

bool lenient_flag(const sqlite::Statement& s, int column) {
  // Absent, NULL and non-integer values all read as false, so a statement without the flag column
  // yields ordinary files.
  if (column >= s.column_count() || s.column_type(column) != sqlite::ValueType::Integer)
    return false;
  return s.get<std::int64_t>(column) != 0;
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// A member after the first, as the record encoder writes it: `lead` is its `,"key":`.
void text_member(std::string_view lead, std::string_view value, std::string& out) {
  out += lead;
  json::write_string(value, out);
}

void optional_member(std::string_view lead, const std::optional<std::string_view>& value,
                     std::string& out) {
  // None drops the whole member, comma included, while a present but empty text is still written
  // as "".
  if (value) text_member(lead, *value, out);
}

// None means no text or text that does not parse. The JSON text "null" does parse, so it counts as
// a present document in build_file_metadata.
std::optional<json::Value> parse_document(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return json::from_text<json::Value>(*text);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

// Copies no text, so the result must be used or passed to to_resource_row before the statement
// moves on. Columns are read by number, so a statement with another column order would fill the
// wrong fields without an error wherever the types happen to agree.
ResourceRowView read_resource_row_view(const sqlite::Statement& s) {
  ResourceRowView row;
  row.id = s.get<std::string_view>(0);
  row.workspace_id = s.get<std::string_view>(1);
  row.parent_id = s.get<std::optional<std::string_view>>(2);
  row.kind = s.get<std::string_view>(3);
  row.resource_kind = s.get<std::string_view>(4);
  row.name = s.get<std::string_view>(5);
  row.mime_type = s.get<std::optional<std::string_view>>(6);
  row.size_bytes = s.get<std::optional<std::int64_t>>(7);
  row.rel_path = s.get<std::string_view>(8);
  row.has_children = s.get<std::int64_t>(9) != 0;
  row.child_count = s.get<std::int64_t>(10);
  row.ai_state = s.get<std::string_view>(11);
  row.security_state = s.get<std::string_view>(12);
  row.tags_json = s.get<std::optional<std::string_view>>(13);
  row.updated_at = s.get<std::string_view>(14);
  // From here on a bad value costs only its own field; in the reads above it throws and the whole
  // row is lost.
  row.description = lenient_text(s, 15);
  row.deleted_at = lenient_text(s, 16);
  row.previous_lifecycle = lenient_text(s, 17);
  row.is_data_table = lenient_flag(s, 18);
  row.exif_json = lenient_text(s, 19);
  row.pdf_json = lenient_text(s, 20);
  row.office_json = lenient_text(s, 21);
  row.media_json = lenient_text(s, 22);
  return row;
}

ResourceRow read_resource_row(const sqlite::Statement& s) {
  // The views are copied before this returns, so the row outlives the statement's next step.
  return to_resource_row(read_resource_row_view(s));
}

ResourceRow to_resource_row(const ResourceRowView& v) {
  ResourceRow row;
  row.id = v.id;
  row.workspace_id = v.workspace_id;
  row.parent_id = owned(v.parent_id);
  row.kind = v.kind;
  row.resource_kind = v.resource_kind;
  row.name = v.name;
  row.mime_type = owned(v.mime_type);
  row.size_bytes = v.size_bytes;
  row.rel_path = v.rel_path;
  row.has_children = v.has_children;
  row.child_count = v.child_count;
  row.ai_state = v.ai_state;
  row.security_state = v.security_state;
  row.tags_json = owned(v.tags_json);
  row.updated_at = v.updated_at;
  row.description = owned(v.description);
  row.deleted_at = owned(v.deleted_at);
  row.previous_lifecycle = owned(v.previous_lifecycle);
  row.is_data_table = v.is_data_table;
  row.exif_json = owned(v.exif_json);
  row.pdf_json = owned(v.pdf_json);
  row.office_json = owned(v.office_json);
  row.media_json = owned(v.media_json);
  return row;
}

// The members in the order of ResourceNode's record table, each written when
// resource_row_to_node sets it; the rare documents (tags, file metadata) go through the node's own
// parsing and encoders.
std::size_t encode_resource_row_node(const ResourceRowView& row, bool with_children,
                                     std::string& out) {
  // The id is written without a leading comma and is never left out, which lets every later member
  // start with its own comma.
  out += "{\"id\":";
  json::write_string(row.id, out);
  text_member(",\"name\":", row.name, out);
  text_member(",\"type\":", row.kind, out);
  text_member(",\"resourceKind\":", row.resource_kind, out);
  optional_member(",\"mimeType\":", row.mime_type, out);
  if (const std::optional<std::string> extension = node_extension(row.name))
    text_member(",\"extension\":", *extension, out);
  text_member(",\"updatedAt\":", row.updated_at, out);
  if (row.size_bytes) {
    // The temporary size text lives until the end of this statement, long enough for the view
    // passed on to be copied into the output.
    text_member(",\"size\":", format_display_size(*row.size_bytes), out);
    out += ",\"rawSizeBytes\":";
    json::write_int(*row.size_bytes, out);
  }
  if (row.tags_json) {
    // Parsing comes before the key is written: with unreadable tags the member is left out
    // entirely instead of leaving a key without a value.
    if (const auto tags = parse_tags_json(owned(row.tags_json))) {
      out += ",\"tags\":";
      json::encode(*tags, out);
    }
  }
  text_member(",\"relPath\":", row.rel_path, out);
  out += ",\"hasChildren\":";
  out += row.has_children ? "true" : "false";
  out += ",\"childCount\":";
  json::write_int(row.child_count, out);
  text_member(",\"aiState\":", row.ai_state, out);
  text_member(",\"securityState\":", row.security_state, out);
  // Same rule as in resource_row_to_node: an empty description is treated as none.
  if (row.description && !row.description->empty())
    text_member(",\"description\":", *row.description, out);
  std::size_t children_at = std::string::npos;
  if (with_children) {
    // Taken before the append, so it points at the member's comma. `,"children":[` is 13
    // characters, so the closing bracket sits at children_at + 13, where child nodes can be
    // inserted. The offset holds only while the text before it keeps its length.
    children_at = out.size();
    out += ",\"children\":[]";
  }
  optional_member(",\"deletedAt\":", row.deleted_at, out);
  optional_member(",\"previousLifecycle\":", row.previous_lifecycle, out);
  if (row.is_data_table) out += ",\"isDataTable\":true";
  // Tested on the views first, so a row without documents skips four copies and the parsing.
  if (row.exif_json || row.pdf_json || row.office_json || row.media_json) {
    if (const auto metadata = build_file_metadata(owned(row.exif_json), owned(row.pdf_json),
                                                  owned(row.office_json), owned(row.media_json))) {
      out += ",\"fileMetadata\":";
      json::encode(*metadata, out);
    }
  }
  out += '}';
  return children_at;
}

std::optional<std::vector<std::string>> parse_tags_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    // It is all or nothing: one element that is not a string makes the whole list none. "[]" is
    // valid and gives an empty list, which is set and so written as an empty array.
    return json::from_text<std::vector<std::string>>(*text);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<FileMetadataRecord> build_file_metadata(const std::optional<std::string>& exif,
                                                      const std::optional<std::string>& pdf,
                                                      const std::optional<std::string>& office,
                                                      const std::optional<std::string>& media) {
  if (!exif && !pdf && !office && !media) return std::nullopt;
  std::optional<json::Value> parsed[] = {parse_document(exif), parse_document(pdf),
                                         parse_document(office), parse_document(media)};
  // Repeats the test after parsing, since texts may be present and all be broken. With a valid pdf
  // text and a broken exif text the record is still built, and exif gets a default value.
  if (!parsed[0] && !parsed[1] && !parsed[2] && !parsed[3]) return std::nullopt;
  FileMetadataRecord record;
  record.exif = parsed[0].value_or(json::Value());
  record.pdf = parsed[1].value_or(json::Value());
  record.office = parsed[2].value_or(json::Value());
  record.media = parsed[3].value_or(json::Value());
  return record;
}

// Takes the row by value so its texts can be moved into the node.
ResourceNode resource_row_to_node(ResourceRow row) {
  ResourceNode node;
  // The derived members are made before the moves below. After the move the name is unspecified,
  // so a later call could lose the extension.
  node.extension = node_extension(row.name);
  if (row.size_bytes) {
    node.size = format_display_size(*row.size_bytes);
    node.raw_size_bytes = row.size_bytes;
  }
  node.tags = parse_tags_json(row.tags_json);
  node.file_metadata =
      build_file_metadata(row.exif_json, row.pdf_json, row.office_json, row.media_json);
  node.id = std::move(row.id);
  node.name = std::move(row.name);
  node.type = std::move(row.kind);
  node.resource_kind = std::move(row.resource_kind);
  node.mime_type = std::move(row.mime_type);
  node.updated_at = std::move(row.updated_at);
  node.rel_path = std::move(row.rel_path);
  node.has_children = row.has_children;
  node.child_count = row.child_count;
  node.ai_state = std::move(row.ai_state);
  node.security_state = std::move(row.security_state);
  if (row.description && !row.description->empty()) node.description = std::move(row.description);
  node.deleted_at = std::move(row.deleted_at);
  node.previous_lifecycle = std::move(row.previous_lifecycle);
  // Set only when true; storing false would write an `isDataTable` key that the direct encoder
  // leaves out.
  if (row.is_data_table) node.is_data_table = true;
  return node;
}

ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id) {
  // Selects the strict columns plus the description, 16 in all, so the remaining positions fall
  // past the column count and read as absent. Database errors pass through as SqliteError, not
  // wrapped in QueryError.
  return conn.query_row(
      "SELECT id, workspace_id, parent_id, kind, resource_kind, name, mime_type, size_bytes, "
      "rel_path, has_children, child_count, ai_state, security_state, tags_json, updated_at, "
      "description FROM resources WHERE id = ?1",
      [](sqlite::Statement& s) { return resource_row_to_node(read_resource_row(s)); }, resource_id);
}

std::optional<ResourceKindAndName> find_resource_kind_and_name(sqlite::Connection& conn,
                                                               std::string_view workspace_id,
                                                               std::string_view resource_id) {
  // Matching the workspace too makes an id from another workspace look the same as an unknown one.
  // The resource id is bound first, the reverse of this function's parameter order; swapping the
  // two would compile and simply find nothing.
  return conn.prepare_cached("SELECT kind, name FROM resources WHERE id = ?1 AND workspace_id = ?2")
      .query_optional(
          [](sqlite::Statement& s) {
            // Read as owning strings because the result outlives the statement's row.
            return ResourceKindAndName{s.get<std::string>(0), s.get<std::string>(1)};
          },
          resource_id, workspace_id);
}

}  // namespace tallow::queries
