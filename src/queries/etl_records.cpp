#include "queries/etl_records.h"

namespace tallow::queries {

TALLOW_JSON_DEFINE_RECORD(
    EtlTemplateRecord, "EtlTemplateRecord", field("id", &EtlTemplateRecord::id),
    field("workspaceId", &EtlTemplateRecord::workspace_id), field("name", &EtlTemplateRecord::name),
    optional("fingerprint", &EtlTemplateRecord::fingerprint).skip_if_none(),
    field("schemaJson", &EtlTemplateRecord::schema_json),
    optional("description", &EtlTemplateRecord::description).skip_if_none(),
    field("createdAt", &EtlTemplateRecord::created_at),
    field("updatedAt", &EtlTemplateRecord::updated_at),
    field("templateType", &EtlTemplateRecord::template_type),
    optional("sourceFilePath", &EtlTemplateRecord::source_file_path).skip_if_none(),
    optional("sourceResourceId", &EtlTemplateRecord::source_resource_id).skip_if_none(),
    optional("visualizationHtml", &EtlTemplateRecord::visualization_html).skip_if_none(),
    optional("folderBinding", &EtlTemplateRecord::folder_binding).skip_if_none(),
    optional("libraryId", &EtlTemplateRecord::library_id).skip_if_none())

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
