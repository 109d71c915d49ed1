#include "docparse/pdf.h"

namespace tallow::docparse {

// Not built yet: answers an error until the converter lands.
ParsedDocument parse_pdf(const std::filesystem::path&) {
  throw DocParseError(DocParseErrorKind::Pdf, "converter not available yet");
}

}  // namespace tallow::docparse
