#pragma once
// Requests that write extraction templates and generic extraction results (argument "params").
// The decoders take any text; emptiness, JSON validity and the accepted `source` values are
// checked by the commands.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::mutations {

// Request of `etl_upsert_template`. An `id` sent by the interface is not a key of this record.
struct UpsertTemplateParams {
  std::string workspace_id;
  std::string name;
  std::string schema_json;
  std::optional<std::string> description;
  std::optional<std::string> fingerprint;
  std::string template_type = "data_table";  // null is refused: this key is not optional
  std::optional<std::string> source_file_path;
  std::optional<std::string> source_resource_id;
  std::optional<std::string> visualization_html;
  std::optional<std::string> folder_binding;
  std::optional<std::string> library_id;

  bool operator==(const UpsertTemplateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpsertTemplateParams);

// Request of `etl_put_extraction`.
struct PutExtractionParams {
  std::string resource_id;
  std::string template_id;
  std::string fields_json;
  std::string source = "extracted";  // null is refused
  std::optional<double> confidence;  // "generated" results are stored with 1.0
  std::optional<std::string> model_id;

  bool operator==(const PutExtractionParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PutExtractionParams);

}  // namespace tallow::mutations
