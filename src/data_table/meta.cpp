/*
 * Maps a data table's meta and its field records to JSON and back. The two record definitions name
 * the key of every member and say which values are left out on writing; the serialize and parse
 * functions just hand the work to the JSON codec by way of these definitions.
 */
#include "data_table/meta.h"

namespace tallow::data_table {

namespace {
// Skips "visible" when true. A skipped value must equal the member's default, or a saved record
// would read back differently; the same holds for is_one and header_rows.
bool is_true(const bool& v) { return v; }
bool is_one(const std::uint32_t& v) { return v == 1; }
}  // namespace

std::vector<std::string> default_non_data_markers() {
  // Copies the constant views into owned strings, so the caller may change the list freely.
  return {std::begin(kNonDataMarkers), std::end(kNonDataMarkers)};
}

// Keys and their order here are the stored form: renaming a key makes stored metas unreadable or
// loses the value. A new member should be optional or defaulted, since a plain field is required
// and older metas lack it.
TALLOW_JSON_DEFINE_RECORD(MetaField, "MetaField",
                          optional("field_id", &MetaField::field_id).skip_if_none(),
                          field("name", &MetaField::name), field("column", &MetaField::column),
                          field("type", &MetaField::type),
                          optional("comment", &MetaField::comment).skip_if_none(),
                          defaulted("visible", &MetaField::visible).skip_if(&is_true),
                          optional("group_id", &MetaField::group_id).skip_if_none(),
                          optional("group_label", &MetaField::group_label).skip_if_none(),
                          optional("semantic_path", &MetaField::semantic_path).skip_if_none(),
                          optional("header_rowspan", &MetaField::header_rowspan).skip_if_none(),
                          optional("header_colspan", &MetaField::header_colspan).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(
    DataTableMeta, "DataTableMeta", field("version", &DataTableMeta::version),
    field("file_id", &DataTableMeta::file_id), field("file_path", &DataTableMeta::file_path),
    field("data_sheet", &DataTableMeta::data_sheet),
    field("header_row", &DataTableMeta::header_row),
    field("data_start_row", &DataTableMeta::data_start_row),
    field("data_end_row", &DataTableMeta::data_end_row),
    field("data_columns", &DataTableMeta::data_columns), field("fields", &DataTableMeta::fields),
    field("non_data_markers", &DataTableMeta::non_data_markers),
    field("last_synced_at", &DataTableMeta::last_synced_at),
    field("created_at", &DataTableMeta::created_at),
    field("updated_at", &DataTableMeta::updated_at),
    defaulted("title_html", &DataTableMeta::title_html),
    defaulted("footer_html", &DataTableMeta::footer_html),
    optional("description", &DataTableMeta::description).skip_if_none(),
    defaulted("header_rows", &DataTableMeta::header_rows).skip_if(&is_one),
    optional("extraction_profile", &DataTableMeta::extraction_profile).skip_if_none())

std::string serialize_data_table_meta(const DataTableMeta& meta) { return json::to_text(meta); }

// Errors from the codec pass through unchanged.
DataTableMeta parse_data_table_meta(std::string_view text) {
  return json::from_text<DataTableMeta>(text);
}

}  // namespace tallow::data_table
