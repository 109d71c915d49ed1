#include "preview/preview_cache.h"

#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"

namespace tallow::preview {

namespace fs = std::filesystem;

fs::path preview_cache_dir(const fs::path& profile_dir, std::string_view workspace_id) {
  if (!data_root::is_safe_path_id(workspace_id))
    throw Error("unsafe id for a file path: " + std::string(workspace_id));
  return profile_dir / "workspaces" / std::string(workspace_id) / "_preview_cache";
}

fs::path ensure_preview_cache_dir(const fs::path& profile_dir, std::string_view workspace_id) {
  const fs::path dir = preview_cache_dir(profile_dir, workspace_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    throw Error("创建预览缓存目录失败: " + base::os_error_text(ec.value()));
  }
  return dir;
}

bool is_preview_cache_fresh(const fs::path& source, const fs::path& cached) {
  std::error_code ec;
  const auto cached_time = fs::last_write_time(cached, ec);
  if (ec) return false;
  const auto source_time = fs::last_write_time(source, ec);
  if (ec) return false;
  return source_time <= cached_time;
}

fs::path office_preview_pdf_path(const fs::path& cache_dir, std::string_view resource_id) {
  return cache_dir / (std::string(resource_id) + ".preview.pdf");
}

std::optional<std::string> lookup_pdf_thumbnail_cache(const fs::path& stored_pdf,
                                                      const fs::path& profile_dir,
                                                      std::string_view workspace_id,
                                                      std::string_view resource_id) {
  if (!data_root::is_safe_path_id(resource_id)) return std::nullopt;
  try {
    const fs::path thumb = preview_cache_dir(profile_dir, workspace_id) /
                           (std::string(resource_id) + ".pdf.thumb.png");
    if (is_preview_cache_fresh(stored_pdf, thumb)) return path_text(thumb);
  } catch (const Error&) {}
  return std::nullopt;
}

std::string path_text(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

}  // namespace tallow::preview
