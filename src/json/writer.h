#pragma once
// The JSON writer: compact text appended into one buffer, or an indented form for people.
#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tallow::json {

// Compact: no whitespace; object members in ascending byte order of their keys (as held).
void write(const Value& v, std::string& out);
std::string write(const Value& v);
// Two-space indent, ": " after keys, "[]" and "{}" for empty containers, no trailing newline.
std::string write_pretty(const Value& v);

// The pieces the record encoders share.
void write_string(std::string_view s, std::string& out);  // quoted, with JSON escapes
void write_double(double v, std::string& out);            // shortest round trip; NaN/inf: null
void write_float(float v, std::string& out);              // same, for a 32-bit float
void write_int(std::int64_t v, std::string& out);
void write_uint(std::uint64_t v, std::string& out);

}  // namespace tallow::json
