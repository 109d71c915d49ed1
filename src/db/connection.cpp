#include "db/connection.h"

#include <sqlite3.h>

#include <system_error>

#include "base/fs.h"
#include "data_root/data_root.h"
#include "db/schema.h"

namespace tallow::db {

namespace {

void set_dqs_option(sqlite::Connection& conn, int option) {
  const int rc = sqlite3_db_config(conn.handle(), option, 0, static_cast<int*>(nullptr));
  if (rc != SQLITE_OK) throw sqlite::SqliteError::from_handle(conn.handle(), rc);
}

// Settings and schema of a connection just opened; a failure closes it on the way out.
sqlite::Connection prepare_connection(sqlite::Connection conn) {
  try {
    disable_double_quoted_strings(conn);
    conn.set_busy_timeout(sqlite::Connection::kBusyTimeout);
    // Reads map the file instead of copying each page into the page cache: the catalogue's
    // searches and listings touch most of it. Pages of the write-ahead log are still read by
    // copy, and a large writer's transaction spills from a small cache into the log mid-way: a
    // cache of 64 MiB (filled only as pages are used) holds a move or recycle of 10,000 rows.
    conn.execute_batch("PRAGMA mmap_size = 268435456; PRAGMA cache_size = -65536;");
  } catch (const sqlite::SqliteError& e) {
    throw DbError::sqlite(e);
  }
  init_schema(conn);
  return conn;
}

}  // namespace

void disable_double_quoted_strings(sqlite::Connection& conn) {
  set_dqs_option(conn, SQLITE_DBCONFIG_DQS_DML);
  set_dqs_option(conn, SQLITE_DBCONFIG_DQS_DDL);
}

std::int32_t read_schema_version(sqlite::Connection& conn) {
  return conn.query_row("SELECT version FROM schema_meta WHERE id = 1",
                        [](sqlite::Statement& s) { return s.get<std::int32_t>(0); });
}

sqlite::Connection open_profile_database(const std::filesystem::path& profile_dir) {
  std::error_code ec;
  std::filesystem::create_directories(profile_dir, ec);
  if (ec && data_root::is_write_refusal(ec.value())) {
    throw DbError::unwritable_folder(data_root::unwritable_folder_text(profile_dir, ec.value()));
  }
  if (ec) throw DbError::io(base::os_error_text(ec.value()));
  // A folder that refuses writes would only fail later, as "unable to open database file".
  if (const int refused = data_root::folder_write_refusal(profile_dir)) {
    throw DbError::unwritable_folder(data_root::unwritable_folder_text(profile_dir, refused));
  }

  sqlite::Connection conn = [&] {
    try {
      return sqlite::Connection::open(profile_dir / kProfileDatabaseFileName);
    } catch (const sqlite::SqliteError& e) {
      throw DbError::sqlite(e);
    }
  }();
  sqlite::Connection ready = prepare_connection(std::move(conn));
  // A checkpoint inside a commit is most of a large writer's reply.
  ready.checkpoint_in_background();
  return ready;
}

sqlite::Connection open_in_memory_database() {
  sqlite::Connection conn = [] {
    try {
      return sqlite::Connection::open_in_memory();
    } catch (const sqlite::SqliteError& e) {
      throw DbError::sqlite(e);
    }
  }();
  return prepare_connection(std::move(conn));
}

}  // namespace tallow::db
