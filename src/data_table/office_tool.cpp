#include "data_table/office_tool.h"

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "base/error.h"
#include "base/process.h"

namespace tallow::data_table {

namespace {
constexpr std::chrono::seconds kCloseTimeLimit{30};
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

}  // namespace tallow::data_table
