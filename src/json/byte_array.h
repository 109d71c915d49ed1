#pragma once
// Bytes that a reply carries as a JSON array of numbers 0..255, written without a value per byte
// on the way: a whole file for the interface can be 100 MiB. (An argument of that shape is read
// as std::vector<std::uint8_t>, which the reader fills straight from the array.)
#include <string>

#include "json/codec.h"

namespace tallow::json {

struct ByteArray {
  std::string data;
};

template <>
struct Codec<ByteArray> {
  // Throws DecodeError: the type is written only.
  static void decode(const Value& v, ByteArray& out);
  // "[0,1,255]"; "[]" for no bytes.
  static void encode(const ByteArray& v, std::string& out);
};

}  // namespace tallow::json
