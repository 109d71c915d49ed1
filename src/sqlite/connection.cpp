/*
 * Opens SQLite databases and compiles and runs SQL on them. Every way of opening ends in
 * open_with_name, which applies the common settings before the connection is handed out.
 * Statements are either compiled afresh and owned by the caller, or kept in a least-recently-used
 * cache in the connection's heap-allocated state and lent by reference. That state also holds the
 * background checkpoint, and close() must take it apart before the handle goes.
 */
#include "sqlite/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <string>

#include <fmt/format.h>

#include "sqlite/connection_state.h"
#include "sqlite/int64_list.h"

namespace tallow::sqlite {

namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

// Makes the cache key: for "\n SELECT 1 " first is 2 and last is 9, so the 8 characters "SELECT 1"
// remain and share an entry with the bare text. Blank text gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kSpace);
  return text.substr(first, last - first + 1);
}

void check(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) throw SqliteError::from_handle(db, rc);
}

void set_db_config(sqlite3* db, int option, int value) {
  int applied = -1;
  check(db, sqlite3_db_config(db, option, value, &applied));
}

// SQLite takes the length as an int and reads a negative one as "up to the first NUL", so a size
// that wrapped round would make it read past the view.
int sql_length(std::string_view sql) {
  if (sql.size() > static_cast<size_t>(INT_MAX)) {
    throw SqliteError(SQLITE_TOOBIG, "string or blob too big");
  }
  return static_cast<int>(sql.size());
}

Statement prepare_on(sqlite3* db, std::string_view sql, unsigned flags,
                     std::string_view* tail = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  const char* end = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), sql_length(sql), flags, &stmt, &end);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    throw SqliteError::from_handle(db, rc);
  }
  if (tail != nullptr) {
    // For "SELECT 1; SELECT 2" the end pointer is just past the semicolon, so used is 9 and the
    // tail is " SELECT 2".
    const auto used = end != nullptr ? static_cast<size_t>(end - sql.data()) : sql.size();
    *tail = sql.substr(std::min(used, sql.size()));
  }
  return Statement(stmt);
}

}  // namespace

Connection::Connection(sqlite3* db, std::unique_ptr<State> state) noexcept
    : db_(db), state_(std::move(state)) {}

// The source is left with a null handle and no state, so its close() does nothing. The state
// itself keeps its address.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), state_(std::move(other.state_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() noexcept {
  // The index goes first because its keys are views of text owned by the list entries. The
  // checkpoint goes before the handle because its destructor still removes a hook from it.
  if (state_) {
    state_->index.clear();
    state_->lru.clear();
    state_->checkpoint.reset();
  }
  if (db_ != nullptr) {
    // Statements the caller still owns keep the handle alive until they are finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Connection Connection::open(const std::filesystem::path& path) {
  const std::string name = path.string();
  if (const size_t nul = name.find('\0'); nul != std::string::npos) {
    throw SqliteError(SQLITE_MISUSE,
                      fmt::format("nul byte found in provided data at position: {}", nul));
  }
  return open_with_name(name.c_str(), name);
}

Connection Connection::open_existing(const std::filesystem::path& path, Access access) {
  const std::string name = path.string();
  if (const size_t nul = name.find('\0'); nul != std::string::npos) {
    throw SqliteError(SQLITE_MISUSE,
                      fmt::format("nul byte found in provided data at position: {}", nul));
  }
  // The URI form, whose mode opens an existing file only; its own delimiters are escaped.
  std::string uri = "file:";
  // Unescaped, '?' or '#' would end the file name and '%' would start an escape: "a#1?.db" becomes
  // "file:a%231%3F.db".
  for (const char c : name) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  // The mode in the URI overrides the create flag in kOpenFlags, so a missing file is an error.
  uri += access == Access::ReadOnly ? "?mode=ro" : "?mode=rw";
  return open_with_name(uri.c_str(), name);
}

Connection Connection::open_in_memory() { return open_with_name(":memory:", ":memory:"); }

Connection Connection::open_with_name(const char* name, const std::string& shown_name) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(name, &raw, kOpenFlags, nullptr);
  if (rc != SQLITE_OK) {
    if (raw == nullptr) throw SqliteError(rc, shown_name);
    // Copied before the close below, since the text belongs to the handle, which SQLite usually
    // supplies even when opening fails.
    std::string message = sqlite3_errmsg(raw);
    // "unable to open database file" alone does not say which file.
    if ((rc & 0xff) == SQLITE_CANTOPEN) message = fmt::format("{}: {}", message, shown_name);
    sqlite3_close(raw);
    throw SqliteError(rc, message);
  }
  // From here on the connection object closes the handle on any failure.
  Connection conn(raw, std::make_unique<State>());
  sqlite3_extended_result_codes(raw, 1);
  set_db_config(raw, SQLITE_DBCONFIG_DQS_DML, 0);
  set_db_config(raw, SQLITE_DBCONFIG_DQS_DDL, 0);
  conn.set_busy_timeout(kBusyTimeout);
  set_db_config(raw, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0);
  set_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0);
  set_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1);
  conn.execute_batch("PRAGMA recursive_triggers = OFF;");
  check(raw, register_int64_list(raw));
  return conn;
}

std::filesystem::path Connection::file_path() const {
  const char* file = sqlite3_db_filename(db_, "main");
  return file != nullptr ? std::filesystem::path(file) : std::filesystem::path();
}

void Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  check(db_, sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())));
}

void Connection::checkpoint_in_background(int pages) {
  if (state_->checkpoint) return;
  const char* file = sqlite3_db_filename(db_, "main");
  if (file == nullptr || *file == '\0') return;  // in memory or temporary: no log
  state_->checkpoint = std::make_unique<BackgroundCheckpoint>(db_, file, pages);
}

void Connection::wait_for_background_checkpoint() noexcept {
  if (state_ && state_->checkpoint) state_->checkpoint->wait_idle();
}

void Connection::execute_batch(std::string_view sql) {
  while (!sql.empty()) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    // Each statement is compiled only after the one before it has run, so it can use a table that
    // one created.
    const int rc = sqlite3_prepare_v2(db_, sql.data(), sql_length(sql), &raw, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(raw);
      throw SqliteError::from_handle(db_, rc);
    }
    Statement stmt(raw);  // null for white space or a comment
    while (stmt.step()) {}
    if (tail == nullptr) break;
    const auto used = static_cast<size_t>(tail - sql.data());
    // Without progress the loop would compile the same text for ever.
    if (used == 0 || used >= sql.size()) break;
    sql.remove_prefix(used);
  }
}

Statement Connection::prepare(std::string_view sql) { return prepare_on(db_, sql, 0); }

Statement Connection::prepare(std::string_view sql, std::string_view& tail) {
  return prepare_on(db_, sql, 0, &tail);
}

Statement& Connection::prepare_cached(std::string_view sql) {
  const std::string_view key = trim(sql);
  State& state = *state_;
  if (auto found = state.index.find(key); found != state.index.end()) {
    State::List::iterator entry = found->second;
    // Splicing relinks the node without moving it, so the iterator and the text view in the index
    // stay valid.
    state.lru.splice(state.lru.begin(), state.lru, entry);
    entry->stmt->reset();
    // Otherwise a parameter the caller leaves unbound would keep its last value instead of being
    // NULL.
    entry->stmt->clear_bindings();
    return *entry->stmt;
  }
  // Compiled before the cache is touched, so SQL that fails to compile leaves no entry. The flag
  // tells SQLite the statement will be long-lived.
  auto stmt = std::make_unique<Statement>(prepare_on(db_, key, SQLITE_PREPARE_PERSISTENT));
  state.lru.push_front(State::CachedEntry{std::string(key), std::move(stmt)});
  // The key must view the entry's own copy of the text, as the caller's may be gone by the next
  // lookup.
  state.index.emplace(std::string_view(state.lru.front().sql), state.lru.begin());
  Statement& handed_out = *state.lru.front().stmt;
  state.evict(kStatementCacheCapacity);
  return handed_out;
}

void Connection::flush_prepared_statement_cache() noexcept {
  // A moved-from connection has no state.
  if (state_) state_->flush();
}

int64_t Connection::last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }

int64_t Connection::changes() const noexcept { return sqlite3_changes64(db_); }

bool Connection::is_autocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }

bool Connection::table_exists(std::string_view name) {
  const auto count =
      prepare_cached("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name = ?1")
          .query_row([](Statement& row) { return row.get<int64_t>(0); }, name);
  return count > 0;
}

}  // namespace tallow::sqlite
