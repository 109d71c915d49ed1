#pragma once
// The office part of a file's metadata: the core and extended document properties of a DOCX,
// XLSX or PPTX package ("docProps/core.xml", "docProps/app.xml") as one flat object.
#include <filesystem>
#include <optional>
#include <string_view>

#include "json/value.h"

namespace tallow::file_metadata {

// Members such as "title", "author", "revisions", "application", "pages", "company"; a text that
// is a signed 64-bit decimal integer becomes a JSON integer. None when the file is no ZIP archive,
// holds neither part, or yields no member. Never fails.
std::optional<json::Object> extract_office_document_properties(const std::filesystem::path& path);

// One part's members by the table of that part (core or app), added to `out`. Malformed XML ends
// the part, keeping what was found before. Exposed for the tests of the reading rules.
enum class PropertiesPart { Core, App };
void read_properties_part(std::string_view xml, PropertiesPart part, json::Object& out);

}  // namespace tallow::file_metadata
