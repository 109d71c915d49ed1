/*
 * Defines how ArchivalMetadata is read from and written to JSON, with "summary" as the one
 * required key.
 */
#include "metadata/archival_metadata.h"

namespace tallow::metadata {

// A list missing on reading becomes empty, and an empty one is skipped on writing, so a record
// with just a summary survives the round trip.
TALLOW_JSON_DEFINE_RECORD(
    ArchivalMetadata, "ArchivalMetadata", field("summary", &ArchivalMetadata::summary),
    optional("title", &ArchivalMetadata::title).skip_if_none(),
    optional("docType", &ArchivalMetadata::doc_type).skip_if_none(),
    defaulted("subjects", &ArchivalMetadata::subjects).skip_if_empty(),
    defaulted("responsible", &ArchivalMetadata::responsible).skip_if_empty(),
    optional("createdDate", &ArchivalMetadata::created_date).skip_if_none(),
    optional("classification", &ArchivalMetadata::classification).skip_if_none(),
    optional("language", &ArchivalMetadata::language).skip_if_none())

}  // namespace tallow::metadata
