#pragma once
// The manifest of a resource: a JSON file in its root's folder (".velko/manifests/resources/" +
// id + ".json") that mirrors the resource's row in snake_case keys.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallow::mutations {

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

// Writes the manifest at `path` (absolute), creating its folders: pretty-printed, keys in byte
// order, the constant `ai` and `security` states. Throws CatalogError (Io).
void write_resource_manifest(const std::filesystem::path& path, const ResourceManifest& manifest);

}  // namespace tallow::mutations
