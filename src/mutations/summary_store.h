#pragma once
// The summary store: numbered versions in `file_summaries` (the newest "file" version also points
// the resource at itself and fills its full-text summary), the summary jobs in `ai_jobs`, the
// lookup of a summary made from identical content, and where a resource's stored file lies.
// The caller holds the DbState lock around each call.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "queries/summary_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

struct NewFileSummary {
  std::string resource_id;
  std::string summary_kind;
  std::string summary_text;
  std::optional<std::string> model_id;
  std::optional<std::int64_t> tokens_in;
  std::optional<std::int64_t> tokens_out;
  std::optional<std::string> doc_ir_json;
};

// Stores the next version of the resource and kind in one transaction. Throws CatalogError, with
// nothing written: Validation "summary_text must not be empty" or the kind message (kinds:
// file, folder, chunk, ocr-raw, ocr-data-table-markdown, qr-scan, exactly), ResourceNotFound for
// a "file" summary of no resource, Sqlite for any database failure.
queries::FileSummaryRecord put_file_summary(sqlite::Connection& conn, const NewFileSummary& summary);

// Opens a "running" summary job and answers its new id, or none when the insert failed.
std::optional<std::string> open_summary_job(sqlite::Connection& conn, std::string_view workspace_id,
                                            std::string_view resource_id);

enum class JobOutcome { Succeeded, Failed };

// Sets the job's state and message (cut to its first 2,000 characters). Best effort: a failed
// update or an unknown id changes nothing and is not reported. Never throws.
void set_ai_job_state(sqlite::Connection& conn, std::string_view job_id, JobOutcome outcome,
                      const std::optional<std::string>& message);

// The newest "file" version of the resource whose `doc_ir_json` records that content hash, or
// none (also when the query fails).
std::optional<queries::FileSummaryRecord> find_cached_file_summary(sqlite::Connection& conn,
                                                                   std::string_view resource_id,
                                                                   std::string_view content_hash);

struct SummaryBlob {
  std::string kind;
  std::filesystem::path path;  // not checked for existence
};

// The resource's kind and stored file path. Throws Error "resource not found: workspace={},
// id={}" when the workspace holds no such resource or the query fails.
SummaryBlob resolve_summary_blob(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                 std::string_view workspace_id, std::string_view resource_id);

}  // namespace tallow::mutations
