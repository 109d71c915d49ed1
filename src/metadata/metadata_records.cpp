/*
 * Defines the JSON form of two records, one for a single metadata entry and one for a resource
 * together with its "metadata". The key strings are what the other side of the JSON sees, so
 * members can be renamed freely while keys cannot.
 */
#include "metadata/metadata_records.h"

namespace tallow::metadata {

// The eight keys match the members of MetadataFilterRow one for one, in the same order, so a
// column added there probably belongs here too. All keys in both records use `field`, without the
// skip rules of ArchivalMetadata: none is left out on writing, and an optional member without a
// value appears as null.
TALLOW_JSON_DEFINE_RECORD(ResourceMetadataEntry, "ResourceMetadataEntry",
                          field("resourceId", &ResourceMetadataEntry::resource_id),
                          field("metadataKind", &ResourceMetadataEntry::metadata_kind),
                          field("importance", &ResourceMetadataEntry::importance),
                          field("domain", &ResourceMetadataEntry::domain),
                          field("contentJson", &ResourceMetadataEntry::content_json),
                          field("modelId", &ResourceMetadataEntry::model_id),
                          field("createdAt", &ResourceMetadataEntry::created_at),
                          field("updatedAt", &ResourceMetadataEntry::updated_at))

TALLOW_JSON_DEFINE_RECORD(ResourceMetadataRecord, "ResourceMetadataRecord",
                          field("resourceId", &ResourceMetadataRecord::resource_id),
                          field("name", &ResourceMetadataRecord::name),
                          field("relPath", &ResourceMetadataRecord::rel_path),
                          field("kind", &ResourceMetadataRecord::kind),
                          field("docType", &ResourceMetadataRecord::doc_type),
                          field("classification", &ResourceMetadataRecord::classification),
                          field("docDate", &ResourceMetadataRecord::doc_date),
                          field("docLanguage", &ResourceMetadataRecord::doc_language),
                          field("metadataJson", &ResourceMetadataRecord::metadata_json),
                          field("description", &ResourceMetadataRecord::description),
                          field("aiState", &ResourceMetadataRecord::ai_state),
                          field("updatedAt", &ResourceMetadataRecord::updated_at),
                          field("metadata", &ResourceMetadataRecord::metadata))

}  // namespace tallow::metadata
