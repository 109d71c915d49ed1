#pragma once
// The image part of a file's metadata: seven EXIF facts of a JPEG or TIFF photograph (when it was
// taken, the camera, the GPS position, the pixel size, ISO, aperture and exposure time), read by
// our own bounded IFD reader.
#include <filesystem>
#include <optional>

#include "json/value.h"

namespace tallow::file_metadata {

// The object with the keys "takenAt", "camera", "gps", "resolution", "iso", "aperture" and
// "exposure", each present only when its tags are; none when the file cannot be read, holds no
// EXIF data, is damaged so that an IFD points outside it, or yields none of the keys. Only the
// primary image is consulted (IFD0 and the Exif and GPS IFDs it points to). Never fails.
std::optional<json::Object> extract_exif_metadata(const std::filesystem::path& path);

}  // namespace tallow::file_metadata
