/*
 * Answers MIME type lookups from a hash map that is built from /etc/mime.types, with lower-cased
 * extensions as keys.
 */
#include "base/mime_types.h"

#include <fstream>
#include <sstream>
#include <string>
#include <unordered_map>

#include "base/unicode.h"

namespace tallow::base {

namespace {

std::unordered_map<std::string, std::string> read_table() {
  std::unordered_map<std::string, std::string> table;
  std::ifstream in("/etc/mime.types");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    // For "text/html html htm" the loop below maps both extensions to text/html; try_emplace keeps
    // the type of an earlier line.
    if (!(words >> type) || type.find('/') == std::string::npos) continue;
    while (words >> extension) table.try_emplace(ascii_lower(extension), type);
  }
  return table;
}

}  // namespace

std::optional<std::string> mime_type_for_extension(std::string_view extension) noexcept {
  try {
    // Concurrent first callers wait for one initialization. A file that cannot be opened leaves an
    // empty table for good.
    static const std::unordered_map<std::string, std::string> table = read_table();
    if (extension.empty()) return std::nullopt;
    const auto it = table.find(ascii_lower(extension));
    if (it == table.end()) return std::nullopt;
    return it->second;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tallow::base
