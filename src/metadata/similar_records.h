#pragma once
// The similar-resource lookup: its request (argument "request") and its reply.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::metadata {

// Request of `find_similar_resources`. Array form: six elements; only `parties` may be left off,
// and since `amountMin` follows it, an array cannot usefully end there.
struct FindSimilarRequest {
  std::string workspace_id;
  std::optional<std::string> doc_type;
  std::vector<std::string> parties;  // absent: empty; null is refused
  std::optional<double> amount_min;
  std::optional<double> amount_max;
  std::optional<std::size_t> limit;  // none: 50; 0: 1; at most 500

  bool operator==(const FindSimilarRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FindSimilarRequest);

struct SimilarResourceHit {
  std::string resource_id;
  std::string name;
  std::string rel_path;
  std::string metadata_kind;
  float importance = 0;  // not finite: written as null
  std::string domain;
  std::string content_json;  // JSON text, written as a string

  bool operator==(const SimilarResourceHit&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SimilarResourceHit);

// Reply of `find_similar_resources`.
struct SimilarResourcesResult {
  std::vector<SimilarResourceHit> hits;
  std::uint64_t total = 0;  // the number of hits

  bool operator==(const SimilarResourcesResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SimilarResourcesResult);

}  // namespace tallow::metadata
