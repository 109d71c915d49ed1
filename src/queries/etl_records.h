#pragma once
// Extraction templates and the generic extractions made with them, as the catalogue answers them.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::queries {

// One extraction template. Optional keys are left out when none.
struct ExtractionTemplateRecord {
  std::string id;
  std::string workspace_id;  // the owner: a workspace or a template library
  std::string name;
  std::optional<std::string> fingerprint;
  std::string schema_json;  // JSON text, written as a string
  std::optional<std::string> description;
  std::string created_at;
  std::string updated_at;
  std::string template_type;  // "data_table" or "file_template"
  std::optional<std::string> source_file_path;
  std::optional<std::string> source_resource_id;
  std::optional<std::string> visualization_html;
  std::optional<std::string> folder_binding;  // JSON text, written as a string
  std::optional<std::string> library_id;

  bool operator==(const ExtractionTemplateRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionTemplateRecord);

// One generic extraction of a resource by an extraction template.
struct EtlExtractionRecord {
  std::string id;
  std::string resource_id;
  std::string template_id;
  std::string workspace_id;
  std::string fields_json;  // JSON text, written as a string
  std::string source;       // "extracted" or "generated"
  std::optional<double> confidence;
  std::optional<std::string> model_id;
  std::string extracted_at;

  bool operator==(const EtlExtractionRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(EtlExtractionRecord);

}  // namespace tallow::queries
