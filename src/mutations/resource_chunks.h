#pragma once
// The write side of a resource's stored chunks: one set per resource id, replaced whole.
#include <cstdint>
#include <string_view>
#include <vector>

#include "chunker/chunker.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Replaces the resource's chunk rows of `file_summaries` by `chunks`, numbered from version 1 in
// list order, all with one `created_at`, in one transaction of the connection's default
// (deferred) mode: the old rows are deleted first, rows of other summary kinds stay. An empty list
// removes the resource's chunks. Answers the number stored. Throws CatalogError sqlite ("sqlite:
// {}"); the previous chunk set is then left as it was.
std::int64_t replace_resource_chunks(sqlite::Connection& conn, std::string_view resource_id,
                                     const std::vector<chunker::TextChunk>& chunks);

}  // namespace tallow::mutations
