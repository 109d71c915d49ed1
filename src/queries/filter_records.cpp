/*
 * Binds the filter's request, hit and page structs to their JSON keys, so that one table per type
 * serves the codec. In the request no optional key is skipped when none, which filter_cache_key
 * relies on: a request always spells out its twelve keys, and two equal requests give the same
 * cache key. In the replies, a nullable value listed with field stays present as null, while those
 * marked skip_if_none vanish from the object.
 */
#include "queries/filter_records.h"

namespace tallow::queries {

// These strings are what callers send and what enters the cache key through the request's template
// field; renaming a C++ enumerator changes neither, but editing a string breaks the callers that
// use it. A new template needs its pair here as well as in the enum.
TALLOW_JSON_DEFINE_ENUM(FilterTemplate, {FilterTemplate::ByType, "by_type"},
                        {FilterTemplate::ByDate, "by_date"}, {FilterTemplate::ByParty, "by_party"},
                        {FilterTemplate::BySubject, "by_subject"},
                        {FilterTemplate::Composite, "composite"},
                        {FilterTemplate::FullText, "full_text"},
                        {FilterTemplate::Similar, "similar"},
                        {FilterTemplate::ByRecent, "by_recent"})

TALLOW_JSON_DEFINE_RECORD(
    FilterRequest, "FilterRequest", field("workspaceId", &FilterRequest::workspace_id),
    field("template", &FilterRequest::template_), optional("query", &FilterRequest::query),
    optional("docType", &FilterRequest::doc_type), optional("dateFrom", &FilterRequest::date_from),
    optional("dateTo", &FilterRequest::date_to), optional("parties", &FilterRequest::parties),
    optional("amountMin", &FilterRequest::amount_min),
    optional("amountMax", &FilterRequest::amount_max),
    optional("recentDays", &FilterRequest::recent_days), optional("cursor", &FilterRequest::cursor),
    optional("limit", &FilterRequest::limit))

TALLOW_JSON_DEFINE_RECORD(FilterHit, "FilterHit", field("resourceId", &FilterHit::resource_id),
                          field("name", &FilterHit::name), field("relPath", &FilterHit::rel_path),
                          field("docType", &FilterHit::doc_type),
                          field("classification", &FilterHit::classification),
                          field("docDate", &FilterHit::doc_date),
                          field("docLanguage", &FilterHit::doc_language),
                          field("importance", &FilterHit::importance),
                          field("updatedAt", &FilterHit::updated_at),
                          optional("subjects", &FilterHit::subjects).skip_if_none(),
                          optional("summary", &FilterHit::summary).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(
    FilterResultPage, "FilterResultPage", field("items", &FilterResultPage::items),
    field("total", &FilterResultPage::total), field("nextCursor", &FilterResultPage::next_cursor),
    field("degraded", &FilterResultPage::degraded),
    optional("degradationReason", &FilterResultPage::degradation_reason).skip_if_none())

}  // namespace tallow::queries
