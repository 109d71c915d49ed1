#pragma once
// Where a call was written, as std::source_location gives it. libstdc++ 12 offers that type only to
// compilers with __builtin_source_location (g++ 12, not clang 14), so under clang the same four
// facts come from the compiler's older builtins.
#include <version>

#if defined(__cpp_lib_source_location)
#include <source_location>

namespace tallow::base {
using SourceLocation = std::source_location;
}  // namespace tallow::base

#else
#include <cstdint>

namespace tallow::base {

class SourceLocation {
 public:
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), const char* function = __builtin_FUNCTION(),
      std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }

  constexpr SourceLocation() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace tallow::base
#endif
