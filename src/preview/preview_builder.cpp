/*
 * Turns a resource's record into the reply that tells the interface which kind of preview to show
 * and which file to load. A start kind comes from the record and picks the branch that sets the
 * path: the stored file itself or a converter's result. The final kind is then settled from that
 * path, the resource kind or the extension. Converter failures are logged and become a missing
 * path, except the size refusal, which travels on to the caller.
 */
#include "preview/preview_builder.h"

#include <system_error>

#include "base/error.h"
#include "base/unicode.h"
#include "docparse/document.h"
#include "mutations/blob_files.h"
#include "preview/preview_cache.h"
#include "preview/preview_image.h"
#include "preview/preview_office.h"
#include "preview/preview_tiff.h"

namespace tallow::preview {

TALLOW_JSON_DEFINE_RECORD(
    ResourcePreview, "ResourcePreview", field("resourceId", &ResourcePreview::resource_id),
    field("mimeType", &ResourcePreview::mime_type),
    field("previewKind", &ResourcePreview::preview_kind),
    optional("previewPath", &ResourcePreview::preview_path).skip_if_none(),
    optional("thumbnailPath", &ResourcePreview::thumbnail_path).skip_if_none())

namespace {

namespace fs = std::filesystem;

// The size test comes first because the subtraction is unsigned: with a suffix longer than the
// text it would wrap and substr would throw.
bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : base::to_lower(name.substr(dot + 1));
}

// The stored file when one exists there (repaired first when it kept an outdated name).
std::optional<fs::path> existing_stored_file(const ResourcePreviewInfo& info,
                                             std::string_view workspace_id,
                                             const fs::path& profile_dir) {
  try {
    fs::path path =
        mutations::resolve_resource_blob_file(profile_dir, workspace_id, info.id, info.name);
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  } catch (const Error&) {}
  return std::nullopt;
}

const PreviewLog& builder_log() {
  static const PreviewLog log = stderr_preview_log("tallowmere_explorer_lib::queries_preview");
  return log;
}

// The converter's file, or none when it fails (the reason goes to the log after `note`). A
// document past the conversion bounds is refused with its reason instead: no converter ran.
using Converter = std::string (*)(const ConversionSource&);
std::optional<std::string> converted(Converter convert, const ConversionSource& source,
                                     std::string_view note) {
  try {
    return convert(source);
  } catch (const docparse::DocParseError& e) {
    // Rethrown from inside a handler, so the Error handler below is not considered and the refusal
    // reaches the caller instead of turning into none.
    if (e.kind() == docparse::DocParseErrorKind::TooLarge) throw;
    builder_log()(LogLevel::Warn, std::string(note) + e.what());
    return std::nullopt;
  } catch (const Error& e) {
    builder_log()(LogLevel::Warn, std::string(note) + e.what());
    return std::nullopt;
  }
}

constexpr std::string_view kOfficeFailed = "Office→PDF 预览转换失败: ";

// High fidelity goes to its generator without a look at the cache here. Standard fidelity first
// reuses a .preview.pdf no older than the stored file and converts only without one. Both
// conversions run outside the try, so its handler cannot swallow a size refusal.
std::optional<std::string> office_preview(const ConversionSource& source, Fidelity fidelity) {
  if (fidelity == Fidelity::High)
    return converted(&generate_office_preview_high_fidelity, source, kOfficeFailed);
  try {
    const fs::path dir = ensure_preview_cache_dir(source.profile_dir, source.workspace_id);
    const fs::path pdf = office_preview_pdf_path(dir, source.resource_id);
    if (is_preview_cache_fresh(source.stored_file, pdf)) {
      builder_log()(LogLevel::Debug, "Office 网格模式复用 .preview.pdf: " + path_text(pdf));
      return path_text(pdf);
    }
  } catch (const Error&) {
    // No cache folder: the generator is tried all the same.
  }
  return converted(&generate_office_preview, source, kOfficeFailed);
}

// A preview kind in the record wins. Otherwise only the four listed resource kinds carry over, so
// a resource kind of office without a preview kind starts as none.
std::string start_kind(const ResourcePreviewInfo& info) {
  if (info.preview_kind) return std::string(preview_kind_text(*info.preview_kind));
  const std::string& k = info.resource_kind;
  return k == "pdf" || k == "image" || k == "audio" || k == "video" ? k : "none";
}

}  // namespace

ResourcePreview build_resource_preview(const ResourcePreviewInfo& info,
                                       std::string_view workspace_id, const fs::path& profile_dir,
                                       Fidelity fidelity) {
  ResourcePreview reply;
  reply.resource_id = info.id;
  // Leaves before any file is resolved. A missing MIME type becomes an empty string here, not the
  // octet-stream default used for files.
  if (info.is_data_table) {
    reply.mime_type = info.mime_type.value_or("");
    reply.preview_kind = "none";
    return reply;
  }
  reply.mime_type = info.mime_type.value_or("application/octet-stream");
  const std::string kind = start_kind(info);
  const std::string extension = extension_of(info.name);
  const std::optional<fs::path> stored = existing_stored_file(info, workspace_id, profile_dir);
  // With nothing stored the path here is empty, so each branch tests stored before it passes
  // source on.
  const ConversionSource source{stored.value_or(fs::path()), profile_dir, std::string(workspace_id),
                                info.id};

  std::optional<std::string> path;
  if (kind == "office-legacy") {
    if (stored)
      path = converted(&generate_legacy_office_preview, source, "旧格式 Office→PDF 预览转换失败: ");
  } else if (kind == "image") {
    // Without a converted PNG the path stays empty while the kind remains image. The thumbnail
    // below is still tried from the stored TIFF.
    if (extension == "tif" || extension == "tiff") {
      if (stored)
        path = converted(&generate_tiff_preview_png, source,
                         "TIFF→PNG 转换失败,不返回原始 TIFF 预览路径: ");
    } else if (stored) {
      path = path_text(*stored);
    }
    // The grid's cards ask at standard fidelity and draw the thumbnail; the preview tab shows
    // the picture itself and only takes a thumbnail that is already there.
    if (stored) {
      reply.thumbnail_path = image_thumbnail(
          source,
          fidelity == Fidelity::Standard ? ThumbnailMaking::Make : ThumbnailMaking::LookUpOnly,
          builder_log());
    }
  } else if (kind == "office") {
    if (stored) path = office_preview(source, fidelity);
  } else if (kind == "code" || kind == "text" || kind == "xmljson" || kind == "compress") {
    const std::string lower = base::to_lower(info.name);
    if (stored && (ends_with(lower, ".html") || ends_with(lower, ".htm")))
      path = path_text(*stored);
  } else if (kind == "pdf" || kind == "media" || kind == "audio" || kind == "video") {
    if (stored) path = path_text(*stored);
  }

  // Kinds not handled below pass through unchanged, so a pdf whose stored file is missing is still
  // reported as pdf, only without a path.
  std::string final_kind = kind;
  if (kind == "office") {
    // The suffix of the path tells what was made: r1.preview.pdf gives pdf, r1.preview.html gives
    // office-html, and another name counts as an image.
    if (!path)
      final_kind = "none";
    else if (ends_with(*path, ".preview.pdf"))
      final_kind = "pdf";
    else if (ends_with(*path, ".preview.html"))
      final_kind = "office-html";
    else
      final_kind = "image";
  } else if (kind == "office-legacy") {
    final_kind = path ? "pdf" : "none";
  } else if (kind == "media") {
    // An audio or video resource kind decides first; else the extension does, with video as the
    // default: talk.MP3 becomes audio, clip.mov becomes video.
    if (info.resource_kind == "audio" || info.resource_kind == "video") {
      final_kind = info.resource_kind;
    } else {
      static constexpr std::string_view kAudio[] = {"mp3", "wav", "m4a",  "aac",
                                                    "ogg", "wma", "flac", "opus"};
      final_kind = "video";
      for (std::string_view a : kAudio) {
        if (extension == a) final_kind = "audio";
      }
    }
  }
  // Office and legacy documents shown as PDF count too: their background thumbnail is looked up
  // here, so a later request neither misses it nor starts it again.
  if (final_kind == "pdf" && stored)
    reply.thumbnail_path = lookup_pdf_thumbnail_cache(*stored, profile_dir, workspace_id, info.id);
  reply.preview_kind = std::move(final_kind);
  reply.preview_path = std::move(path);
  return reply;
}

}  // namespace tallow::preview
