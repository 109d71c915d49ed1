#pragma once
// The extension by which the metadata extractors are chosen.
#include <filesystem>
#include <string>

namespace tallow::file_metadata {

// The text after the last "." of the path's file name, lower-cased with the full Unicode mapping;
// empty when the name has no ".", starts with its only "." (".bashrc") or is "..".
std::string stored_file_extension(const std::filesystem::path& path);

}  // namespace tallow::file_metadata
