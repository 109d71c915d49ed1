#include "data_root/workspace_layout.h"

#include "base/error.h"
#include "base/file_names.h"
#include "base/unicode.h"

namespace tallow::data_root {

void sanitize_path_token(std::string_view input, std::string& out) {
  for (std::size_t pos = 0; pos < input.size();) {
    const base::Utf8Step step = base::decode_utf8(input, pos);
    const char32_t c = step.code_point;
    const bool keep = step.valid && ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
                                     (c >= U'0' && c <= U'9') || c == U'-' || c == U'_');
    out.push_back(keep ? static_cast<char>(c) : '_');
    pos += step.length;
  }
}

std::filesystem::path build_resource_blob_path(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id,
                                               std::string_view resource_id,
                                               std::string_view file_name) {
  if (workspace_id.empty() || resource_id.empty()) throw Error("empty id in a stored file path");
  std::string workspace_token;
  workspace_token.reserve(workspace_id.size());
  sanitize_path_token(workspace_id, workspace_token);

  std::string relative = ".velko/blobs/";
  sanitize_path_token(resource_id, relative);
  relative.push_back('/');
  base::push_sanitized_file_name(file_name, relative);
  return profile_dir / "workspaces" / workspace_token / relative;
}

bool is_safe_path_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  for (char c : id) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

}  // namespace tallow::data_root
