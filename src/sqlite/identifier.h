#pragma once
// Names written into the text of a statement. Values are always bound, never written in; a name
// (of a table, view or column) cannot be bound, so it is quoted.
#include <string>
#include <string_view>

namespace tallow::sqlite {

// `name` as an SQL identifier: in double quotes, each double quote inside doubled, so every name
// (a keyword, one holding blanks, quotes or semicolons) names itself and nothing else. Never fails.
std::string quote_identifier(std::string_view name);

}  // namespace tallow::sqlite
