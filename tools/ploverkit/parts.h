#pragma once
// New parts of a document: a Word document's header or footer, and a chart in any kind.
#include <string>
#include <string_view>

#include "package.h"

namespace tallow::ploverkit {

struct AddedPart {
  std::string path;  // the element that shows it: "/header[N]", "/body/p[N]", "/Sheet1/chart[N]"
  std::string part;  // the new part's name, for raw and raw-set
};

// Adds a part of `type` and answers where it went; the package is edited, not saved.
// "header", "footer": an empty default one in a Word document's last section (parent /body).
// "chart": an empty column chart, with axes and no series yet, placed in a paragraph at the end
// of a Word document's body, on a workbook's sheet (parent /{sheet}, the first sheet when none
// is given) or on a slide (parent /slide[N]).
// Throws ToolError for an unknown type, a header or footer outside Word, a parent that cannot
// hold the part, or a section that already has a default header or footer.
AddedPart add_part(Package& package, std::string_view parent, std::string_view type);

}  // namespace tallow::ploverkit
