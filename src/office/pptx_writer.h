#pragma once
// The system's own PowerPoint writer: a PresentationML package built in memory from fixed parts
// (content types, relationships, properties, presentation, theme, one master, five layouts) and
// one generated slide part per slide, each present text block a rectangular text box.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "office/office_params.h"

namespace tallow::office {

// The package of `slides` in order; an empty list gives a valid package without slides. Every
// entry is deflated and stamped with the current UTC time. Throws Error "zip: {text}" or
// "zip finish: {text}".
std::string write_pptx_package(const std::vector<Slide>& slides);

// The one-slide empty presentation (one slide of the blank layout). Throws as above.
std::string write_empty_pptx_package();

// The text boxes of one slide, concatenated in drawing order (empty for none).
std::string build_slide_shapes(const Slide& slide);

// One text box `p:sp`: size fontSize × 100 truncated and saturated to 32 bits, colour
// `font_color` or "000000", the text escaped (line breaks as character references, so the text
// reads back exactly).
std::string build_text_shape_xml(std::uint32_t id, std::string_view name, std::int32_t x,
                                 std::int32_t y, std::int32_t cx, std::int32_t cy,
                                 double font_size, const std::optional<std::string>& font_color,
                                 std::string_view text);

// Every line of `text` (split at line feeds, a carriage return before one dropped, no empty last
// line after a final one) with six spaces in front and a line feed after it.
std::string indent_xml_lines(std::string_view text);

}  // namespace tallow::office
