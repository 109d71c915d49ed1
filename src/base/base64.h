#pragma once
// Base64 with the standard alphabet ("+", "/") and "=" padding, in both directions.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallow::base {

std::string base64_encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out`, so a large text is built without a second copy.
void base64_encode_append(std::string_view bytes, std::string& out);

// Strict: the length must be a multiple of four, padding only at the end, no white space, and
// the bits after the last character must be zero. Throws Error, e.g. "invalid byte 10 at offset
// 4", "invalid length 5", "invalid padding".
std::string base64_decode(std::string_view text);
// The same decoding, straight into bytes (a large file's content is then not copied again).
std::vector<std::uint8_t> base64_decode_bytes(std::string_view text);

}  // namespace tallow::base
