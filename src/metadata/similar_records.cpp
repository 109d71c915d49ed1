/*
 * Binds the fields of the similarity request, its hits and its reply to their camelCase JSON keys,
 * so that the codec can read and write them.
 */
#include "metadata/similar_records.h"

namespace tallow::metadata {

// The order of entries is also the order of elements in the array form, so moving one changes that
// format. `parties` may be missing and is then empty, while the `optional` entries become none.
// `limit` goes through json::Usize, as its field is an unsigned size.
TALLOW_JSON_DEFINE_RECORD(FindSimilarRequest, "FindSimilarRequest",
                          field("workspaceId", &FindSimilarRequest::workspace_id),
                          optional("docType", &FindSimilarRequest::doc_type),
                          defaulted("parties", &FindSimilarRequest::parties),
                          optional("amountMin", &FindSimilarRequest::amount_min),
                          optional("amountMax", &FindSimilarRequest::amount_max),
                          optional("limit", &FindSimilarRequest::limit, with<json::Usize>))

TALLOW_JSON_DEFINE_RECORD(SimilarResourceHit, "SimilarResourceHit",
                          field("resourceId", &SimilarResourceHit::resource_id),
                          field("name", &SimilarResourceHit::name),
                          field("relPath", &SimilarResourceHit::rel_path),
                          field("metadataKind", &SimilarResourceHit::metadata_kind),
                          field("importance", &SimilarResourceHit::importance),
                          field("domain", &SimilarResourceHit::domain),
                          field("contentJson", &SimilarResourceHit::content_json))

TALLOW_JSON_DEFINE_RECORD(SimilarResourcesResult, "SimilarResourcesResult",
                          field("hits", &SimilarResourcesResult::hits),
                          field("total", &SimilarResourcesResult::total))

}  // namespace tallow::metadata
