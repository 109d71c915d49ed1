#pragma once
// UTF-8 validation for TEXT reads, reporting the first fault the way the text conversion error
// shows it: "invalid utf-8 sequence of {n} bytes from index {i}" or
// "incomplete utf-8 byte sequence from index {i}".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::sqlite::detail {

struct Utf8Problem {
  size_t valid_up_to = 0;
  size_t error_len = 0;  // 0: the input ends inside a sequence
};

std::optional<Utf8Problem> check_utf8(std::string_view bytes) noexcept;
std::string describe_utf8_error(const Utf8Problem& problem);

}  // namespace tallow::sqlite::detail
