// Any bytes as a JSON text: the reader either builds a tree or refuses with a SyntaxError, and a
// tree it builds is written back to a text that reads as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tallow::json::Value value;
  try {
    value = tallow::json::parse(text);
  } catch (const tallow::json::SyntaxError&) {
    return 0;
  }
  const std::string written = tallow::json::write(value);
  if (!(tallow::json::parse(written) == value)) std::abort();
  return 0;
}
