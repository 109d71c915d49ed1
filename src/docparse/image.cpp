/*
 * Describes an image without opening its content: the type comes from the extension, the size from
 * the file system, and the sections and plain text are left unfilled.
 */
#include "docparse/image.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "docparse/text.h"

namespace tallow::docparse {
namespace {

struct ImageType {
  const char* mime;
  const char* format;
};

// Matching is case-sensitive, so the extension must arrive in lower case. A file with no extension
// matches none of the cases and gets "unknown", not an error.
ImageType image_type_of(const std::optional<std::string>& extension) {
  if (extension == "png") return {"image/png", "png"};
  if (extension == "jpg" || extension == "jpeg") return {"image/jpeg", "jpeg"};
  if (extension == "tif" || extension == "tiff") return {"image/tiff", "tiff"};
  return {"application/octet-stream", "unknown"};
}

}  // namespace

ParsedDocument parse_image(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw DocParseError::io(errno);
  const ImageType type = image_type_of(lower_extension(path));
  ParsedDocument doc;
  doc.mime = type.mime;
  doc.kind = DocumentKind::Image;
  doc.title = path_stem_text(path);
  doc.metadata["requires_ocr"] = "true";
  doc.metadata["image_format"] = type.format;
  doc.metadata["byte_size"] = std::to_string(info.st_size);
  return doc;
}

}  // namespace tallow::docparse
