// Any text as an HTML page: the bounds, the parse and the walk never fail, crash or hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "docparse/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tallow::docparse::parse_html_text(text, size, "fuzz");
  return 0;
}
