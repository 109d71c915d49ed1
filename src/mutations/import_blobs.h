#pragma once
// The stored files of an import and their undo. While the import's transaction is open every
// stored file is first put under a temporary name in its final folder; only when all are there do
// they get their final names, never over an existing file; then the transaction commits. The undo
// operations remove what an import wrote when its commit or a later step fails. None of them
// reports its own failures: a removal that fails is passed over.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

class CreatedFolders;

// One stored file still to be written: its content in memory, a file already copied into a
// private folder of the profile, which is moved into place, or one already at its final name in
// the new stored-file folder made for it (an import of local paths).
struct PendingImportBlob {
  std::string resource_id;
  std::string workspace_id;
  std::optional<std::string> stored_path;  // relative to the root's folder
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::filesystem::path> copied_file;
  std::optional<std::filesystem::path> placed_file;
};

// A stored file under its temporary name, and its final name (full paths).
struct StagedImportBlob {
  std::filesystem::path temp;
  std::filesystem::path final;
};

// Ends the name of a stored file that an import has not given its final name yet.
inline constexpr std::string_view kImportStagingSuffix = ".importing";

// "." + stored name + "." + resource id + ".importing", with the stored name cut on a character
// boundary when the whole would pass 255 bytes.
std::string import_staging_name(std::string_view stored_name, std::string_view resource_id);

// Stages every record that has a path and content, in record order (a file already at its final
// path is taken as it is; one placed elsewhere is moved like a copied file): creates its folder (recorded in `folders`), refuses a final path that exists with Error "import blob target already exists:
// {final path}", and writes the bytes to the temporary name (created exclusively, so an existing
// file there fails the same way). A failure removes the temporary files staged so far and throws
// (Error, base::OsError).
std::vector<StagedImportBlob> write_import_blobs(const std::filesystem::path& profile_dir,
                                                 const std::vector<PendingImportBlob>& pending,
                                                 CreatedFolders& folders);

// Gives every staged file its final name, never replacing anything there. At the first failure the
// temporary files and the files promoted so far are removed and the error thrown (base::OsError).
void promote_import_blobs(const std::vector<StagedImportBlob>& staged);

// Removes the final files (after a failed commit).
void remove_promoted_import_blobs(const std::vector<StagedImportBlob>& staged) noexcept;

// Removes the stored files of the records that have a path (after a failed manifest write).
void remove_import_blob_files(const std::filesystem::path& profile_dir,
                              const std::vector<PendingImportBlob>& pending) noexcept;

// Removes the manifests of the resources in the root's folder, written or not.
void remove_import_manifests(const std::filesystem::path& profile_dir,
                             std::string_view workspace_id,
                             const std::vector<std::string>& resource_ids) noexcept;

// Deletes the committed rows and full-text rows of the resources again and recounts the parents,
// giving each back the `updated_at` it had before the import (parent id to that time), in a
// transaction of its own; a failure rolls it back and is passed over.
void compensate_failed_import(
    sqlite::Connection& conn, const std::vector<std::string>& resource_ids,
    const std::unordered_map<std::string, std::string>& parent_stamps) noexcept;

}  // namespace tallow::mutations
