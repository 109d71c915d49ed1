#pragma once
// Stored semantic metadata of a resource as `get_resource_metadata` answers it.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::metadata {

// One stored metadata entry (a row of `resource_metadata`). Every key is always written.
struct ResourceMetadataEntry {
  std::string resource_id;
  std::string metadata_kind;  // "full", "subjects", "key_phrases", "ocr", "entities", ...
  float importance = 0;       // narrowed to 32 bits, written in the shortest form that reads back
  std::string domain;         // "user", "ai-organize" or "ai-summary"
  std::string content_json;   // JSON text, written as a string
  std::optional<std::string> model_id;  // null for entries the user wrote
  std::string created_at;
  std::string updated_at;

  bool operator==(const ResourceMetadataEntry&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceMetadataEntry);

// Reply of `get_resource_metadata` (or null when the resource is not in the workspace). All
// thirteen keys are always written, none values as null.
struct ResourceMetadataRecord {
  std::string resource_id;
  std::string name;
  std::string rel_path;
  std::string kind;
  std::optional<std::string> doc_type;
  std::optional<std::string> classification;
  std::optional<std::string> doc_date;
  std::optional<std::string> doc_language;
  std::optional<std::string> metadata_json;  // JSON text, written as a string
  std::optional<std::string> description;
  std::optional<std::string> ai_state;
  std::string updated_at;
  std::vector<ResourceMetadataEntry> metadata;

  bool operator==(const ResourceMetadataRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceMetadataRecord);

}  // namespace tallow::metadata
