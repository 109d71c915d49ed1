/*
 * Builds the paths of workspace folders and stored files from ids and names, and judges ids and
 * relative paths that are to be used unchanged. The builders pass each id through token_of and
 * extend one another, from the root's folder down to a single file. The two is_safe functions
 * stand apart: they only answer, and no builder here calls them. All of it is text work without
 * file access.
 */
#include "data_root/workspace_layout.h"

#include "base/error.h"
#include "base/file_names.h"
#include "base/unicode.h"

namespace tallow::data_root {

namespace {

std::string token_of(std::string_view id) {
  if (id.empty()) throw Error("empty id in a stored file path");
  std::string token;
  token.reserve(id.size());
  sanitize_path_token(id, token);
  return token;
}

bool is_control(char c) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass for a control character
  // without this cast.
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

}  // namespace

void sanitize_path_token(std::string_view input, std::string& out) {
  for (std::size_t pos = 0; pos < input.size();) {
    const base::Utf8Step step = base::decode_utf8(input, pos);
    const char32_t c = step.code_point;
    const bool keep = step.valid && ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                                     (c >= U'0' && c <= U'9') || c == U'-' || c == U'_');
    // One character gives one '_', however many bytes it has: "a/é" becomes "a__" and ".." becomes
    // "__". The mapping cannot be undone, since "a.b" and "a/b" both give "a_b".
    out.push_back(keep ? static_cast<char>(c) : '_');
    pos += step.length;
  }
}

std::filesystem::path build_workspace_dir(const std::filesystem::path& profile_dir,
                                          std::string_view root_id) {
  return profile_dir / "workspaces" / token_of(root_id);
}

std::string resource_blob_relative_path(std::string_view resource_id, std::string_view file_name) {
  // For the id "r 1" the result is ".velko/blobs/r_1/" followed by the sanitized file name.
  std::string relative(kStoredFilesFolder);
  relative.push_back('/');
  relative += token_of(resource_id);
  relative.push_back('/');
  base::push_sanitized_file_name(file_name, relative);
  return relative;
}

std::filesystem::path build_resource_blob_path(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id,
                                               std::string_view resource_id,
                                               std::string_view file_name) {
  const std::filesystem::path root = build_workspace_dir(profile_dir, workspace_id);
  // The right side must not begin with '/', because operator/ would then drop the root.
  return root / resource_blob_relative_path(resource_id, file_name);
}

std::filesystem::path build_resource_blob_dir(const std::filesystem::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id) {
  const std::filesystem::path root = build_workspace_dir(profile_dir, workspace_id);
  return root / kStoredFilesFolder / token_of(resource_id);
}

bool is_safe_path_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    if (c == '/' || c == '\\' || c == ':' || is_control(c)) return false;
  }
  return true;
}

bool is_safe_relative_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    // Without a further slash the length is huge and substr stops at the end. "a/" leaves an empty
    // last segment and is refused, as is "a//b".
    const std::string_view segment = relative.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (char c : segment) {
      if (c == '\\' || is_control(c)) return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace tallow::data_root
