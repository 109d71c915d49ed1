/*
 * Derives field ids by hashing the table id with the column, adding a counter while the result is
 * taken.
 */
#include "data_table/field_identity.h"

#include <cstdint>

#include "base/hash.h"

namespace tallow::data_table {

std::string derive_stable_field_id(std::string_view table_id, std::string_view column) {
  std::string input;
  input.reserve(table_id.size() + 1 + column.size());
  input.append(table_id);
  // The zero byte keeps the parts apart: without it table "t" with column "AB" and table "tA" with
  // column "B" would hash alike.
  input.push_back('\0');
  input.append(column);
  return "fld_" + base::sha256_hex(input);
}

std::string derive_free_field_id(std::string_view table_id, std::string_view column,
                                 const std::set<std::string, std::less<>>& taken) {
  std::string id = derive_stable_field_id(table_id, column);
  for (std::uint64_t n = 1; taken.contains(id); ++n) {
    std::string input;
    input.append(table_id);
    input.push_back('\0');
    input.append(column);
    input.push_back('\0');
    input.append(std::to_string(n));
    id = "fld_" + base::sha256_hex(input);
  }
  return id;
}

}  // namespace tallow::data_table
