#include "data_table/office_batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <utility>

#include "base/fs.h"
#include "base/process.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/parser.h"
#include "json/codec.h"

namespace tallow::data_table {

TALLOW_JSON_DECLARE_RECORD(BatchItemResult);
TALLOW_JSON_DEFINE_RECORD(BatchItemResult, "BatchItemResult",
                          field("success", &BatchItemResult::success),
                          optional("output", &BatchItemResult::output),
                          optional("error", &BatchItemResult::error))

namespace {

constexpr std::size_t kOutputCap = 16u << 20;
constexpr std::size_t kStdoutHeadChars = 200;

// The tool's answer. Only success == false counts as a failure of the whole batch.
struct BatchResponse {
  std::optional<bool> success;
  std::optional<std::vector<BatchItemResult>> data;
  std::optional<json::Value> error;
};
TALLOW_JSON_DEFINE_RECORD(BatchResponse, "BatchResponse",
                          optional("success", &BatchResponse::success),
                          optional("data", &BatchResponse::data),
                          optional("error", &BatchResponse::error))

std::string first_code_points(std::string_view text, std::size_t n) {
  return std::string(base::cut_to_code_points(base::to_utf8_lossy(text), n));
}

// The request file lives in a folder of its own, so no other user can read it or put a file at
// its name, and it is gone whatever happens.
struct RequestFile {
  base::TempDir folder;
  std::filesystem::path path;
};

RequestFile write_request_file(std::string_view request) {
  std::filesystem::path path;
  try {
    RequestFile file{base::TempDir::create("ploverkit-batch-"), {}};
    file.path = file.folder.path() /
                fmt::format("ploverkit-batch-{}.json", base::unix_nanos(base::now_utc()));
    path = file.path;
    base::UniqueFd fd(::open(file.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd) throw base::OsError(errno);
    base::write_all(fd.get(), request);
    if (::close(fd.release()) != 0) throw base::OsError(errno);
    return file;
  } catch (const Error& e) {
    throw OfficeBatchError("tmp_write_error", fmt::format("{}: {}", path.string(), e.text()));
  }
}

}  // namespace

OfficeBatchError::OfficeBatchError(std::string kind, std::string message)
    : Error(kind + " - " + message), kind_(std::move(kind)), message_(std::move(message)) {}

std::string cell_address(std::string_view sheet, GridOrigin origin, std::string_view column,
                         std::uint32_t row) {
  return fmt::format("/{}/{}{}", sheet,
                     excel_column_letters(parse_excel_column_letters(column) + origin.col),
                     std::uint64_t{row} + origin.row);
}

std::string serialize_cell_batch(const std::vector<CellSetCommand>& commands) {
  std::string out = "[";
  for (const CellSetCommand& c : commands) {
    if (out.size() > 1) out += ',';
    out += R"({"command":"set","path":)";
    json::detail::encode_string(c.path, out);
    out += R"(,"props":{"value":)";
    json::detail::encode_string(c.value, out);
    out += "}}";
  }
  out += ']';
  return out;
}

std::vector<BatchItemResult> run_ploverkit_batch(const std::filesystem::path& tool,
                                                 const std::filesystem::path& document,
                                                 const std::vector<CellSetCommand>& commands,
                                                 std::chrono::milliseconds time_limit) {
  const RequestFile request = write_request_file(serialize_cell_batch(commands));

  base::ProcessOptions options;
  options.argv = {tool.string(),         "batch", document.string(), "--input",
                  request.path.string(), "--json"};
  options.inherit_env = true;
  options.timeout = time_limit;
  options.stdout_cap = kOutputCap;
  options.stderr_cap = kOutputCap;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    throw OfficeBatchError("spawn_error", e.text());
  }
  if (run.timed_out) {
    throw OfficeBatchError(
        "spawn_error",
        fmt::format("no answer within {} s; the tool was stopped",
                    std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }

  BatchResponse response;
  try {
    response = json::from_text<BatchResponse>(run.stdout_data);
  } catch (const json::DecodeError& e) {
    throw OfficeBatchError("json_parse_error",
                           fmt::format("batch json: {}; stdout head: {}", e.text(),
                                       first_code_points(run.stdout_data, kStdoutHeadChars)));
  }
  if (response.success == false) {
    std::string detail;
    if (response.error.has_value()) {
      json::detail::encode_value(*response.error, detail);
    } else {
      detail = fmt::format("exit={} stderr={}",
                           run.exit_code ? std::to_string(*run.exit_code) : std::string("none"),
                           base::to_utf8_lossy(run.stderr_data));
    }
    throw OfficeBatchError("batch_top_level_error", detail);
  }
  return response.data.value_or(std::vector<BatchItemResult>{});
}

std::optional<std::string> first_failed_batch_item(const std::vector<CellSetCommand>& commands,
                                                   const std::vector<BatchItemResult>& results) {
  for (std::size_t i = 0; i < commands.size(); ++i) {
    if (i >= results.size()) {
      return fmt::format("第 {} 条命令 {} 无结果", i + 1, commands[i].path);
    }
    if (!results[i].success) {
      return fmt::format("第 {} 条命令 {} 失败: {}", i + 1, commands[i].path,
                         results[i].error.value_or(""));
    }
  }
  return std::nullopt;
}

}  // namespace tallow::data_table
