#pragma once
// Previews of a folder's Office and PDF files prepared ahead of the user, one file after another,
// abandoned as soon as a preview request is in progress.
#include <filesystem>
#include <string>
#include <vector>

#include "preview/preview_target.h"

namespace tallow::preview {

// The candidates a prefetch works through, in order: not data tables, and named "….docx",
// "….xlsx", "….pptx", "….doc", "….xls", "….ppt" or "….pdf" (any case).
std::vector<FolderPreviewCandidate> prefetch_candidates(std::vector<FolderPreviewCandidate> files);

// For each file whose stored file exists: the thumbnail of a PDF, else the high-fidelity Office
// preview. Stops before the next file while a preview request is in progress. Every outcome is
// only logged. Never fails.
void prefetch_folder_previews_worker(const std::vector<FolderPreviewCandidate>& files,
                                     const std::filesystem::path& profile_dir,
                                     const std::string& workspace_id) noexcept;

}  // namespace tallow::preview
