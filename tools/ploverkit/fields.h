#pragma once
// A Word document's fields (tables of contents, page numbers, cross references): this tool lays
// out no pages, so it cannot compute their results; it marks every field stale and the document
// as one whose fields are updated when it is next opened, which Word then does.
#include <cstddef>
#include <map>
#include <string>

#include "package.h"

namespace tallow::ploverkit {

struct FieldReport {
  std::size_t fields = 0;
  std::map<std::string, std::size_t> kinds;  // "TOC", "PAGE", "REF", … → count
};

// Marks the fields of the body, headers, footers and notes dirty and sets the document's
// update-fields-on-open setting (adding a settings part when there is none); the package is
// edited, not saved. Throws ToolError for a document that is not a Word document.
FieldReport mark_fields_for_update(Package& package);

}  // namespace tallow::ploverkit
