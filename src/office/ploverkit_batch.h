#pragma once
// The office tool as an editing back end: a query for the paragraphs or cells holding a text,
// and one batch of edit commands applied to a document in one run, with one result per command.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/value.h"
#include "office/office_replies.h"
#include "office/ploverkit.h"

namespace tallow::office {

// A query or batch that did not run or whose answer could not be used. kind is "spawn_error",
// "nonzero_exit", "json_parse_error", "json_serialize_error", "tmp_write_error" or
// "batch_top_level_error"; text() is "{kind} - {message}".
class OfficeToolError : public Error {
 public:
  OfficeToolError(std::string kind, std::string message);
  const std::string& kind() const noexcept { return kind_; }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string kind_;
  std::string message_;
};

struct QueryMatch {
  std::string path;  // the tool's address of the paragraph or cell
  std::string text;

  bool operator==(const QueryMatch&) const = default;
};

// "query <document> cell|paragraph --find <text> --json" (cell for a lower-cased "xlsx"
// extension), reading the hits in order and dropping those without a path or any text. Throws
// OfficeToolError ("spawn_error", "nonzero_exit", "json_parse_error").
std::vector<QueryMatch> query_ploverkit_text(
    const std::filesystem::path& tool, const std::filesystem::path& document,
    std::string_view find, std::chrono::milliseconds time_limit = kOfficeToolTimeLimit);

// The batch request file's text: the command list compact, object keys in ascending byte order.
std::string serialize_batch_commands(const json::Value& commands);

// Writes `request` (already serialised) into "ploverkit-batch-{ns}.json", created exclusively in a
// private folder (base::CallFolder) made inside `temp_folder` (for a document of a profile, the
// profile's temporary folder, which the next start empties should the process be killed
// meanwhile) and removed on every path, runs "batch <document> --input <file> --json" and returns
// the per-command results in the tool's order (none when the answer has no "data"). Throws
// OfficeToolError ("tmp_write_error", "spawn_error", "json_parse_error", "batch_top_level_error").
std::vector<BatchItemResult> run_ploverkit_batch_request(
    const std::filesystem::path& tool, const std::filesystem::path& document,
    std::string_view request, const std::filesystem::path& temp_folder,
    std::chrono::milliseconds time_limit = kOfficeToolTimeLimit);

// run_ploverkit_batch_request over serialize_batch_commands(commands).
std::vector<BatchItemResult> run_ploverkit_batch(
    const std::filesystem::path& tool, const std::filesystem::path& document,
    const json::Value& commands, const std::filesystem::path& temp_folder,
    std::chrono::milliseconds time_limit = kOfficeToolTimeLimit);

// Appends "results":[…] (each item "success" first, then "output" and "error" when present) to
// an object being written; a comma first unless the object is still empty ('{' last).
void write_results_json_field(std::string& out, const std::vector<BatchItemResult>& results);

}  // namespace tallow::office
