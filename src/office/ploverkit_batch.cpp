#include "office/ploverkit_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

#include "base/call_folder.h"
#include "base/fs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/codec.h"
#include "office/conversion_folders.h"

namespace tallow::office {

namespace {

constexpr std::size_t kStdoutHeadChars = 200;

struct QueryData {
  std::vector<QueryHit> results;
};
TALLOW_JSON_DEFINE_RECORD(QueryData, "QueryData", defaulted("results", &QueryData::results))

struct QueryResponse {
  std::optional<QueryData> data;
  std::optional<std::vector<QueryHit>> results;
};
TALLOW_JSON_DEFINE_RECORD(QueryResponse, "QueryResponse", optional("data", &QueryResponse::data),
                          optional("results", &QueryResponse::results))

struct BatchData {
  std::vector<BatchItemResult> results;
};
TALLOW_JSON_DEFINE_RECORD(BatchData, "BatchData", defaulted("results", &BatchData::results))

// "data" is read as a value first: besides the tool's {"results":[…]} it may be the bare list
// that earlier tools answered.
struct BatchResponse {
  std::optional<bool> success;
  std::optional<json::Value> data;
  std::optional<json::Value> error;
};
TALLOW_JSON_DEFINE_RECORD(BatchResponse, "BatchResponse",
                          optional("success", &BatchResponse::success),
                          optional("data", &BatchResponse::data),
                          optional("error", &BatchResponse::error))

std::vector<BatchItemResult> batch_results(const std::optional<json::Value>& data) {
  if (!data || data->is_null()) return {};
  if (data->is_array()) return json::from_value<std::vector<BatchItemResult>>(*data);
  return json::from_value<BatchData>(*data).results;
}

bool non_empty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The request file lives in a folder of its own, so no other user can read it or put a file at
// its name, and it is gone whatever happens.
struct RequestFile {
  base::CallFolder folder;
  std::filesystem::path path;
};

RequestFile write_request_file(std::string_view request, const std::filesystem::path& temp_folder) {
  std::filesystem::path path = temp_folder;
  try {
    RequestFile file{base::CallFolder::create_in(temp_folder, kBatchFolderPrefix), {}};
    file.path = file.folder.path() /
                fmt::format("ploverkit-batch-{}.json", base::unix_nanos(base::now_utc()));
    path = file.path;
    base::UniqueFd fd(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) throw base::OsError(errno);
    base::write_all(fd.get(), request);
    if (::close(fd.release()) != 0) throw base::OsError(errno);
    return file;
  } catch (const Error& e) {
    throw OfficeToolError("tmp_write_error", fmt::format("{}: {}", path.string(), e.text()));
  }
}

}  // namespace

OfficeToolError::OfficeToolError(std::string kind, std::string message)
    : Error(kind + " - " + message), kind_(std::move(kind)), message_(std::move(message)) {}

std::vector<QueryMatch> query_ploverkit_text(const std::filesystem::path& tool,
                                             const std::filesystem::path& document,
                                             std::string_view find,
                                             std::chrono::milliseconds time_limit) {
  const std::string selector =
      base::ascii_lower(document.extension().string()) == ".xlsx" ? "cell" : "paragraph";
  OfficeToolOutput run;
  try {
    run = run_ploverkit(tool,
                        {"query", document.string(), selector, "--find", std::string(find), "--json"},
                        time_limit);
  } catch (const Error& e) {
    throw OfficeToolError("spawn_error", e.text());
  }
  if (run.exit_code != 0) {
    throw OfficeToolError("nonzero_exit", fmt::format("query selector={} exit={} stderr={}",
                                                      selector, run.exit_code, run.stderr_text));
  }
  QueryResponse response;
  try {
    response = json::from_text<QueryResponse>(run.stdout_text);
  } catch (const json::DecodeError& e) {
    throw OfficeToolError("json_parse_error", "query json: " + e.text());
  }
  std::vector<QueryHit> hits;
  if (response.data) {
    hits = std::move(response.data->results);
  } else if (response.results) {
    hits = std::move(*response.results);
  }
  std::vector<QueryMatch> matches;
  for (QueryHit& hit : hits) {
    if (!non_empty(hit.path)) continue;
    if (non_empty(hit.text)) {
      matches.push_back({std::move(*hit.path), std::move(*hit.text)});
    } else if (non_empty(hit.value)) {
      matches.push_back({std::move(*hit.path), std::move(*hit.value)});
    }
  }
  return matches;
}

std::string serialize_batch_commands(const json::Value& commands) {
  std::string out;
  json::detail::encode_value(commands, out);
  return out;
}

std::vector<BatchItemResult> run_ploverkit_batch_request(const std::filesystem::path& tool,
                                                         const std::filesystem::path& document,
                                                         std::string_view request,
                                                         const std::filesystem::path& temp_folder,
                                                         std::chrono::milliseconds time_limit) {
  OfficeToolOutput run;
  {
    const RequestFile file = write_request_file(request, temp_folder);
    try {
      run = run_ploverkit(
          tool, {"batch", document.string(), "--input", file.path.string(), "--json"},
          time_limit);
    } catch (const Error& e) {
      throw OfficeToolError("spawn_error", e.text());
    }
  }
  BatchResponse response;
  std::vector<BatchItemResult> results;
  try {
    response = json::from_text<BatchResponse>(run.stdout_text);
    if (response.success != false) results = batch_results(response.data);
  } catch (const json::DecodeError& e) {
    throw OfficeToolError(
        "json_parse_error",
        fmt::format("batch json: {}; stdout head: {}", e.text(),
                    base::cut_to_code_points(run.stdout_text, kStdoutHeadChars)));
  }
  if (response.success == false) {
    std::string detail;
    if (response.error && !response.error->is_null()) {
      json::detail::encode_value(*response.error, detail);
    } else {
      detail = fmt::format("exit={} stderr={}", run.exit_code, run.stderr_text);
    }
    throw OfficeToolError("batch_top_level_error", detail);
  }
  return results;
}

std::vector<BatchItemResult> run_ploverkit_batch(const std::filesystem::path& tool,
                                                 const std::filesystem::path& document,
                                                 const json::Value& commands,
                                                 const std::filesystem::path& temp_folder,
                                                 std::chrono::milliseconds time_limit) {
  return run_ploverkit_batch_request(tool, document, serialize_batch_commands(commands),
                                     temp_folder, time_limit);
}

void write_results_json_field(std::string& out, const std::vector<BatchItemResult>& results) {
  if (!out.empty() && out.back() != '{') out += ',';
  out += "\"results\":";
  json::encode(results, out);
}

}  // namespace tallow::office
