#pragma once
// File work on stored-file folders that follows a transaction's fate: folders carried into another
// root or copied for new resources are put back or removed again unless the caller keeps them, so
// a failed operation leaves the folders as they were.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::mutations {

// Folders made for new stored files (a deep copy's copies, an import's staging folders): removed
// with their contents when destroyed without keep(); failures of that removal are ignored.
class CreatedFolders {
 public:
  explicit CreatedFolders(std::filesystem::path profile_dir)
      : profile_dir_(std::move(profile_dir)) {}
  ~CreatedFolders();
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;

  // Records a folder about to be made (only when it does not exist yet, so nothing that was there
  // before is ever removed). Answers whether it was recorded.
  bool record_if_new(const std::filesystem::path& folder);
  // Makes `folder` with its missing parents, recording the outermost folder it had to make.
  // Throws base::OsError.
  void create(const std::filesystem::path& folder);
  void keep() noexcept { folders_.clear(); }
  // Removes the recorded folders now.
  void remove_now() noexcept;

 private:
  std::filesystem::path profile_dir_;
  std::vector<std::filesystem::path> folders_;
};

// Carries stored-file folders (".velko/blobs/" + id) from one root's folder to another's: one
// rename each, or a copy where the rename fails (another volume); the copied source is deleted
// only once kept. Destroyed without keep(), it carries every folder back (renamed ones renamed
// back, copies removed); failures of that undo are ignored.
class StoredFolderCarry {
 public:
  StoredFolderCarry(std::filesystem::path profile_dir, std::string from_root, std::string to_root);
  ~StoredFolderCarry();
  StoredFolderCarry(const StoredFolderCarry&) = delete;
  StoredFolderCarry& operator=(const StoredFolderCarry&) = delete;

  // Carries the folder of `resource_id`; a missing folder is skipped. Throws CatalogError Io
  // (creating the target's parent folder, or the copy).
  void carry(std::string_view resource_id);
  // The carry stands: the sources of copies are deleted (failures ignored).
  void keep() noexcept;

 private:
  struct Carried {
    std::filesystem::path from, to;
    bool copied = false;
  };
  std::filesystem::path profile_dir_;
  std::string from_root_, to_root_;
  CreatedFolders created_;  // the target's parent folders made by the carries
  std::vector<Carried> carried_;
  bool kept_ = false;
};

// Removes `target` with everything in it, but only when it lies inside the profile's "workspaces"
// folder once the links of its parent folders are resolved (a link at `target` itself is removed,
// never followed). Answers false, removing nothing, for a target outside it; a missing target is
// no failure. Never throws; a removal failure is in `ec`.
bool remove_tree_inside_workspaces(const std::filesystem::path& profile_dir,
                                   const std::filesystem::path& target,
                                   std::error_code& ec) noexcept;

// Removes what a resource removed for good leaves on disk, each failure ignored: its manifest and,
// for a file, its stored-file folder with everything in it.
void remove_resource_files(const std::filesystem::path& profile_dir, std::string_view root_id,
                           std::string_view resource_id, std::string_view manifest_path,
                           bool is_file) noexcept;

}  // namespace tallow::mutations
