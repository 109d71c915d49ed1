#pragma once
// The strict JSON reader (RFC 8259): one value, optionally surrounded by whitespace.
#include <string_view>

#include "json/error.h"
#include "json/value.h"

namespace tallow::json {

// Throws SyntaxError ("expected value at line 1 column 1", ...). Arrays and objects may nest
// 127 deep; the 128th opening fails with "recursion limit exceeded". Text must be UTF-8: a string
// holding bytes that are not UTF-8 fails with "invalid unicode code point".
Value parse(std::string_view text);

}  // namespace tallow::json
