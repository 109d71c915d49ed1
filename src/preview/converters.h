#pragma once
// The conversions a preview may need: Office documents to PDF, PNG or HTML, legacy documents to
// PDF, TIFF images to PNG. Each takes the stored file, the profile folder, the workspace id and
// the resource id, and answers the path text of the file made in the preview cache folder, or
// throws Error with the reason (which the preview builder only logs).
//
// None of the converters exists yet on this platform: each answers the failure the preview would
// meet without an office tool, Office automation or a TIFF decoder, so a preview that needs one
// reports no preview file (Office and legacy documents: "none"; TIFF images: "image" without a
// path, never the TIFF itself).
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::preview {

struct ConversionSource {
  std::filesystem::path stored_file;
  std::filesystem::path profile_dir;
  std::string workspace_id;
  std::string resource_id;
};

std::string generate_office_preview(const ConversionSource& source);
std::string generate_office_preview_high_fidelity(const ConversionSource& source);
std::string generate_legacy_office_preview(const ConversionSource& source);
std::string generate_tiff_preview_png(const ConversionSource& source);

}  // namespace tallow::preview
