#pragma once
// A value already written as JSON text: encoding it appends the text as it is, so a large answer
// written by hand is not encoded a second time.
#include <string>

#include "json/codec.h"

namespace tallow::json {

struct Encoded {
  std::string text;  // one JSON value
};

template <>
struct Codec<Encoded> {
  static void encode(const Encoded& v, std::string& out) { out += v.text; }
};

}  // namespace tallow::json
