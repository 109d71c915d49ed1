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
  // Records a folder the caller made new. Throws only std::bad_alloc.
  void adopt(std::filesystem::path folder) { folders_.push_back(std::move(folder)); }
  void keep() noexcept { folders_.clear(); }
  // Removes the recorded folders now.
  void remove_now() noexcept;

 private:
  std::filesystem::path profile_dir_;
  std::vector<std::filesystem::path> folders_;
};

// Gives stored-file folders (".velko/blobs/" + id) of one root a second home in another root's
// folder before a move commits: every file in them is hard-linked there, or copied and flushed to
// disk where the two lie on different file systems. The sources stay until keep(), after the
// commit, removes them; destroyed without keep(), it removes what it made in the target root. So
// at any moment each committed row finds its stored file in the root it names.
class StoredFolderLinks {
 public:
  StoredFolderLinks(std::filesystem::path profile_dir, std::string from_root, std::string to_root);
  ~StoredFolderLinks();
  StoredFolderLinks(const StoredFolderLinks&) = delete;
  StoredFolderLinks& operator=(const StoredFolderLinks&) = delete;

  // Links (or copies) the folder of `resource_id` into the target root; a missing folder is
  // skipped, and one already in the target (left by an earlier move that never committed) is
  // replaced. Throws CatalogError Io, what it made for this folder removed again.
  void link(std::string_view resource_id);
  // The move committed: the source folders are removed (failures ignored).
  void keep() noexcept;

 private:
  struct Linked {
    std::filesystem::path from, to;
  };
  std::filesystem::path profile_dir_;
  std::string from_root_, to_root_;
  CreatedFolders created_;  // the target folders, removed again unless kept
  std::vector<Linked> linked_;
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
