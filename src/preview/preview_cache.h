#pragma once
// The per-workspace preview cache folder (profile / "workspaces" / workspace id /
// "_preview_cache") and the freshness rule of its files: a cache file is fresh while the stored
// file it was made from is not newer than it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "office/com_conversion.h"

namespace tallow::preview {

// The process-wide conversion lock: one conversion at a time, whoever starts it.
using office::lock_office_conversion;

// What every preview generator starts from: the stored file and where its cache files go.
struct ConversionSource {
  std::filesystem::path stored_file;
  std::filesystem::path profile_dir;
  std::string workspace_id;
  std::string resource_id;
};

// Where the generators' notes go: cache hits at Debug, finished conversions at Info, a fall-back
// from one method to the next at Warn.
enum class LogLevel { Debug, Info, Warn };
using PreviewLog = std::function<void(LogLevel, std::string_view message)>;
// Writes Info and Warn notes to the standard error stream under `target`; Debug notes are dropped.
PreviewLog stderr_preview_log(std::string_view target);

// The folder's path; touches no file. Throws Error for a workspace id that is not one safe path
// component.
std::filesystem::path preview_cache_dir(const std::filesystem::path& profile_dir,
                                        std::string_view workspace_id);

// Creates the folder with its missing parents and answers it. Throws Error
// "创建预览缓存目录失败: {system text}".
std::filesystem::path ensure_preview_cache_dir(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id);

// Both files exist and the source's last-write time is not later than the cache file's. Never
// fails: any error reading either gives false.
bool is_preview_cache_fresh(const std::filesystem::path& source,
                            const std::filesystem::path& cached);

// The cache file "{resource id}.preview.pdf" in `cache_dir`.
std::filesystem::path office_preview_pdf_path(const std::filesystem::path& cache_dir,
                                              std::string_view resource_id);

// The cache file "{resource id}{suffix}" in `cache_dir`. Throws Error for a resource id that is
// not one safe path component.
std::filesystem::path preview_cache_file(const std::filesystem::path& cache_dir,
                                         std::string_view resource_id, std::string_view suffix);

// The resource's "{resource id}.pdf.thumb.png" in its workspace's cache folder; creates nothing.
// Throws Error for an unsafe workspace or resource id.
std::filesystem::path pdf_thumbnail_cache_path(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id,
                                               std::string_view resource_id);

// A cache file written under a temporary name beside it ("." + its name + "." + random hex +
// ".tmp", so it never carries a cache suffix) and renamed into place only by commit(); otherwise
// the temporary file is removed. A failed or killed writer never leaves a partial cache file.
class StagedCacheFile {
 public:
  explicit StagedCacheFile(std::filesystem::path target);
  StagedCacheFile(const StagedCacheFile&) = delete;
  StagedCacheFile& operator=(const StagedCacheFile&) = delete;
  ~StagedCacheFile();

  const std::filesystem::path& temp_path() const noexcept { return temp_; }
  // Renames the temporary file onto the target. Throws base::OsError.
  void commit();

 private:
  std::filesystem::path target_, temp_;
  bool committed_ = false;
};

// The resource's "{resource id}.pdf.thumb.png" when it is fresh for the stored PDF, else none.
// Never creates one and never fails.
std::optional<std::string> lookup_pdf_thumbnail_cache(const std::filesystem::path& stored_pdf,
                                                      const std::filesystem::path& profile_dir,
                                                      std::string_view workspace_id,
                                                      std::string_view resource_id);

// A path as text, every unrepresentable character replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tallow::preview
