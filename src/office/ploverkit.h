#pragma once
// How every part of the system runs the office command-line tool: finding it, one bounded run
// with captured output, releasing the tool's hold on a document, rendering a document to PDF or
// PNG, the once-per-process probe for rendering, and the stored file of a resource handed to it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::office {

// Every run is bounded: past the limit, or past the cap on either output stream, the tool's whole
// process group is killed and the run fails as one that could not start. The tool dies with this
// process (SIGKILL when it goes first).
inline constexpr std::chrono::milliseconds kOfficeToolTimeLimit{std::chrono::seconds(120)};
inline constexpr std::size_t kOfficeToolOutputCap = 64u << 20;

// The variable that hands a live preview ("watch") its per-start token: kept off the command
// line, which every local user can read. The preview answers only requests that carry it.
inline constexpr std::string_view kWatchTokenVariable = "PLOVERKIT_WATCH_TOKEN";

// Whether `token` can serve as a watch token: 16 to 128 of A-Z, a-z, 0-9, "-" and "_" (it goes
// into an address as it is).
bool is_watch_token(std::string_view token);

// One finished run. A tool ended by a signal reports -1.
struct OfficeToolOutput {
  int exit_code = 0;
  std::string stdout_text;  // UTF-8, invalid sequences replaced by U+FFFD
  std::string stderr_text;  // likewise
};

// The same with stdout as the raw bytes the tool wrote.
struct OfficeToolCapture {
  int exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_text;
};

// First hit wins, nothing cached: PLOVERKIT_BIN taken verbatim when it is set, valid UTF-8 and
// names something that exists (a file or a folder); "ploverkit" beside the running executable;
// $XDG_DATA_HOME/Ploverkit/ploverkit (~/.local/share when unset). None otherwise. Never fails.
std::optional<std::filesystem::path> locate_ploverkit_executable();

// Runs the tool with `args`, environment inherited plus DOTNET_SYSTEM_GLOBALIZATION_INVARIANT=0,
// stdin /dev/null, TMPDIR a private folder of the run, removed with whatever is in it when the
// run ends. Throws Error "spawn ploverkit failed: {system text}" when it cannot start,
// "spawn ploverkit failed: ploverkit 运行超时({n}s),已终止子进程" past the limit and
// "spawn ploverkit failed: ploverkit 输出超过 64 MiB,已终止子进程" past the output cap.
OfficeToolCapture run_ploverkit_capture(const std::filesystem::path& tool,
                                        const std::vector<std::string>& args,
                                        std::chrono::milliseconds time_limit = kOfficeToolTimeLimit);

// run_ploverkit_capture with stdout decoded as text. Throws the same.
OfficeToolOutput run_ploverkit(const std::filesystem::path& tool,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit = kOfficeToolTimeLimit);

// Runs "close <document>"; every outcome is ignored.
void close_ploverkit_document(const std::filesystem::path& tool,
                              const std::filesystem::path& document);

// "view <input> pdf --out <output>". Throws the run's error, Error "ploverkit view pdf
// 失败(exit={n}): {trimmed stderr}", or "ploverkit view pdf 输出文件不存在: {output}".
void ploverkit_view_pdf(const std::filesystem::path& tool, const std::filesystem::path& input,
                        const std::filesystem::path& output);

// "view <input> screenshot --out <output>". Throws the run's error, Error "ploverkit view
// screenshot 失败(exit={n}): {trimmed stderr}", or "ploverkit view screenshot 返回 exit=0
// 但输出文件不存在: {output}".
void ploverkit_view_screenshot(const std::filesystem::path& tool,
                               const std::filesystem::path& input,
                               const std::filesystem::path& output);

// The tool's path when its "--help" exits 0 and mentions "view", else none (a warning is logged
// for a tool that cannot render). Decided once per process; concurrent first callers wait for
// the one answer. Never fails.
std::optional<std::filesystem::path> probe_ploverkit_view_support();

struct PloverkitTarget {
  std::filesystem::path path;  // the stored file
  std::string name;            // the resource's name as stored
};

// The stored file of file resource `resource_id` of `workspace_id`. Throws Error "ploverkit:
// resource not found: workspace={ws}, id={id}" (no row, a NULL column or any database error),
// "ploverkit: only file kind supported, got {kind}", "ploverkit: blob file not found at {path}".
PloverkitTarget resolve_ploverkit_target_path(sqlite::Connection& conn,
                                              const std::filesystem::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id);

}  // namespace tallow::office
