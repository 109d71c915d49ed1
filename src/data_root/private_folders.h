#pragma once
// Folders of the data root that hold secrets and are for their owner alone (0700): each profile's
// login vault. Made so when they are made, and made so at start-up on installs whose folders were
// made open before.
#include <filesystem>
#include <string_view>

namespace tallow::data_root {

// The name of a profile's folder of saved site logins.
inline constexpr std::string_view kAuthVaultFolder = "auth_vault";

// `dir`, made when missing (its parents with the default mode), as a folder only its owner can
// open (0700), an existing one included; a symbolic link at `dir` is refused, never followed. Throws
// base::OsError.
void ensure_private_folder(const std::filesystem::path& dir);

// Start-up: makes the login vault of every profile under `data_root` a folder only its owner can
// open, for installs that made them before they were made so. Follows no symbolic link; a folder
// that cannot be changed is passed over, so it never fails.
void restrict_profile_vaults(const std::filesystem::path& data_root) noexcept;

}  // namespace tallow::data_root
