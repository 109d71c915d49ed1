/*
 * Turns a path's last name component into the key the extractors are chosen by: "Report.Final.PDF"
 * gives "pdf", while "name." gives an empty string.
 */
#include "file_metadata/file_extension.h"

#include "base/unicode.h"

namespace tallow::file_metadata {

std::string stored_file_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name == "..") return std::string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  return base::to_lower(base::to_utf8_lossy(std::string_view(name).substr(dot + 1)));
}

}  // namespace tallow::file_metadata
