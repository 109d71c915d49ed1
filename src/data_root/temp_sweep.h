#pragma once
// Clearing away the temporary files of writes that never finished. base::write_file_atomic writes
// beside its target and renames into place; a process killed in between leaves the temporary file
// for good. The profile's own temporary folder holds what a write hands to a helper program (the
// office tool's batch requests, with the rows or text being written), each in a private folder
// removed on every way out but one: a kill. The first opening of a profile in a process removes
// both kinds.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tallow::data_root {

// The profile's temporary folder, in the profile folder.
inline constexpr std::string_view kProfileTempFolder = "tmp";

// `profile_dir`/tmp, made (mode 0700) when missing. Throws base::OsError.
std::filesystem::path profile_temp_dir(const std::filesystem::path& profile_dir);

// Removes the regular files named as base::write_file_atomic's temporary files
// (base::is_atomic_write_temp_name) whose last change came before `older_than`, from the profile
// folder itself and, in every root folder under `workspaces`, from `.velko`,
// `.velko/manifests/resources` and each `.velko/blobs/<id>`; and every entry of the profile's
// temporary folder (a folder with all it holds) whose last change came before `older_than`. A
// write that began at or after `older_than` is never touched, so the sweep may run beside the
// writers. Follows no symbolic link, neither to a folder nor to a file, and touches nothing else.
// Answers how many entries it removed; a folder that cannot be opened or listed is passed over,
// so it never fails.
std::size_t remove_leftover_temp_files(const std::filesystem::path& profile_dir,
                                       std::chrono::system_clock::time_point older_than);

}  // namespace tallow::data_root
