#include "data_table/field_identity.h"

#include "base/hash.h"

namespace tallow::data_table {

std::string derive_stable_field_id(std::string_view table_id, std::string_view column) {
  std::string input;
  input.reserve(table_id.size() + 1 + column.size());
  input.append(table_id);
  input.push_back('\0');
  input.append(column);
  return "fld_" + base::sha256_hex(input);
}

}  // namespace tallow::data_table
