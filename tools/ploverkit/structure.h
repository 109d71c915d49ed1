#pragma once
// The document's structure views, read from its elements: the outline (headings, sheets or
// slides), counts, the problems a reader would trip over, and a Word document's form fields.
#include <string_view>

#include "editor.h"
#include "json/value.h"
#include "package.h"

namespace tallow::ploverkit {

// "outline", "stats", "issues" or "forms" (Word only). Throws ToolError for forms of a workbook
// or a presentation and for a part that does not read.
json::Value structure_view(Package& package, Editor& editor, std::string_view mode);

}  // namespace tallow::ploverkit
