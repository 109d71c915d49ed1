#pragma once
// Stable field identities of data tables.
#include <string>
#include <string_view>

namespace tallow::data_table {

// "fld_" + the lower-case hexadecimal SHA-256 of the table id, one zero byte and the column
// letters: the same table and column always give the same id, whatever the field's name or
// position. Never fails.
std::string derive_stable_field_id(std::string_view table_id, std::string_view column);

}  // namespace tallow::data_table
