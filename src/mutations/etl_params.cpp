/*
 * Binds the JSON keys of the two extraction write requests to their members. A key bound with
 * `field` must be present, while one bound with `defaulted` may be left out and then keeps the
 * value the struct gives it.
 */
#include "mutations/etl_params.h"

namespace tallow::mutations {

// A request without "templateType" decodes as "data_table", and the optional members stay empty.
// That matters on an update: the upsert writes empty members as NULL, so a sender that wants to
// keep a description has to send it again.
TALLOW_JSON_DEFINE_RECORD(UpsertTemplateParams, "UpsertTemplateParams",
                          field("workspaceId", &UpsertTemplateParams::workspace_id),
                          field("name", &UpsertTemplateParams::name),
                          field("schemaJson", &UpsertTemplateParams::schema_json),
                          defaulted("description", &UpsertTemplateParams::description),
                          defaulted("fingerprint", &UpsertTemplateParams::fingerprint),
                          defaulted("templateType", &UpsertTemplateParams::template_type),
                          defaulted("sourceFilePath", &UpsertTemplateParams::source_file_path),
                          defaulted("sourceResourceId", &UpsertTemplateParams::source_resource_id),
                          defaulted("visualizationHtml", &UpsertTemplateParams::visualization_html),
                          defaulted("folderBinding", &UpsertTemplateParams::folder_binding),
                          defaulted("libraryId", &UpsertTemplateParams::library_id))

TALLOW_JSON_DEFINE_RECORD(PutExtractionParams, "PutExtractionParams",
                          field("resourceId", &PutExtractionParams::resource_id),
                          field("templateId", &PutExtractionParams::template_id),
                          field("fieldsJson", &PutExtractionParams::fields_json),
                          defaulted("source", &PutExtractionParams::source),
                          defaulted("confidence", &PutExtractionParams::confidence),
                          defaulted("modelId", &PutExtractionParams::model_id))

}  // namespace tallow::mutations
