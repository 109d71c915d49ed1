#pragma once
// One generic extraction of a resource by an extraction template, as the catalogue answers it.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::queries {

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
