#pragma once
// The system's own Word writer over the zip layer.
#include <string>

namespace tallow::office {

// A valid empty document: an empty body with one section (A4), the default styles, settings and
// properties. Throws Error "zip: {text}".
std::string write_empty_docx_package();

}  // namespace tallow::office
