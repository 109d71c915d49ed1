#pragma once
// The per-workspace preview cache folder (profile / "workspaces" / workspace id /
// "_preview_cache") and the freshness rule of its files: a cache file is fresh while the stored
// file it was made from is not newer than it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "office/com_conversion.h"

namespace tallow::preview {

// The process-wide conversion lock: one conversion at a time, whoever starts it.
using office::lock_office_conversion;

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

// The resource's "{resource id}.pdf.thumb.png" when it is fresh for the stored PDF, else none.
// Never creates one and never fails.
std::optional<std::string> lookup_pdf_thumbnail_cache(const std::filesystem::path& stored_pdf,
                                                      const std::filesystem::path& profile_dir,
                                                      std::string_view workspace_id,
                                                      std::string_view resource_id);

// A path as text, every unrepresentable character replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace tallow::preview
