/*
 * Gives queue tests a new in-memory database and a clock that stands still, with helpers that
 * write rows and read single values back through SQL. Tests count time in milliseconds, and
 * text_at turns such a count into the stored text form, so stored times can be compared as
 * strings. now_ms and the clock show the same moment as long as a test moves time through advance.
 * A call to set_meta with other fields can also change the strategy under which later tasks are
 * queued.
 */
#pragma once
// A workspace 'ws' with the folder 'dir' bound ('b1') to the data table 'tbl', files placed below
// it as a test needs, a clock the test moves, and the index database behind DbState.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/time.h"
#include "data_table/meta.h"
#include "data_table/meta_storage.h"
#include "db/connection.h"
#include "db/state.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::auto_extraction {

// 2026-01-01T00:00:00Z in milliseconds since the epoch.
inline constexpr std::int64_t kStartMillis = 1'767'225'600'000;

// Splits into seconds and nanoseconds: 1'500 gives 1 s and 500'000'000 ns. ms must not be
// negative, because the remainder is cast to unsigned.
inline base::Timestamp at_millis(std::int64_t ms) {
  return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
}
inline std::string text_at(std::int64_t ms) { return base::format_rfc3339_utc(at_millis(ms)); }

// A meta whose fields are (name, comment; empty comment for none, a leading '-' for hidden).
inline data_table::DataTableMeta meta_with(
    std::string_view id, const std::vector<std::pair<std::string, std::string>>& fields) {
  data_table::DataTableMeta meta;
  meta.version = "1";
  meta.file_id = std::string(id);
  meta.data_sheet = "Sheet1";
  // The end row lies before the start row, so the range is empty.
  meta.data_start_row = 2;
  meta.data_end_row = 1;
  // One letter per field from 'A' on, which suits up to 26 fields.
  char column = 'A';
  for (const auto& [name, comment] : fields) {
    data_table::MetaField f;
    f.name = name.starts_with('-') ? name.substr(1) : name;
    f.visible = !name.starts_with('-');
    f.column = std::string(1, column++);
    f.type = "text";
    if (!comment.empty()) f.comment = comment;
    meta.fields.push_back(std::move(f));
  }
  return meta;
}

struct QueueFixture : ::testing::Test {
  // use_clock refers to clock, so clock has to be declared first.
  base::ManualClock clock{at_millis(kStartMillis)};
  base::ScopedClockOverride use_clock{clock};
  db::DbState db{db::open_in_memory_database()};
  std::int64_t now_ms = kStartMillis;

  QueueFixture() {
    exec(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path, parent_id) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm', NULL),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm', NULL);
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at)
  VALUES ('b1', 'ws', 'dir', 'tbl', 1, 't', 't');
)sql");
    // Makes 'tbl' a data table. Neither field carries the AI marker, so its strategy starts out
    // generic.
    set_meta("tbl", {{"金额", ""}, {"项目", ""}});
  }

  void exec(std::string_view sql) {
    auto conn = db.lock();
    conn->execute_batch(sql);
  }
  std::int64_t count(std::string_view sql) {
    auto conn = db.lock();
    return testing::query_count(*conn, sql);
  }
  std::string text(std::string_view sql) {
    auto conn = db.lock();
    return testing::query_text(*conn, sql);
  }
  void set_meta(std::string_view id,
                const std::vector<std::pair<std::string, std::string>>& fields) {
    auto conn = db.lock();
    data_table::save_data_table_meta(*conn, id, meta_with(id, fields));
  }
  // The id doubles as name and path; an empty parent is stored as NULL.
  void add_resource(std::string_view id, std::string_view kind, std::string_view parent,
                    std::string_view workspace = "ws") {
    auto conn = db.lock();
    conn->execute(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
        " updated_at, manifest_path, parent_id) VALUES (?1, ?2, ?3, ?3, ?1, ?1, 't', 't', 'm',"
        " NULLIF(?4, ''))",
        id, workspace, kind, parent);
  }
  void advance(std::int64_t ms) {
    // The clock is set from now_ms, so a time set directly on the clock is overwritten here.
    now_ms += ms;
    clock.set(at_millis(now_ms));
  }
};

}  // namespace tallow::auto_extraction
