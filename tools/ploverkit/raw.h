#pragma once
// The XML of one part of a package, read as it is stored and changed by XPath.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "package.h"

namespace tallow::ploverkit {

// The part a name stands for: "/document" (or "/") the main part, "/styles" the main part's
// styles; in Word "/header[N]" and "/footer[N]", in a workbook "/{sheet}" and "/sharedStrings",
// in a presentation "/slide[N]"; else the part's own name, with or without a leading "/".
// Throws ToolError "no part {name}".
std::string resolve_part(Package& package, std::string_view name);

struct RawText {
  std::string part;
  std::string xml;  // indented, one element a line
  std::size_t lines = 0;  // of the whole part
};

// The part's XML, indented; with `start` and `end` (lines from 1, both included) only those
// lines. Throws ToolError as resolve_part and Package::read, or for a range outside the part.
RawText raw_xml(Package& package, std::string_view name, std::optional<std::size_t> start,
                std::optional<std::size_t> end);

enum class RawAction { Append, Prepend, InsertBefore, InsertAfter, Replace, Remove, SetAttr };

// The action named by its text (append, prepend, insertbefore, insertafter, replace, remove,
// setattr), or none.
std::optional<RawAction> raw_action_named(std::string_view name);

struct RawChange {
  std::string part;       // the part's stored name
  std::size_t nodes = 0;  // how many selected nodes were changed
};

// Applies `action` to every node `xpath` selects in the part (prefixes as the part writes them):
// `xml` is the fragment to insert, or for setattr "name=value". Answers the part and how many
// nodes it changed; the package is edited, not saved. Throws ToolError for a bad XPath, one that selects
// nothing, a fragment that does not parse, or an action that the selected node cannot take.
RawChange raw_set(Package& package, std::string_view name, std::string_view xpath, RawAction action,
                  std::string_view xml);

}  // namespace tallow::ploverkit
