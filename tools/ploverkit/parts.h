#pragma once
// New parts of a document: a Word document's header or footer.
#include <string>
#include <string_view>

#include "package.h"

namespace tallow::ploverkit {

// Adds an empty default header or footer ("header", "footer") to a Word document's last section
// and answers its path ("/header[N]"); the package is edited, not saved. Throws ToolError for
// another kind of document or part, a parent other than the body, or a section that already
// has a default one.
std::string add_part(Package& package, std::string_view parent, std::string_view type);

}  // namespace tallow::ploverkit
