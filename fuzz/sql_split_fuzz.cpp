// Any text as a migration script: splitting it never fails, every statement is trimmed and not
// empty, and together the statements keep every visible ASCII byte of the script, in order (the
// keywords BEGIN and END may change case).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "migrations/mod.h"

namespace {
std::string visible_upper(std::string_view s) {
  std::string out;
  for (const char c : s) {
    if (c > 0x20 && c < 0x7F) out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view script(reinterpret_cast<const char*>(data), size);
  std::string joined;
  for (const std::string& stmt : tallow::migrations::split_sql_statements(script)) {
    if (stmt.empty() || tallow::base::trim(stmt) != stmt) std::abort();
    joined += stmt;
  }
  if (visible_upper(joined) != visible_upper(script)) std::abort();
  return 0;
}
