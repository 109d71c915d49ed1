#include "data_table/office_tool.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/error.h"
#include "base/process.h"
#include "base/unicode.h"

namespace tallow::data_table {

namespace {
constexpr std::chrono::seconds kCloseTimeLimit{30};
constexpr std::chrono::seconds kRunTimeLimit{120};
constexpr std::size_t kRunOutputCap = 64u << 20;

Error spawn_failed(std::string_view why) {
  std::string text = "spawn ploverkit failed: ";
  text.append(why);
  return Error(std::move(text));
}
}  // namespace

std::optional<std::filesystem::path> locate_ploverkit_executable() {
  const char* named = std::getenv("PLOVERKIT_BIN");
  if (named == nullptr || *named == '\0') return std::nullopt;
  std::error_code ec;
  const std::filesystem::path path(named);
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  return path;
}

void close_ploverkit_document(const std::filesystem::path& tool,
                              const std::filesystem::path& document) {
  base::ProcessOptions options;
  options.argv = {tool.string(), "close", document.string()};
  options.inherit_env = true;
  options.timeout = kCloseTimeLimit;
  options.stdout_cap = 64 * 1024;
  options.stderr_cap = 64 * 1024;
  try {
    base::run_process(options);
  } catch (const Error&) {
    // A tool that cannot start holds nothing open.
  }
}

PloverkitRun run_ploverkit(const std::filesystem::path& tool,
                           const std::vector<std::string>& args) {
  base::ProcessOptions options;
  options.argv = {tool.string()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.inherit_env = true;
  options.env.emplace(std::string("DOTNET_SYSTEM_GLOBALIZATION_INVARIANT"), std::string(1, '0'));
  options.timeout = kRunTimeLimit;
  options.stdout_cap = kRunOutputCap;
  options.stderr_cap = kRunOutputCap;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    throw spawn_failed(e.text());
  }
  if (run.timed_out) throw spawn_failed("ploverkit 运行超时(120s),已终止子进程");
  if (run.stdout_truncated || run.stderr_truncated) {
    throw spawn_failed("ploverkit 输出超过 64 MiB,已终止子进程");
  }
  return {run.exit_code.value_or(-1), base::to_utf8_lossy(run.stdout_data),
          base::to_utf8_lossy(run.stderr_data)};
}

}  // namespace tallow::data_table
