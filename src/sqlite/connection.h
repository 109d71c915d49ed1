#pragma once
// One open database connection. Every connection is opened with the same settings: read-write
// and create, URI file names, no library mutex (callers serialise use of a connection with their
// own lock), extended result codes, a 10 second busy timeout, double-quoted string literals off
// for statements and schema, recursive triggers off, the FTS3 tokenizer hook and extension loading
// off, and defensive mode on (no SQL can corrupt the file: writable_schema, shadow tables of
// virtual tables and the like are refused). Journal mode, synchronous and foreign keys belong to
// the schema set-up. Each has the int64_list aggregate (sqlite/int64_list.h).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sqlite/error.h"
#include "sqlite/statement.h"

struct sqlite3;

namespace tallow::sqlite {

class ScopedAuthorizer;

class Connection {
 public:
  static constexpr std::chrono::milliseconds kBusyTimeout{10'000};
  // Cached statements kept per connection (least recently used ones are finalized first).
  static constexpr size_t kStatementCacheCapacity = 16;
  // Pages in the write-ahead log past which a checkpoint runs (SQLite's own default).
  static constexpr int kCheckpointPages = 1000;

  // Opens (creating when missing) the database file at `path`.
  static Connection open(const std::filesystem::path& path);
  // How open_existing opens a file.
  enum class Access : std::uint8_t {
    ReadWrite,
    // The connection never changes the file: a write fails with "attempt to write a readonly
    // database". Its TEMP tables and views are its own and allowed. In WAL mode it neither waits
    // for a writer nor holds one up.
    ReadOnly,
  };
  // Opens the database file at `path`, which must exist: nothing is created (SQLITE_CANTOPEN).
  static Connection open_existing(const std::filesystem::path& path, Access access);
  // A private, empty in-memory database (":memory:").
  static Connection open_in_memory();

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs every statement of `sql` in order, each to its end; stops at the first failure.
  void execute_batch(std::string_view sql);

  // Runs one statement with `args` bound to ?1..?n; returns the number of changed rows.
  template <class... Args>
  int64_t execute(std::string_view sql, const Args&... args) {
    Statement stmt = prepare(sql);
    return stmt.execute(args...);
  }

  // Compiles the first statement of `sql`; the rest of the text is ignored.
  Statement prepare(std::string_view sql);
  // The same, and sets `tail` to the text after that statement (empty when nothing follows).
  Statement prepare(std::string_view sql, std::string_view& tail);

  // The connection's compiled statement for `sql` (surrounding white space ignored), reset and
  // with its bindings cleared. One statement per SQL text: asking for the same text again hands
  // out the same statement, reset, so don't do that while still reading its rows (use prepare()
  // for a nested use, or collect the outer rows with query_map first). The least recently used
  // statements beyond kStatementCacheCapacity are finalized, except those in the middle of their
  // rows; so keep the reference only while using it. Read partly, a statement keeps its read
  // snapshot until reset: prefer the query_* helpers, or hold a ResetGuard.
  Statement& prepare_cached(std::string_view sql);

  // Runs `sql` with `args`, returns map_row(stmt) for the first row; "Query returned no rows"
  // when there is none. map_row takes a Statement& positioned on the row; the result type is
  // map_row's, or T when given explicitly (query_row<int64_t>(...)).
  template <class T = void, class F, class... Args>
  auto query_row(std::string_view sql, F&& map_row, const Args&... args)
      -> std::conditional_t<std::is_void_v<T>, std::invoke_result_t<F&, Statement&>, T> {
    Statement stmt = prepare(sql);
    return stmt.query_row(map_row, args...);
  }
  // Like query_row, but no row gives an empty optional.
  template <class F, class... Args>
  auto query_optional(std::string_view sql, F&& map_row, const Args&... args)
      -> std::optional<std::invoke_result_t<F&, Statement&>> {
    Statement stmt = prepare(sql);
    return stmt.query_optional(map_row, args...);
  }
  // Collects map_row(stmt) for every row.
  template <class F, class... Args>
  auto query_map(std::string_view sql, F&& map_row, const Args&... args)
      -> std::vector<std::invoke_result_t<F&, Statement&>> {
    Statement stmt = prepare(sql);
    return stmt.query_map(map_row, args...);
  }

  int64_t last_insert_rowid() const noexcept;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  int64_t changes() const noexcept;
  // False while a transaction is open.
  bool is_autocommit() const noexcept;
  // Whether a table of that name exists ("SELECT COUNT(*) FROM sqlite_master WHERE type='table'
  // AND name = ?1" gives more than 0). Throws when the query fails.
  bool table_exists(std::string_view name);
  void set_busy_timeout(std::chrono::milliseconds timeout);
  // Takes the write-ahead log's checkpoints out of the commits: once a commit leaves more than
  // `pages` pages in the log, one PASSIVE checkpoint runs on a thread and a connection of this
  // connection's own, while the caller goes on. What it cannot copy because a reader still holds
  // it is copied by the one the next such commit asks for. A log past four times `pages` is
  // copied whole at the next pause between commits, holding off writers meanwhile, so commits
  // faster than the checkpoints cannot grow it without bound. Durability is as before (a commit is
  // in the log when it returns). Closing waits for a running checkpoint and closes its connection
  // first, so the last connection's close still merges and removes the log. Does nothing for a
  // database without a file; calling it again changes nothing. Throws only when memory runs out.
  void checkpoint_in_background(int pages = kCheckpointPages);
  // Waits until every checkpoint asked for so far has run; at once without any.
  void wait_for_background_checkpoint() noexcept;
  // Finalizes every cached statement that is not in the middle of its rows.
  void flush_prepared_statement_cache() noexcept;

  // The file of the main database; empty for an in-memory or temporary one.
  std::filesystem::path file_path() const;

  sqlite3* handle() const noexcept { return db_; }

 private:
  struct State;
  Connection(sqlite3* db, std::unique_ptr<State> state) noexcept;
  static Connection open_with_name(const char* name, const std::string& shown_name);
  void close() noexcept;

  sqlite3* db_ = nullptr;
  std::unique_ptr<State> state_;

  friend class ScopedAuthorizer;
};

}  // namespace tallow::sqlite
