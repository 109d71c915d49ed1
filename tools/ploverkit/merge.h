#pragma once
// Filling a document's "{{key}}" placeholders with values. A placeholder may span runs; its text
// goes into the run where it starts, so that run's formatting (and a cell's style) stays.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "package.h"

namespace tallow::ploverkit {

struct MergeCount {
  std::string key;
  std::size_t replaced = 0;
};

// Replaces every placeholder whose key (trimmed of spaces) is in `values`, in the Word body,
// headers, footers and notes, the slides of a presentation, or a workbook's shared and inline
// strings (formulas are left alone). Placeholders of other keys stay. Answers a count per key,
// in the order given; the package is edited, not saved. Throws ToolError for a malformed part.
std::vector<MergeCount> merge_placeholders(
    Package& package, const std::vector<std::pair<std::string, std::string>>& values);

}  // namespace tallow::ploverkit
