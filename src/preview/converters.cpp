/*
 * Answers each conversion request by throwing Error with its reason, so no path text is returned
 * and a caller has to catch.
 */
#include "preview/converters.h"

#include <cerrno>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::preview {

namespace {

// What Office automation answers where PowerShell cannot be started.
[[noreturn]] void no_office_automation() {
  // ENOENT supplies the system's text for a missing file, the ending a failed program launch would
  // give.
  throw Error("启动 PowerShell 失败: " + base::os_error_text(ENOENT));
}

}  // namespace

std::string generate_office_preview(const ConversionSource&) { no_office_automation(); }

std::string generate_office_preview_high_fidelity(const ConversionSource&) {
  throw Error("Office 高保真预览转换全部失败(COM + ploverkit view pdf + screenshot)");
}

std::string generate_legacy_office_preview(const ConversionSource&) { no_office_automation(); }

std::string generate_tiff_preview_png(const ConversionSource&) {
  throw Error("TIFF 解码失败: 不支持; YCbCr 兜底失败: 不支持");
}

}  // namespace tallow::preview
