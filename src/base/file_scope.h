#pragma once
// Where paths that arrive from outside (the interface, the assistant, an office tool's arguments)
// may point: inside the data root, the temporary folder, or the user's home outside its hidden
// folders (".ssh", ".config", ...). A symbolic link is judged by where it leads.
#include <filesystem>
#include <optional>
#include <string>

namespace tallow::base {

struct FileScope {
  std::filesystem::path data_root;
  std::filesystem::path temp_dir;             // TMPDIR, else /tmp
  std::optional<std::filesystem::path> home;  // none: no home
};

// The scope of this process (HOME, else the user's entry in the password database).
FileScope current_file_scope(const std::filesystem::path& data_root);

// `given` with every link that exists followed (a path that does not exist yet is judged by what
// does). Throws Error "路径不在允许的范围内: {given}" for a relative path, a ".." part, or a
// path outside the scope.
std::filesystem::path confine_to_file_scope(const FileScope& scope, const std::string& given);

}  // namespace tallow::base
