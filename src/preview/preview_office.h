#pragma once
// Office documents previewed from the workspace's preview cache: the standard preview (the office
// tool's PNG screenshot, then its PDF, then its HTML, then a LibreOffice PDF), the high-fidelity
// preview (LibreOffice PDF, then the tool's PDF, then its screenshot) and the legacy preview
// (LibreOffice PDF only). Each reuses a fresh cache file, converts under the process-wide
// conversion lock, and tests the cache again once it holds the lock, so two requests for one
// document make one conversion.
#include <filesystem>
#include <optional>
#include <string>

#include "preview/preview_cache.h"

namespace tallow::preview {

// What the generators use besides the files: the office tool that can render (none: behave as if
// there were no tool) and where their notes go.
struct OfficePreviewEnv {
  std::optional<std::filesystem::path> view_tool;
  PreviewLog log;
};

// The tool of office::probe_ploverkit_view_support (decided once per process) and the standard
// error stream.
OfficePreviewEnv default_office_preview_env();

// Each answers the path text of the cache file it made or reused: "{id}.preview.png",
// "{id}.preview.pdf" or "{id}.preview.html" (standard), "{id}.preview.pdf" or "{id}.preview.png"
// (high fidelity), "{id}.legacy.preview.pdf" (legacy). Every writer stages its file under a
// temporary name, so a failed attempt leaves no partial cache file. Throws Error
// "创建预览缓存目录失败: {system text}" before anything else; without a fresh cache file to reuse,
// a document past docparse::check_package_bounds fails with its DocParseError TooLarge before
// any converter starts; then the standard preview throws the
// LibreOffice conversion's text when every attempt failed, the high-fidelity one
// "Office 高保真预览转换全部失败(COM + ploverkit view pdf + screenshot)", the legacy one the
// conversion's text.
std::string generate_office_preview(const ConversionSource& source, const OfficePreviewEnv& env);
std::string generate_office_preview_high_fidelity(const ConversionSource& source,
                                                  const OfficePreviewEnv& env);
std::string generate_legacy_office_preview(const ConversionSource& source,
                                           const OfficePreviewEnv& env);

// The same with default_office_preview_env().
std::string generate_office_preview(const ConversionSource& source);
std::string generate_office_preview_high_fidelity(const ConversionSource& source);
std::string generate_legacy_office_preview(const ConversionSource& source);

}  // namespace tallow::preview
