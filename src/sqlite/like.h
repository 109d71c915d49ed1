#pragma once
// User text inside LIKE patterns: every statement that puts it there writes ESCAPE '\' after the
// pattern, so the text matches itself.
#include <string>
#include <string_view>

namespace tallow::sqlite {

// `text` with "\", "%" and "_" each preceded by "\".
std::string escape_like(std::string_view text);

}  // namespace tallow::sqlite
