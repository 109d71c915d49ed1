#include "docparse/docx.h"

namespace tallow::docparse {

// Not built yet: answers an error until the converter lands.
ParsedDocument parse_docx(const std::filesystem::path&) {
  throw DocParseError(DocParseErrorKind::Docx, "converter not available yet");
}

}  // namespace tallow::docparse
