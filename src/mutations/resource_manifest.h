#pragma once
// The manifest of a resource: a JSON file in its root's folder (".velko/manifests/resources/" +
// id + ".json") that mirrors the resource's row in snake_case keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// The folder of a root's folder that holds the resources' manifests.
inline constexpr std::string_view kResourceManifestFolder = ".velko/manifests/resources";

struct ResourceManifest {
  std::string id;
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string kind;
  std::string resource_kind;
  std::string name;
  std::string rel_path;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> size;
  std::vector<std::string> tags;
  std::string updated_at;
  std::optional<std::string> storage_path;  // files only
  std::optional<std::string> description;
  std::optional<std::string> lifecycle;
  std::optional<std::string> doc_type;
  std::optional<std::string> classification;
  std::optional<std::string> doc_date;
  std::optional<std::string> doc_language;
  std::optional<std::string> metadata_json;  // JSON text, written as a string
  std::optional<std::string> archival_json;  // JSON text, written as a string
  std::optional<std::string> sensitivity;
  std::optional<std::int32_t> summary_version;
};

// ".velko/manifests/resources/" + id + ".json"
std::string resource_manifest_path(std::string_view resource_id);

// The manifest's text: pretty-printed, keys in byte order, the constant `ai` and `security`
// states, null for every absent value, no newline at the end.
std::string resource_manifest_text(const ResourceManifest& manifest);

// Writes the manifest at `path` (absolute), creating its folders. The file is replaced whole
// (temporary file, flush and rename), so a failed write or a crash leaves the old manifest.
// Throws CatalogError (Json, Io).
void write_resource_manifest(const std::filesystem::path& path, const ResourceManifest& manifest);

// A resource's manifest as its row now stands, and where it belongs.
struct StoredManifest {
  std::string workspace_id;   // the root whose folder holds it
  std::string manifest_path;  // relative to that folder
  ResourceManifest manifest;
};

// Reads the manifest of the resource's row: tags from tags_json (none when it is not a JSON array
// of strings), the stored-file path for a file. Every writer builds manifests this way only, so a
// written manifest is always what a refresh would write. Throws CatalogError Sqlite (no row: "Query
// returned no rows"; a NULL in a required column; a summary_version beyond 32 bits).
StoredManifest read_resource_manifest(sqlite::Connection& conn, std::string_view resource_id);

// Rewrites the resource's manifest from its row, in the folder of the root the row names now.
// Throws CatalogError (Sqlite from the read, Validation for an unsafe stored path, Io).
void refresh_resource_manifest(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                               std::string_view resource_id);

// What a batch of manifest rewrites does with a manifest that cannot be read or written.
enum class ManifestFailure { Throw, Skip };

// Rewrites the manifests of the resources from their rows, as one batch: each replaced whole, with
// one flush for them all (base::ReplaceBatch). With Throw, at the first failure the manifests
// before it are still written and the failure is thrown (CatalogError, as
// refresh_resource_manifest); with Skip, a failing manifest is passed over and the call throws
// only when the batch cannot be written out (CatalogError Io).
void refresh_resource_manifests(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                                const std::vector<std::string>& resource_ids,
                                ManifestFailure on_failure = ManifestFailure::Throw);

// Writes the manifests of resources a writer just created, from their rows, as
// refresh_resource_manifests with ManifestFailure::Throw does, except that a manifest whose name no
// file holds yet is created in place rather than renamed there (a crash can leave it partly
// written, as it can leave it missing; the recovery pass rewrites a manifest that differs from its
// row). Throws as refresh_resource_manifests.
void write_new_resource_manifests(sqlite::Connection& conn,
                                  const std::filesystem::path& profile_dir,
                                  const std::vector<std::string>& resource_ids);

// Rewrites the manifests of the resources from their rows, for a writer whose change stands
// whether or not they can be written (a summary, a cataloguing record, a restored file): a
// manifest that cannot be read or written is passed over, and the recovery pass of the next
// activation rewrites it. Never throws.
void refresh_resource_manifests_quietly(sqlite::Connection& conn,
                                        const std::filesystem::path& profile_dir,
                                        const std::vector<std::string>& resource_ids) noexcept;

// Rewrites the manifests of folders whose counters a writer just recounted (which stamps their
// `updated_at`), so they keep matching their rows. Ids without a row are skipped; a manifest that
// cannot be written is passed over (the writer's own manifests report their failures). Never
// throws.
void refresh_parent_manifests(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                              const std::vector<std::string>& folder_ids) noexcept;

}  // namespace tallow::mutations
