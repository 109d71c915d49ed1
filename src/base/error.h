#pragma once
// The error every command body throws: it carries the exact text the caller is shown.
#include <stdexcept>
#include <string>

namespace tallow {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text) : std::runtime_error(text) {}
  const char* text() const noexcept { return what(); }
};

}  // namespace tallow
