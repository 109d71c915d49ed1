#pragma once
// The cataloguing description of a file: parsed from the model's summary reply and from the
// stored `resources.archival_json`, and written back there as compact JSON.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::metadata {

// Optional texts are left out when none and the two lists when empty, never written as null.
// Reading refuses a null, a bare string or a non-string element in a list, and a repeated key.
struct ArchivalMetadata {
  std::string summary;
  std::optional<std::string> title;
  std::optional<std::string> doc_type;
  std::vector<std::string> subjects;
  std::vector<std::string> responsible;
  std::optional<std::string> created_date;  // asked for as "YYYY-MM-DD", any text accepted
  std::optional<std::string>
      classification;  // "public", "internal" or "confidential" once normalised
  std::optional<std::string> language;

  bool operator==(const ArchivalMetadata&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ArchivalMetadata);

}  // namespace tallow::metadata
