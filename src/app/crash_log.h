#pragma once
// The crash log: `crash.log` in a folder (the data root), one entry per start-up failure, appended
// and never trimmed.
#include <filesystem>
#include <string_view>

namespace tallow::app {

// Creates `folder` with its missing parents, then appends "=== {now_rfc3339_utc} ===\n{text}\n\n"
// to `folder`/crash.log (created when missing), writing until the whole entry is in. Answers the
// file's path; throws base::OsError when the folder, the file or a write fails, and tallow::Error
// "failed to write whole buffer" when a write takes no bytes.
std::filesystem::path append_crash_log(const std::filesystem::path& folder, std::string_view text);

}  // namespace tallow::app
