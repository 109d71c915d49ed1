// Any bytes as a DOCX package, or as the XML of one slide: only the converters' own errors.
#include <cstddef>
#include <cstdint>
#include <string>

#include "docparse/docx.h"
#include "docparse/pptx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
#if TM_FUZZ_DOCX
  try {
    tallow::docparse::parse_docx_bytes(bytes);
  } catch (const tallow::docparse::DocParseError&) {}
#else
  try {
    tallow::docparse::pptx_slide_text(bytes);
  } catch (const tallow::Error&) {}
#endif
  return 0;
}
