/*
 * Defines the JSON form of ArchivalJsonRecord, pairing each member with its camel-case key.
 */
#include "file_metadata/archival_json_record.h"

namespace tallow::file_metadata {

TALLOW_JSON_DEFINE_RECORD(ArchivalJsonRecord, "ArchivalJsonRecord",
                          field("resourceId", &ArchivalJsonRecord::resource_id),
                          field("archivalJson", &ArchivalJsonRecord::archival_json))

}  // namespace tallow::file_metadata
