#pragma once
// Where paths that arrive from outside (the interface, the assistant, an office tool's arguments)
// may point. Inside the data root only a few folders are open (the active profile's workspaces,
// and what the caller adds), so its keys, login vault, databases with their journals, other
// profiles and staging folders stay out of reach; the temporary folder is open when it lies
// inside. Outside the data root: the temporary folder and the user's home outside its hidden
// folders (".ssh", ".config", ...), and a write never puts a file straight into a folder of
// commands (PATH) or names a desktop launcher ("*.desktop"). A symbolic link is judged by where
// it leads.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallow::base {

struct FileScope {
  std::filesystem::path data_root;
  std::filesystem::path temp_dir;             // TMPDIR, else /tmp
  std::optional<std::filesystem::path> home;  // none: no home
  // The folders inside the data root that paths may reach (with everything below them); nothing
  // else inside the data root is in scope.
  std::vector<std::filesystem::path> open_folders = {};
  // Folders whose files run as commands by name: no write puts a file directly into one.
  std::vector<std::filesystem::path> command_folders = {};
};

// What is done with a path. Read: its content is looked at. Write: it may be created, replaced
// or renamed onto. Import: a file the user picked anywhere on the computer is read; outside the
// data root nothing is refused, inside it the same folders are open as for the others.
enum class FileAccess { Read, Write, Import };

// The scope of this process: HOME (else the user's entry in the password database), the
// absolute folders of PATH and the home's "bin" (which a login adds to PATH once it exists).
FileScope current_file_scope(const std::filesystem::path& data_root,
                             std::vector<std::filesystem::path> open_folders = {});

// `given` with every link that exists followed (a path that does not exist yet is judged by what
// does). For a write, the place a rename onto `given` would land (its folder's links followed,
// the last name as given) must be in scope as well. Throws Error "路径不在允许的范围内: {given}"
// for a relative path, a ".." part, or a path outside the scope.
std::filesystem::path confine_to_file_scope(const FileScope& scope, const std::string& given,
                                            FileAccess access = FileAccess::Write);

// The scope with its folders' links followed once, for a walk below a checked folder that follows
// no link: each entry is judged without a call to the file system.
class ResolvedFileScope {
 public:
  explicit ResolvedFileScope(const FileScope& scope);
  // Whether `resolved` (absolute, normal, every link already followed) is in scope.
  bool admits(const std::filesystem::path& resolved, FileAccess access) const;

 private:
  std::filesystem::path data_root_;
  std::filesystem::path temp_dir_;
  std::optional<std::filesystem::path> home_;
  std::vector<std::filesystem::path> open_folders_;
  std::vector<std::filesystem::path> command_folders_;
};

}  // namespace tallow::base
