#pragma once
// Reads streams out of a compound file (the container of legacy Office files), including
// streams kept in the mini stream (internal to the library).
#include <optional>
#include <string>
#include <string_view>

namespace tallow::docparse {

// The content of the stream named by the first of `names` the file holds (ASCII case ignored),
// or none. Throws WorkbookError when the container is malformed.
std::optional<std::string> read_compound_stream(std::string_view file,
                                                std::initializer_list<std::string_view> names);

}  // namespace tallow::docparse
