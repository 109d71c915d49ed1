#include "queries/etl_records.h"

namespace tallow::queries {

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
