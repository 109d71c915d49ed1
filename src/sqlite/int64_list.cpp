#include "sqlite/int64_list.h"

#include <sqlite3.h>

#include <cstring>
#include <new>

namespace tallow::sqlite {

namespace {

using List = std::vector<std::int64_t>;

// The aggregate context holds a pointer to the list, made at the first integer.
void step(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) != SQLITE_INTEGER) return;
  List** slot = static_cast<List**>(sqlite3_aggregate_context(ctx, sizeof(List*)));
  if (slot == nullptr) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  try {
    if (*slot == nullptr) *slot = new List();
    (*slot)->push_back(sqlite3_value_int64(argv[0]));
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(ctx);
  }
}

void final(sqlite3_context* ctx) {
  // Zero bytes asks for the context without making one: none when no row came.
  List** slot = static_cast<List**>(sqlite3_aggregate_context(ctx, 0));
  if (slot == nullptr || *slot == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  List* list = *slot;
  *slot = nullptr;
  sqlite3_result_blob64(ctx, list->data(), list->size() * sizeof(std::int64_t), SQLITE_TRANSIENT);
  delete list;
}

}  // namespace

int register_int64_list(sqlite3* db) noexcept {
  return sqlite3_create_function_v2(db, "int64_list", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                    nullptr, &step, &final, nullptr);
}

std::vector<std::int64_t> decode_int64_list(std::string_view value) {
  std::vector<std::int64_t> out(value.size() / sizeof(std::int64_t));
  if (!out.empty()) std::memcpy(out.data(), value.data(), out.size() * sizeof(std::int64_t));
  return out;
}

}  // namespace tallow::sqlite
