/*
 * Ties the members of the two record types to their camelCase JSON keys for the json codec. Each
 * key is paired with a member pointer, so a member added to a struct stays out of the JSON until
 * it is listed here too.
 */
#include "queries/etl_records.h"

namespace tallow::queries {

// A key marked skip_if_none disappears when its member is none, rather than being written as null;
// a present but empty string is still written. `schemaJson` and `folderBinding` are bound as plain
// strings, so stored text such as {"a":1} goes out quoted and escaped, and a reader has to parse
// it a second time.
TALLOW_JSON_DEFINE_RECORD(
    ExtractionTemplateRecord, "ExtractionTemplateRecord",
    field("id", &ExtractionTemplateRecord::id),
    field("workspaceId", &ExtractionTemplateRecord::workspace_id),
    field("name", &ExtractionTemplateRecord::name),
    optional("fingerprint", &ExtractionTemplateRecord::fingerprint).skip_if_none(),
    field("schemaJson", &ExtractionTemplateRecord::schema_json),
    optional("description", &ExtractionTemplateRecord::description).skip_if_none(),
    field("createdAt", &ExtractionTemplateRecord::created_at),
    field("updatedAt", &ExtractionTemplateRecord::updated_at),
    field("templateType", &ExtractionTemplateRecord::template_type),
    optional("sourceFilePath", &ExtractionTemplateRecord::source_file_path).skip_if_none(),
    optional("sourceResourceId", &ExtractionTemplateRecord::source_resource_id).skip_if_none(),
    optional("visualizationHtml", &ExtractionTemplateRecord::visualization_html).skip_if_none(),
    optional("folderBinding", &ExtractionTemplateRecord::folder_binding).skip_if_none(),
    optional("libraryId", &ExtractionTemplateRecord::library_id).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(EtlExtractionRecord, "EtlExtractionRecord",
                          field("id", &EtlExtractionRecord::id),
                          field("resourceId", &EtlExtractionRecord::resource_id),
                          field("templateId", &EtlExtractionRecord::template_id),
                          field("workspaceId", &EtlExtractionRecord::workspace_id),
                          field("fieldsJson", &EtlExtractionRecord::fields_json),
                          field("source", &EtlExtractionRecord::source),
                          optional("confidence", &EtlExtractionRecord::confidence).skip_if_none(),
                          optional("modelId", &EtlExtractionRecord::model_id).skip_if_none(),
                          field("extractedAt", &EtlExtractionRecord::extracted_at))

}  // namespace tallow::queries
