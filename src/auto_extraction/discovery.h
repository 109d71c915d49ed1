#pragma once
// Discovery and enqueueing: resources that just arrived in a workspace become queued tasks, one
// per live file below the roots and data table bound (enabled) to a folder above the file, each
// stamped with its table's current strategy. Inserts ignore the unique key, so running it twice,
// or on two connections at once, never queues a task twice.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::auto_extraction {

// File ids go through binding discovery and insertion in batches of this many, each batch in a
// transaction of its own.
inline constexpr std::size_t kEnqueueBatchSize = 128;

struct AutoExtractionEnqueueCounts {
  std::uint64_t files = 0;     // source files the roots expanded to
  std::uint64_t matched = 0;   // (file, binding, table) rows found
  std::uint64_t inserted = 0;  // tasks actually inserted

  bool operator==(const AutoExtractionEnqueueCounts&) const = default;
};

// Files that were just queued for the data tables bound to one folder above them: what the
// interface offers to hand to the assistant instead ("velko-auto-extract-suggestion").
struct SuggestedFile {
  std::string id;
  std::string name;
  bool operator==(const SuggestedFile&) const = default;
};
struct SuggestedTable {
  std::string data_table_resource_id;
  std::string data_table_name;
  bool operator==(const SuggestedTable&) const = default;
};
struct AutoExtractSuggestion {
  std::string workspace_id;
  std::string folder_id;
  std::vector<SuggestedFile> files;      // in id order
  std::vector<SuggestedTable> bindings;  // in table id order
  bool operator==(const AutoExtractSuggestion&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SuggestedFile);
TALLOW_JSON_DECLARE_RECORD(SuggestedTable);
TALLOW_JSON_DECLARE_RECORD(AutoExtractSuggestion);

// The window event the interface shows a suggestion under.
inline constexpr std::string_view kAutoExtractSuggestionEvent = "velko-auto-extract-suggestion";

// Runs on `conn`, which the caller owns for the call and which must not be inside a transaction.
// The batches committed before a failure keep their tasks. Throws "encode source roots failed: …",
// "prepare/query/read batched source discovery failed: …", "encode source file ids failed: …",
// "prepare/query/read batched binding discovery failed: …", the readiness's errors unchanged,
// "begin auto extraction enqueue batch failed: …", "prepare auto extraction enqueue batch failed:
// …", "strategy readiness cache missing", "enqueue auto extraction task failed: …", "commit auto
// extraction enqueue batch failed: …". With `suggestions`, the tasks inserted (a file already
// queued for a table is not new) are added to it, one entry per bound folder, in folder id order.
AutoExtractionEnqueueCounts discover_and_enqueue_auto_extraction_tasks(
    sqlite::Connection& conn, std::string_view workspace_id,
    const std::vector<std::string>& root_ids,
    std::vector<AutoExtractSuggestion>* suggestions = nullptr);

// The same on the main connection under the DbState lock; answers the inserted count. Throws "db
// lock poisoned: …" or discovery's errors.
std::uint64_t enqueue_auto_extraction_tasks_for_roots(const db::DbState& db,
                                                      std::string_view workspace_id,
                                                      const std::vector<std::string>& root_ids);

}  // namespace tallow::auto_extraction
