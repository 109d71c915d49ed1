#pragma once
// Errors of the JSON reader and of the record decoders. The display text is the message alone on
// the value path and the message followed by " at line L column C" when it comes from text.
#include <cstddef>
#include <string>

#include "base/error.h"

namespace tallow::json {

class DecodeError : public tallow::Error {
 public:
  // A message without a position (value path).
  explicit DecodeError(std::string message);
  // A message at a position in a text; line 0 means "no position" and adds nothing.
  DecodeError(std::string message, std::size_t line, std::size_t column);

  const std::string& message() const { return message_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::string message_;
  std::size_t line_ = 0;
  std::size_t column_ = 0;
};

// Malformed JSON text ("expected value", "trailing comma", ...), always with a position.
class SyntaxError : public DecodeError {
 public:
  using DecodeError::DecodeError;
};

}  // namespace tallow::json
