#pragma once
// A stored file's summary: the input the interface's language model gets (an earlier summary of
// identical content, or two chat messages with the content hash and a job), the model's reply
// stored as a new version with the file's cataloguing record, and a placeholder summary made
// without a model. The file work (hashing, conversion) runs without the DbState lock; each
// database step takes it briefly.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "queries/summary_records.h"

namespace tallow::db {
class DbState;
}
namespace tallow::docparse {
struct ParsedDocument;
}

namespace tallow::mutations {

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::string content;

  bool operator==(const ChatMessage&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ChatMessage);

// Reply of `prepare_summary_input`; all four keys always written. A cache hit sets `cached`
// only; fresh input sets the other three (`job_id` none when the job row could not be written).
struct PreparedSummaryInput {
  std::optional<queries::FileSummaryRecord> cached;
  std::optional<std::vector<ChatMessage>> messages;
  std::optional<std::string> content_hash;
  std::optional<std::string> job_id;

  bool operator==(const PreparedSummaryInput&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PreparedSummaryInput);

// The fixed system prompt of summaries (20 lines, 1,476 bytes).
extern const std::string_view kSummarySystemPrompt;

// Characters of document text the user message may carry: 8,000 without a context window (or
// with one not greater than 0), else twice what the window leaves after the reserve (none: 2,000;
// negative: 0) and 2,000 more, within 8,000..1,000,000.
std::uint64_t summary_char_budget(std::optional<std::int64_t> context_window,
                                  std::optional<std::int64_t> prompt_template_reserve);

// The system message, then the user message holding the title, type, metadata and the text cut to
// `budget` characters with its omission note. Never throws.
std::vector<ChatMessage> build_summary_messages(const docparse::ParsedDocument& doc,
                                                std::uint64_t budget);

// The placeholder summary: the title in 《》, the first 500 characters (and "…" when there are
// more), and the note with the text's length. Never empty.
std::string placeholder_summary_text(const docparse::ParsedDocument& doc);

struct SummaryInputRequest {
  std::string workspace_id;
  std::string resource_id;
  bool force = false;  // skip the cache lookup
  std::optional<std::int64_t> context_window;
  std::optional<std::int64_t> prompt_template_reserve;
};

// Throws Error: "db lock poisoned: {}", "resource not found: workspace={}, id={}",
// "prepare_summary_input: only file kind supported, got {}", "…: blob file not found at {}",
// "…: sha256 failed: {}", "…: parse failed: {}". Writes nothing on failure or a cache hit; opens
// one job on fresh input.
PreparedSummaryInput prepare_summary_input(db::DbState& db, const std::filesystem::path& profile_dir,
                                           const SummaryInputRequest& request);

// Stores a placeholder "file" version (model "placeholder-truncated", no content hash) and
// rewrites the resource's manifest (a manifest that cannot be written is left to the recovery
// pass). Throws
// Error like prepare_summary_input with the prefix "summarize_file: ", and
// "summarize_file: put_file_summary failed: {}"; nothing is written then.
queries::FileSummaryRecord summarize_file(db::DbState& db, const std::filesystem::path& profile_dir,
                                          const std::string& workspace_id,
                                          const std::string& resource_id);

struct LlmSummaryOutput {
  std::string resource_id;
  std::string content_hash;
  std::optional<std::string> job_id;
  std::string model;
  std::string llm_content;
  std::optional<std::string> summary_kind;  // none: "file"
};

// Parses the reply, stores it as a new version (its `doc_ir_json` with the content hash and the
// record), writes the record into `resources.archival_json`, rewrites the resource's manifest in
// the folder `profile_dir` answers (asked once, before DbState; when it throws, no manifest is
// written) and marks the job succeeded. Throws Error "finalize_summary_with_llm_output: LLM 返回空
// content,拒绝入库" for a blank reply, "db lock poisoned: {}", or "finalize_summary_with_llm_output:
// put_file_summary failed: {}"; the job (when given and the lock is usable) is then marked failed
// with that text.
queries::FileSummaryRecord finalize_summary_with_llm_output(
    db::DbState& db, const std::function<std::filesystem::path()>& profile_dir,
    const LlmSummaryOutput& output);

}  // namespace tallow::mutations
