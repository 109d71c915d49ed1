#include "docparse/pptx.h"

namespace tallow::docparse {

// Not built yet: answers an error until the converter lands.
ParsedDocument parse_pptx(const std::filesystem::path&) {
  throw DocParseError(DocParseErrorKind::Pptx, "converter not available yet");
}

}  // namespace tallow::docparse
