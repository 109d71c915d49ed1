#include "base/file_scope.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_out_of_scope(const std::string& path) {
  throw Error("路径不在允许的范围内: " + path);
}

fs::path resolved_or_normal(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool in_scope(const FileScope& scope, const fs::path& resolved) {
  for (const fs::path* root : {&scope.data_root, &scope.temp_dir}) {
    if (!root->empty() && within(resolved, resolved_or_normal(*root))) return true;
  }
  if (!scope.home) return false;
  const fs::path home = resolved_or_normal(*scope.home);
  if (!within(resolved, home)) return false;
  const fs::path below = resolved.lexically_relative(home);
  // The home's hidden folders hold keys and settings (.ssh, .gnupg, .config).
  return below.empty() || below.begin()->native().empty() || below.begin()->native()[0] != '.';
}

}  // namespace

FileScope current_file_scope(const fs::path& data_root) {
  FileScope scope{data_root, temp_directory(), std::nullopt};
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    scope.home = fs::path(home);
  } else if (const passwd* entry = ::getpwuid(::getuid());
             entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    scope.home = fs::path(entry->pw_dir);
  }
  return scope;
}

fs::path confine_to_file_scope(const FileScope& scope, const std::string& given) {
  if (given.empty() || given.front() != '/') throw_out_of_scope(given);
  const fs::path normal = fs::path(given).lexically_normal();
  for (const fs::path& part : normal) {
    if (part == "..") throw_out_of_scope(given);
  }
  fs::path resolved = resolved_or_normal(normal);
  if (!in_scope(scope, resolved)) throw_out_of_scope(given);
  return resolved;
}

}  // namespace tallow::base
