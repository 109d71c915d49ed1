#pragma once
// The data root: the one folder under which the core keeps everything of its own (profiles, crash
// log, media tools, saved browser states, ...). It is the per-user data folder
// ($XDG_DATA_HOME/<identifier>, default ~/.local/share/<identifier>), unless a folder `data`
// already exists beside the executable: then that folder is used (portable mode), and the first
// time, the per-user folder's data is copied into it.
//
// The answer is worked out once at start-up and kept in a DataRootState, which the host registers
// in its managed state; every later use reads it from there.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallow::data_root {

// The per-user data folder of the application; not created here. Throws Error with the reason
// ("Unknown path" when neither XDG_DATA_HOME nor HOME gives an absolute folder).
std::filesystem::path app_data_dir();

// The running executable (/proc/self/exe). Throws base::OsError.
std::filesystem::path current_executable();

// Why portable mode is not used; only ever logged, never shown as an error.
class PortableUnavailable : public Error {
 public:
  using Error::Error;
};

// The portable folder `data` beside `executable`, when it exists and can be written; moves the
// per-user data into it on first use. Throws PortableUnavailable with the reason otherwise.
std::filesystem::path prepare_portable_data_root(const std::filesystem::path& app_data,
                                                 const std::filesystem::path& executable);

// Writes `.migrating`, copies the per-user tree, writes `.portable_v1`, removes `.migrating`.
// Throws Error with the failing step's text.
void migrate_app_data_to_portable_root(const std::filesystem::path& app_data,
                                       const std::filesystem::path& portable);

// Copies the tree below `source` into `destination` (created when missing). Symbolic links to
// files arrive as regular files with the target's content; links to folders and dangling links
// are not followed. Entries named ".migrating", ".portable_v1" or ".write_probe" are skipped at
// every depth. Throws Error with the first failure's text; what was copied before stays.
void copy_directory_tree(const std::filesystem::path& source,
                         const std::filesystem::path& destination);

// True when `index.sqlite`, `profiles`, `workspaces` or `backend-data` exists directly in `folder`.
bool data_root_has_existing_data(const std::filesystem::path& folder);

// True when `folder` cannot be listed or holds no entry.
bool directory_is_empty(const std::filesystem::path& folder);

// The data root for a process whose executable is `executable`. Throws Error
// ("无法获取 app_data_dir: {}") only when there is no per-user data folder.
std::filesystem::path resolve_data_root_for(const std::filesystem::path& executable);
// The same for this process. When the executable cannot be found, portable mode is off.
std::filesystem::path resolve_data_root();

// Creates the data root when it is missing: its parents with the default mode, the root itself
// with mode 0700 so other users of the machine cannot look inside. Throws base::OsError.
void ensure_data_root(const std::filesystem::path& root);
// Creates the data root as ensure_data_root does, then the folder `dir` inside it with its
// missing parents. Throws as throw_folder_error.
void ensure_profile_folder(const std::filesystem::path& root, const std::filesystem::path& dir);

// Whether `code` is the system refusing a write: a read-only file system or no permission.
bool is_write_refusal(int code) noexcept;
// The refusal a write into `folder` meets (EROFS, EACCES, EPERM), 0 when one is allowed or the
// folder cannot be asked.
int folder_write_refusal(const std::filesystem::path& folder) noexcept;
// "数据目录不可写: {folder}（{system text}）", the folder being the nearest existing one of `path`.
std::string unwritable_folder_text(const std::filesystem::path& path, int code);
// A failure of creating or writing into `path`: Error(unwritable_folder_text) for a write
// refusal, base::OsError otherwise.
[[noreturn]] void throw_folder_error(const std::filesystem::path& path, int code);

// The data root as resolved at start-up (managed state; see profiles/storage_setup.h).
class DataRootState {
 public:
  explicit DataRootState(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& path() const noexcept { return root_; }

 private:
  std::filesystem::path root_;
};

// A path as text for messages and replies: its bytes as UTF-8, each ill-formed unit replaced by
// U+FFFD.
std::string display_path(const std::filesystem::path& path);

}  // namespace tallow::data_root
