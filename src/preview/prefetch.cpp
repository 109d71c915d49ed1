/*
 * Picks the Office and PDF files of a folder by name and prepares a preview for each, in list
 * order. The worker does not filter again: whatever in its list is not named .pdf goes to the
 * high-fidelity Office generator. A file that is missing or fails is skipped, and the loop goes on
 * with the next one.
 */
#include "preview/prefetch.h"

#include <system_error>

#include "base/error.h"
#include "base/unicode.h"
#include "mutations/blob_files.h"
#include "preview/preview_office.h"
#include "preview/preview_pdf.h"
#include "preview/preview_requests.h"

namespace tallow::preview {

namespace fs = std::filesystem;

std::vector<FolderPreviewCandidate> prefetch_candidates(std::vector<FolderPreviewCandidate> files) {
  static constexpr std::string_view kExtensions[] = {".docx", ".xlsx", ".pptx", ".doc",
                                                     ".xls",  ".ppt",  ".pdf"};
  std::vector<FolderPreviewCandidate> kept;
  for (FolderPreviewCandidate& f : files) {
    if (f.is_data_table) continue;
    // The suffix test runs on a lower-case copy, so Report.DOCX is kept, and the copy stays
    // readable after f is moved from.
    const std::string lower = base::to_lower(f.name);
    for (std::string_view e : kExtensions) {
      if (lower.ends_with(e)) {
        kept.push_back(std::move(f));
        break;
      }
    }
  }
  return kept;
}

void prefetch_folder_previews_worker(const std::vector<FolderPreviewCandidate>& files,
                                     const fs::path& profile_dir,
                                     const std::string& workspace_id) noexcept {
  // This log drops Debug notes, so of the lines written here only the Info ones, for leaving early
  // and for finishing, reach stderr.
  const PreviewLog log = stderr_preview_log("tallowmere_explorer_lib::commands::resources_preview");
  for (const FolderPreviewCandidate& f : files) {
    if (preview_request_active()) {
      log(LogLevel::Info, "prefetch_folder_previews: 用户点击取消,退出预生成队列");
      break;
    }
    try {
      const fs::path stored =
          mutations::resolve_resource_blob_file(profile_dir, workspace_id, f.id, f.name);
      std::error_code ec;
      if (!fs::exists(stored, ec)) {
        log(LogLevel::Debug, "prefetch 跳过(文件不存在): " + f.name);
        continue;
      }
      const ConversionSource source{stored, profile_dir, workspace_id, f.id};
      if (base::to_lower(f.name).ends_with(".pdf")) {
        try {
          log(LogLevel::Debug, "prefetch PDF 缩略图: " + generate_pdf_thumbnail(source));
        } catch (const Error& e) {
          log(LogLevel::Debug, "prefetch PDF 缩略图失败(不影响): " + f.name + " — " + e.what());
        }
      } else {
        try {
          log(LogLevel::Debug,
              "prefetch Office HQ 预览: " + generate_office_preview_high_fidelity(source));
        } catch (const Error& e) {
          log(LogLevel::Debug, "prefetch Office HQ 预览失败(不影响): " + f.name + " — " + e.what());
        }
      }
    } catch (const std::exception& e) {
      // Reached when the path cannot be resolved and for exceptions that are not Error. The worker
      // is noexcept, so one that escaped would end the process.
      log(LogLevel::Debug, "prefetch 跳过: " + f.name + " — " + e.what());
    }
  }
  log(LogLevel::Info, "prefetch_folder_previews: 完成");
}

}  // namespace tallow::preview
