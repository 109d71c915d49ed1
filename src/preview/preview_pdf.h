#pragma once
// PDF thumbnails in the workspace's preview cache ("{resource id}.pdf.thumb.png"): made by the
// office tool's screenshot, else by rendering page 1 with pdftoppm, or stored as the interface
// sends them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/preview_office.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::preview {

inline constexpr std::size_t kThumbnailUploadLimit = 2'097'152;

// The thumbnail's path text, reused while fresh. The renderer (pdftoppm) runs first, outside the
// conversion lock, from the stored file when its name ends ".pdf" (any case), else from the
// resource's fresh ".preview.pdf" or ".legacy.preview.pdf", for at most 30 s; when it fails the
// office tool's screenshot of the stored file is tried under the lock, and the renderer's error
// stands when that fails too.
// Throws Error "创建预览缓存目录失败: {system text}", "Shell 缩略图提取失败: 没有可用的 PDF 预览",
// "PowerShell 启动失败: {system text}" (the renderer cannot start) or "Shell 缩略图提取失败:
// {renderer's standard error}".
std::string generate_pdf_thumbnail(const ConversionSource& source, const OfficePreviewEnv& env);
// The same with the default environment and the "preview_pdf" log.
std::string generate_pdf_thumbnail(const ConversionSource& source);

// Finds the stored file and, when it exists, makes its thumbnail; the outcome is only logged.
// Never fails.
void generate_pdf_thumbnail_in_background(const std::filesystem::path& profile_dir,
                                          const std::string& workspace_id,
                                          const std::string& resource_id,
                                          const std::string& name) noexcept;

// Stores the interface's PNG as the PDF resource's thumbnail and answers its path text. Checks,
// in this order: "persist_pdf_thumbnail_cache: empty png bytes", "persist_pdf_thumbnail_cache:
// thumbnail too large: {n} bytes > 2097152 bytes limit", "persist_pdf_thumbnail_cache: only PNG
// bytes are accepted", then the active profile's text, then (under the lock) "db lock poisoned: {}", "resource not found:
// workspace={ws}, id={id}", "persist_pdf_thumbnail_cache: only file kind supported, got {kind}",
// "persist_pdf_thumbnail_cache: only pdf files supported, got {name}", "blob file missing on
// disk: {path}"; then "mkdir preview cache {dir} failed: {system text}" and "write pdf thumbnail
// {path} failed: {system text}". Nothing is written unless every check passed.
std::string persist_pdf_thumbnail_cache(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::vector<std::uint8_t>& png_bytes);

}  // namespace tallow::preview
