#pragma once
// The metadata filter: the resources of a workspace that have cataloguing metadata, narrowed by
// document type and named parties, one row per resource, most important and most recently changed
// first.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::metadata {

enum class MetadataKind {
  Full,
  Subjects,
  KeyPhrases,
  Ocr,
  Entities,
  EntitiesParty,
  EntitiesAmount,
  EntitiesDate
};
enum class MetadataDomain { User, AiOrganize, AiSummary };

// "full", "subjects", "key_phrases", "ocr", "entities", "entities.party", "entities.amount",
// "entities.date"; "user", "ai-organize", "ai-summary".
std::string_view metadata_kind_name(MetadataKind kind);
std::string_view metadata_domain_name(MetadataDomain domain);

// One result row: the resource's `resource_metadata` row of highest importance (between rows of
// equal importance the database chooses).
struct MetadataFilterRow {
  std::string resource_id;
  MetadataKind kind = MetadataKind::Full;
  float importance = 0;
  MetadataDomain domain = MetadataDomain::AiOrganize;
  std::string content_json;
  std::optional<std::string> model_id;
  std::string created_at;
  std::string updated_at;
};

struct MetadataFilter {
  std::string workspace_id;
  std::optional<std::string> doc_type;  // present (also empty): `doc_type` must equal it
  std::vector<std::string> parties;     // each must occur in the 'entities.party' text
  std::optional<double> amount_min;     // accepted, not used by the query
  std::optional<double> amount_max;
  std::int64_t limit = 50;  // the caller bounds it; written into the statement unchanged
};

// Runs the filter and, on success, logs a 'find_similar' operation. Party names match themselves
// (LIKE wildcards in them are escaped). Throws sqlite::SqliteError ("Query is not read-only" for a
// kind or domain name outside the known ones); nothing is logged then.
std::vector<MetadataFilterRow> filter_resources_by_metadata(sqlite::Connection& conn,
                                                            const MetadataFilter& filter);

}  // namespace tallow::metadata
