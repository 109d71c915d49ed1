#pragma once
// The error every command body throws: it carries the exact text the caller is shown.
#include <memory>
#include <stdexcept>
#include <string>

namespace tallow {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& text)
      : std::runtime_error(text), text_(std::make_shared<const std::string>(text)) {}
  // The whole text. what() ends at the first NUL byte; a text may hold one (an argument quoted in
  // it), so everything that shows an error uses this.
  const std::string& text() const noexcept { return *text_; }

 private:
  // Shared, so copying the error (as throwing does) cannot fail.
  std::shared_ptr<const std::string> text_;
};

}  // namespace tallow
