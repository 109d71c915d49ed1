#pragma once
// The metadata filter of the catalogue: its request (with the filter template) and its reply page.
// The decoder fills in no defaults: every absent optional key is none, and the filter command
// decides what none means.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::queries {

// Which filter to run; "by_type" or {"by_type":null}, names matched exactly.
enum class FilterTemplate {
  ByType,
  ByDate,
  ByParty,
  BySubject,
  Composite,
  FullText,
  Similar,
  ByRecent
};
TALLOW_JSON_DECLARE_ENUM(FilterTemplate);

// Request of `filter_resources_command` (argument "request"). The array form needs all twelve
// elements.
struct FilterRequest {
  std::string workspace_id;
  FilterTemplate template_ = FilterTemplate::ByType;
  std::optional<std::string> query;
  std::optional<std::string> doc_type;
  std::optional<std::string> date_from;  // by_date: none reads as "0000-01-01"
  std::optional<std::string> date_to;    // by_date: none reads as "9999-12-31"
  std::optional<std::vector<std::string>> parties;
  std::optional<double> amount_min;
  std::optional<double> amount_max;
  std::optional<std::int64_t> recent_days;
  std::optional<std::string> cursor;
  std::optional<std::int64_t> limit;  // none: 50; below 1: 1

  bool operator==(const FilterRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FilterRequest);

// One match of the filter.
struct FilterHit {
  std::string resource_id;
  std::string name;
  std::string rel_path;
  std::optional<std::string> doc_type;
  std::optional<std::string> classification;
  std::optional<std::string> doc_date;
  std::optional<std::string> doc_language;
  std::optional<float> importance;  // not finite: written as null
  std::string updated_at;
  std::optional<std::vector<std::string>> subjects;
  std::optional<std::string> summary;

  bool operator==(const FilterHit&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FilterHit);

// Reply of `filter_resources_command`; its keys come in another order than PagedItems'.
struct FilterResultPage {
  std::vector<FilterHit> items;
  std::int64_t total = 0;
  std::optional<std::string> next_cursor;  // written as null when none
  bool degraded = false;
  std::optional<std::string> degradation_reason;

  bool operator==(const FilterResultPage&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FilterResultPage);

}  // namespace tallow::queries
