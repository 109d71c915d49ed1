// Any UTF-8 text as Markdown: the walk never fails, crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "docparse/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!tallow::base::is_valid_utf8(text)) return 0;  // the converter refuses it before parsing
  tallow::docparse::parse_markdown_text(text);
  return 0;
}
