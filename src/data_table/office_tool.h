#pragma once
// The office command-line tool, as far as the data table writer needs it: releasing a workbook
// that a running instance of the tool holds open before the workbook is rewritten.
#include <filesystem>
#include <optional>

namespace tallow::data_table {

// The tool's executable: the file named by PLOVERKIT_BIN when that file exists; otherwise none
// (no other install is known on this platform). Never fails.
std::optional<std::filesystem::path> locate_ploverkit_executable();

// Runs "<tool> close <document>" with a time limit; every failure is swallowed.
void close_ploverkit_document(const std::filesystem::path& tool,
                              const std::filesystem::path& document);

}  // namespace tallow::data_table
