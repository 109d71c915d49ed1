#include "docparse/image.h"

namespace tallow::docparse {

// Not built yet: answers an error until the converter lands.
ParsedDocument parse_image(const std::filesystem::path&) {
  throw DocParseError(DocParseErrorKind::Io, "converter not available yet");
}

}  // namespace tallow::docparse
