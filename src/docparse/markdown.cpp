#include "docparse/markdown.h"

namespace tallow::docparse {

// Not built yet: answers an error until the converter lands.
ParsedDocument parse_markdown(const std::filesystem::path&) {
  throw DocParseError(DocParseErrorKind::Markdown, "converter not available yet");
}

}  // namespace tallow::docparse
