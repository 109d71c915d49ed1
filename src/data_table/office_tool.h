#pragma once
// The office command-line tool, as far as the data table writer needs it: releasing a workbook
// that a running instance of the tool holds open before the workbook is rewritten.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallow::data_table {

// The tool's executable: the file named by PLOVERKIT_BIN when that file exists; otherwise none
// (no other install is known on this platform). Never fails.
std::optional<std::filesystem::path> locate_ploverkit_executable();

// Runs "<tool> close <document>" with a time limit; every failure is swallowed.
void close_ploverkit_document(const std::filesystem::path& tool,
                              const std::filesystem::path& document);

// What one run of the tool answered: its exit code (-1 when a signal ended it) and both output
// streams as text (invalid UTF-8 replaced).
struct PloverkitRun {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

// Runs "<tool> <args…>" (argv only, standard input /dev/null) with a time limit of 120 seconds and
// a cap of 64 MiB on each output stream; past either the tool's whole process group is killed.
// Throws tallow::Error "spawn ploverkit failed: …" when the tool cannot start, ran out of time
// ("ploverkit 运行超时(120s),已终止子进程") or wrote too much ("ploverkit 输出超过 64 MiB,已终止子进程").
PloverkitRun run_ploverkit(const std::filesystem::path& tool, const std::vector<std::string>& args);

}  // namespace tallow::data_table
