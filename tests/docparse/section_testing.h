#pragma once
// A converter's sections as text, one line each: level|title|text, "-" for no title.
#include <string>

#include "docparse/document.h"

namespace tallow::docparse {

inline std::string sections_of(const ParsedDocument& doc) {
  std::string out;
  for (const DocumentSection& s : doc.sections) {
    out += std::to_string(s.level) + "|" + s.title.value_or("-") + "|" + s.text + "\n";
  }
  return out;
}

}  // namespace tallow::docparse
