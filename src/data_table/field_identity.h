#pragma once
// Stable field identities of data tables.
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace tallow::data_table {

// "fld_" + the lower-case hexadecimal SHA-256 of the table id, one zero byte and the column
// letters: the same table and column always give the same id, whatever the field's name or
// position. Never fails.
std::string derive_stable_field_id(std::string_view table_id, std::string_view column);

// The id of a field that an edit or a refresh adds at `column`: the stable id when `taken` does
// not hold it, else "fld_" + the lower-case hexadecimal SHA-256 of the table id, one zero byte,
// the column letters, one zero byte and the decimal digits of the smallest n >= 1 that gives an
// id outside `taken`. Never fails.
std::string derive_free_field_id(std::string_view table_id, std::string_view column,
                                 const std::set<std::string, std::less<>>& taken);

}  // namespace tallow::data_table
