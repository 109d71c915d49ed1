#pragma once
// The legacy state file `state.json` of the generation before the index database: a JSON array of
// workspaces, each with its tree of nodes, and beside it a folder `workspaces` with the stored
// files. Read strictly: unknown keys are ignored, a repeated key, a wrong type or a missing
// required key makes the file invalid; null for an optional key means absent.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::legacy_import {

struct LegacyNode {
  std::string id;
  std::string name;
  std::string type;                 // "folder" and "file" have meaning; stored unchanged
  std::optional<std::string> icon;  // not used
  std::optional<std::string> resource_kind;
  std::optional<std::string> mime_type;
  std::optional<std::string> extension;
  std::optional<std::uint64_t> raw_size_bytes;
  std::optional<std::string> rel_path;
  std::optional<std::string> storage_path;  // relative to the workspace's folder
  std::optional<std::string> updated_at;
  std::optional<std::string> ai_state;
  std::optional<std::string> security_state;
  std::optional<std::string> sensitivity;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> sha256;
  std::optional<std::vector<LegacyNode>> children;

  bool operator==(const LegacyNode&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(LegacyNode);

struct LegacyWorkspace {
  std::string id;
  std::string name;
  std::string type;
  std::optional<std::string> icon;
  std::optional<std::string> description;
  std::optional<std::string> section;
  std::optional<bool> star;
  std::vector<LegacyNode> children;  // absent: none; null is refused

  bool operator==(const LegacyWorkspace&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(LegacyWorkspace);

// Parses the file's text. Throws json::DecodeError with the reader's description and position.
std::vector<LegacyWorkspace> parse_legacy_state(std::string_view text);

}  // namespace tallow::legacy_import
