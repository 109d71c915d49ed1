#include "queries/resource_rows.h"

#include <utility>

#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

namespace {

std::optional<std::string> lenient_text(const sqlite::Statement& s, int column) {
  if (column >= s.column_count() || s.column_type(column) != sqlite::ValueType::Text) return {};
  try {
    return s.get<std::string>(column);
  } catch (const sqlite::SqliteError&) {
    return {};  // not UTF-8
  }
}

bool lenient_flag(const sqlite::Statement& s, int column) {
  if (column >= s.column_count() || s.column_type(column) != sqlite::ValueType::Integer)
    return false;
  return s.get<std::int64_t>(column) != 0;
}

std::optional<json::Value> parse_document(const std::optional<std::string>& text) {
  if (!text) return {};
  try {
    return json::from_text<json::Value>(*text);
  } catch (const Error&) {
    return {};
  }
}

}  // namespace

ResourceRow read_resource_row(const sqlite::Statement& s) {
  ResourceRow row;
  row.id = s.get<std::string>(0);
  row.workspace_id = s.get<std::string>(1);
  row.parent_id = s.get<std::optional<std::string>>(2);
  row.kind = s.get<std::string>(3);
  row.resource_kind = s.get<std::string>(4);
  row.name = s.get<std::string>(5);
  row.mime_type = s.get<std::optional<std::string>>(6);
  row.size_bytes = s.get<std::optional<std::int64_t>>(7);
  row.rel_path = s.get<std::string>(8);
  row.has_children = s.get<std::int64_t>(9) != 0;
  row.child_count = s.get<std::int64_t>(10);
  row.ai_state = s.get<std::string>(11);
  row.security_state = s.get<std::string>(12);
  row.tags_json = s.get<std::optional<std::string>>(13);
  row.updated_at = s.get<std::string>(14);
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

std::optional<std::vector<std::string>> parse_tags_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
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
  if (!parsed[0] && !parsed[1] && !parsed[2] && !parsed[3]) return std::nullopt;
  FileMetadataRecord record;
  record.exif = parsed[0].value_or(json::Value());
  record.pdf = parsed[1].value_or(json::Value());
  record.office = parsed[2].value_or(json::Value());
  record.media = parsed[3].value_or(json::Value());
  return record;
}

ResourceNode resource_row_to_node(ResourceRow row) {
  ResourceNode node;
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
  if (row.is_data_table) node.is_data_table = true;
  return node;
}

ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id) {
  return conn.query_row(
      "SELECT id, workspace_id, parent_id, kind, resource_kind, name, mime_type, size_bytes, "
      "rel_path, has_children, child_count, ai_state, security_state, tags_json, updated_at, "
      "description FROM resources WHERE id = ?1",
      [](sqlite::Statement& s) { return resource_row_to_node(read_resource_row(s)); }, resource_id);
}

std::optional<ResourceKindAndName> find_resource_kind_and_name(sqlite::Connection& conn,
                                                               std::string_view workspace_id,
                                                               std::string_view resource_id) {
  return conn.prepare_cached("SELECT kind, name FROM resources WHERE id = ?1 AND workspace_id = ?2")
      .query_optional(
          [](sqlite::Statement& s) {
            return ResourceKindAndName{s.get<std::string>(0), s.get<std::string>(1)};
          },
          resource_id, workspace_id);
}

}  // namespace tallow::queries
