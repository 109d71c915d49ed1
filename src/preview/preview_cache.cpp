/*
 * Names, checks and writes the files of a workspace's preview cache. Paths are built from the
 * workspace and resource ids, and freshness is judged from last-write times alone, with no index
 * beside the files. A writer creates a StagedCacheFile, fills the file at temp_path() and calls
 * commit(); without the commit the destructor discards the work.
 */
#include "preview/preview_cache.h"

#include <array>
#include <cerrno>
#include <system_error>

#include <cstdio>

#include "base/error.h"
#include "base/fs.h"
#include "base/hash.h"
#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"

namespace tallow::preview {

namespace fs = std::filesystem;

fs::path preview_cache_dir(const fs::path& profile_dir, std::string_view workspace_id) {
  // Tested before the id is joined, so a refused id does not become part of a path.
  if (!data_root::is_safe_path_id(workspace_id))
    throw Error("unsafe id for a file path: " + std::string(workspace_id));
  return profile_dir / "workspaces" / std::string(workspace_id) / "_preview_cache";
}

fs::path ensure_preview_cache_dir(const fs::path& profile_dir, std::string_view workspace_id) {
  const fs::path dir = preview_cache_dir(profile_dir, workspace_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir)) {
    // The creation gave no error, yet the path is not a directory; a code is set so the message
    // has a reason.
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
  // Equal times count as fresh: a source at 100 suits a cache file at 100 or 105, while a source
  // at 101 makes the one at 100 stale.
  return source_time <= cached_time;
}

fs::path office_preview_pdf_path(const fs::path& cache_dir, std::string_view resource_id) {
  return cache_dir / (std::string(resource_id) + ".preview.pdf");
}

fs::path preview_cache_file(const fs::path& cache_dir, std::string_view resource_id,
                            std::string_view suffix) {
  if (!data_root::is_safe_path_id(resource_id))
    throw Error("unsafe id for a file path: " + std::string(resource_id));
  return cache_dir / (std::string(resource_id) + std::string(suffix));
}

fs::path pdf_thumbnail_cache_path(const fs::path& profile_dir, std::string_view workspace_id,
                                  std::string_view resource_id) {
  return preview_cache_file(preview_cache_dir(profile_dir, workspace_id), resource_id,
                            ".pdf.thumb.png");
}

PreviewLog stderr_preview_log(std::string_view target) {
  // The target is copied into the closure, since the view passed in may end before the log does.
  return [target = std::string(target)](LogLevel level, std::string_view message) {
    if (level == LogLevel::Debug) return;
    base::write_stderr_line((level == LogLevel::Warn ? "[WARN " : "[INFO ") + target + "] " +
                            std::string(message) + "\n");
  };
}

StagedCacheFile::StagedCacheFile(fs::path target) : target_(std::move(target)) {
  std::array<std::uint8_t, 6> random{};
  base::fill_random(random);
  // Staying in the target's folder keeps the rename within one directory. Six random bytes give 12
  // hex digits, which keep writers of the same target apart.
  temp_ = target_.parent_path() /
          ("." + target_.filename().string() + "." + base::to_hex(random) + ".tmp");
}

StagedCacheFile::~StagedCacheFile() {
  if (!committed_) base::remove_quietly(temp_);
}

void StagedCacheFile::commit() {
  // The rename replaces an existing target in one step. On failure committed_ stays false, so the
  // destructor still removes the temporary file.
  if (::rename(temp_.c_str(), target_.c_str()) != 0) throw base::OsError(errno);
  committed_ = true;
}

std::optional<std::string> lookup_pdf_thumbnail_cache(const fs::path& stored_pdf,
                                                      const fs::path& profile_dir,
                                                      std::string_view workspace_id,
                                                      std::string_view resource_id) {
  try {
    const fs::path thumb = pdf_thumbnail_cache_path(profile_dir, workspace_id, resource_id);
    if (is_preview_cache_fresh(stored_pdf, thumb)) return path_text(thumb);
  } catch (const Error&) {}
  return std::nullopt;
}

std::string path_text(const fs::path& path) { return base::to_utf8_lossy(path.native()); }

}  // namespace tallow::preview
