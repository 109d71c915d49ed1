/*
 * Turns the result codes and refusals of the database layer into SqliteError values. A failed
 * library call goes through from_handle, which takes the connection's own message when there is a
 * connection and otherwise the text of describe_result_code, built from the code table in this
 * file. Failures that the layer detects itself carry an ErrorKind, a fixed text and code 0. The
 * table affects display text alone: kind() and the stored codes are what a program should branch
 * on.
 */
#include "sqlite/error.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tallow::sqlite {

namespace {

// An extended code keeps its primary code in the low byte and its detail above it: 10 | (34 << 8)
// is 8714, and 8714 & 0xff gives SQLITE_IOERR (10) back. Spelling the number out lets the switch
// below name a code that the library's header may lack.
constexpr int kIoerrInPage = SQLITE_IOERR | (34 << 8);  // newer than the library we build against

// Descriptions of result codes, used only when a failure has no connection message.
const char* result_code_description(int rc) {
  // The match is on the whole value, with no second look at the low byte. An extended code without
  // a label of its own therefore ends at the default text and does not borrow its primary code's
  // description. The results are string literals, so the pointer stays valid for the whole run.
  switch (rc) {
    case SQLITE_OK:
      return "Successful result";
    case SQLITE_ERROR:
      return "SQL error or missing database";
    case SQLITE_INTERNAL:
      return "Internal logic error in SQLite";
    case SQLITE_PERM:
      return "Access permission denied";
    case SQLITE_ABORT:
      return "Callback routine requested an abort";
    case SQLITE_BUSY:
      return "The database file is locked";
    case SQLITE_LOCKED:
      return "A table in the database is locked";
    case SQLITE_NOMEM:
      return "A malloc() failed";
    case SQLITE_READONLY:
      return "Attempt to write a readonly database";
    case SQLITE_INTERRUPT:
      return "Operation terminated by sqlite3_interrupt()";
    case SQLITE_IOERR:
      return "Some kind of disk I/O error occurred";
    case SQLITE_CORRUPT:
      return "The database disk image is malformed";
    case SQLITE_NOTFOUND:
      return "Unknown opcode in sqlite3_file_control()";
    case SQLITE_FULL:
      return "Insertion failed because database is full";
    case SQLITE_CANTOPEN:
      return "Unable to open the database file";
    case SQLITE_PROTOCOL:
      return "Database lock protocol error";
    case SQLITE_EMPTY:
      return "Database is empty";
    case SQLITE_SCHEMA:
      return "The database schema changed";
    case SQLITE_TOOBIG:
      return "String or BLOB exceeds size limit";
    case SQLITE_CONSTRAINT:
      return "Abort due to constraint violation";
    case SQLITE_MISMATCH:
      return "Data type mismatch";
    // A bind on a null statement ends here: the library answers SQLITE_MISUSE, there is no
    // connection to ask, and the text becomes "Error code 21: Library used incorrectly".
    case SQLITE_MISUSE:
      return "Library used incorrectly";
    case SQLITE_NOLFS:
      return "Uses OS features not supported on host";
    case SQLITE_AUTH:
      return "Authorization denied";
    case SQLITE_FORMAT:
      return "Auxiliary database format error";
    case SQLITE_RANGE:
      return "2nd parameter to sqlite3_bind out of range";
    case SQLITE_NOTADB:
      return "File opened that is not a database file";
    case SQLITE_NOTICE:
      return "Notifications from sqlite3_log()";
    case SQLITE_WARNING:
      return "Warnings from sqlite3_log()";
    // SQLITE_ROW and SQLITE_DONE report progress, not failure; Statement::step() handles both
    // before it builds an error.
    case SQLITE_ROW:
      return "sqlite3_step() has another row ready";
    case SQLITE_DONE:
      return "sqlite3_step() has finished executing";

    // From here on the labels are extended codes. Where an entry has no prose, its symbolic name
    // is the text, which still tells it apart from an unknown code.
    case SQLITE_ERROR_MISSING_COLLSEQ:
      return "SQLITE_ERROR_MISSING_COLLSEQ";
    case SQLITE_ERROR_RETRY:
      return "SQLITE_ERROR_RETRY";
    case SQLITE_ERROR_SNAPSHOT:
      return "SQLITE_ERROR_SNAPSHOT";

    case SQLITE_IOERR_READ:
      return "Error reading from disk";
    case SQLITE_IOERR_SHORT_READ:
      return "Unable to obtain number of requested bytes (file truncated?)";
    case SQLITE_IOERR_WRITE:
      return "Error writing to disk";
    case SQLITE_IOERR_FSYNC:
      return "Error flushing data to persistent storage (fsync)";
    case SQLITE_IOERR_DIR_FSYNC:
      return "Error calling fsync on a directory";
    case SQLITE_IOERR_TRUNCATE:
      return "Error attempting to truncate file";
    case SQLITE_IOERR_FSTAT:
      return "Error invoking fstat to get file metadata";
    case SQLITE_IOERR_UNLOCK:
      return "I/O error within xUnlock of a VFS object";
    case SQLITE_IOERR_RDLOCK:
      return "I/O error within xLock of a VFS object (trying to obtain a read lock)";
    case SQLITE_IOERR_DELETE:
      return "I/O error within xDelete of a VFS object";
    case SQLITE_IOERR_BLOCKED:
      return "SQLITE_IOERR_BLOCKED";
    case SQLITE_IOERR_NOMEM:
      return "Out of memory in I/O layer";
    case SQLITE_IOERR_ACCESS:
      return "I/O error within xAccess of a VFS object";
    case SQLITE_IOERR_CHECKRESERVEDLOCK:
      return "I/O error within then xCheckReservedLock method";
    case SQLITE_IOERR_LOCK:
      return "I/O error in the advisory file locking layer";
    case SQLITE_IOERR_CLOSE:
      return "I/O error within the xClose method";
    case SQLITE_IOERR_DIR_CLOSE:
      return "SQLITE_IOERR_DIR_CLOSE";
    case SQLITE_IOERR_SHMOPEN:
      return "I/O error within the xShmMap method (trying to open a new shared-memory segment)";
    case SQLITE_IOERR_SHMSIZE:
      return "I/O error within the xShmMap method (trying to resize an existing shared-memory "
             "segment)";
    case SQLITE_IOERR_SHMLOCK:
      return "SQLITE_IOERR_SHMLOCK";
    case SQLITE_IOERR_SHMMAP:
      return "I/O error within the xShmMap method (trying to map a shared-memory segment into "
             "process address space)";
    case SQLITE_IOERR_SEEK:
      return "I/O error within the xRead or xWrite (trying to seek within a file)";
    case SQLITE_IOERR_DELETE_NOENT:
      return "File being deleted does not exist";
    case SQLITE_IOERR_MMAP:
      return "I/O error while trying to map or unmap part of the database file into process "
             "address space";
    case SQLITE_IOERR_GETTEMPPATH:
      return "VFS is unable to determine a suitable directory for temporary files";
    // SQLITE_CANTOPEN_CONVPATH below has the same text, so the words alone do not identify the
    // code. The number that describe_result_code puts in front does: 6666 here, 1038 there.
    case SQLITE_IOERR_CONVPATH:
      return "cygwin_conv_path() system call failed";
    case SQLITE_IOERR_VNODE:
      return "SQLITE_IOERR_VNODE";
    case SQLITE_IOERR_AUTH:
      return "SQLITE_IOERR_AUTH";
    case SQLITE_IOERR_BEGIN_ATOMIC:
      return "SQLITE_IOERR_BEGIN_ATOMIC";
    case SQLITE_IOERR_COMMIT_ATOMIC:
      return "SQLITE_IOERR_COMMIT_ATOMIC";
    case SQLITE_IOERR_ROLLBACK_ATOMIC:
      return "SQLITE_IOERR_ROLLBACK_ATOMIC";
    case SQLITE_IOERR_DATA:
      return "SQLITE_IOERR_DATA";
    case SQLITE_IOERR_CORRUPTFS:
      return "SQLITE_IOERR_CORRUPTFS";
    case kIoerrInPage:
      return "SQLITE_IOERR_IN_PAGE";

    case SQLITE_LOCKED_SHAREDCACHE:
      return "Locking conflict due to another connection with a shared cache";
    case SQLITE_LOCKED_VTAB:
      return "SQLITE_LOCKED_VTAB";

    case SQLITE_BUSY_RECOVERY:
      return "Another process is recovering a WAL mode database file";
    // code() folds this to SQLITE_BUSY: 517 & 0xff is 5. Only extended_code() tells it from an
    // ordinary lock, and the difference matters, because waiting cannot cure a stale snapshot; the
    // read transaction has to end and start again.
    case SQLITE_BUSY_SNAPSHOT:
      return "Cannot promote read transaction to write transaction because of writes by another "
             "connection";
    case SQLITE_BUSY_TIMEOUT:
      return "SQLITE_BUSY_TIMEOUT";

    case SQLITE_CANTOPEN_NOTEMPDIR:
      return "SQLITE_CANTOPEN_NOTEMPDIR";
    case SQLITE_CANTOPEN_ISDIR:
      return "Attempted to open directory as file";
    case SQLITE_CANTOPEN_FULLPATH:
      return "Unable to convert filename into full pathname";
    case SQLITE_CANTOPEN_CONVPATH:
      return "cygwin_conv_path() system call failed";
    case SQLITE_CANTOPEN_SYMLINK:
      return "SQLITE_CANTOPEN_SYMLINK";

    case SQLITE_CORRUPT_VTAB:
      return "Content in the virtual table is corrupt";
    case SQLITE_CORRUPT_SEQUENCE:
      return "SQLITE_CORRUPT_SEQUENCE";
    case SQLITE_CORRUPT_INDEX:
      return "SQLITE_CORRUPT_INDEX";

    case SQLITE_READONLY_RECOVERY:
      return "WAL mode database file needs recovery (requires write access)";
    case SQLITE_READONLY_CANTLOCK:
      return "Shared-memory file associated with WAL mode database is read-only";
    case SQLITE_READONLY_ROLLBACK:
      return "Database has hot journal that must be rolled back (requires write access)";
    case SQLITE_READONLY_DBMOVED:
      return "Database cannot be modified because database file has moved";
    case SQLITE_READONLY_CANTINIT:
      return "SQLITE_READONLY_CANTINIT";
    case SQLITE_READONLY_DIRECTORY:
      return "SQLITE_READONLY_DIRECTORY";

    case SQLITE_ABORT_ROLLBACK:
      return "Transaction was rolled back";

    // These share primary code 19, so code() cannot tell which constraint failed. A unique
    // violation is 19 | (8 << 8) = 2067 and a primary key violation 19 | (6 << 8) = 1555; a plain
    // 19 gets the general text further up.
    case SQLITE_CONSTRAINT_CHECK:
      return "A CHECK constraint failed";
    case SQLITE_CONSTRAINT_COMMITHOOK:
      return "Commit hook caused rollback";
    case SQLITE_CONSTRAINT_FOREIGNKEY:
      return "Foreign key constraint failed";
    case SQLITE_CONSTRAINT_FUNCTION:
      return "Error returned from extension function";
    case SQLITE_CONSTRAINT_NOTNULL:
      return "A NOT NULL constraint failed";
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return "A PRIMARY KEY constraint failed";
    case SQLITE_CONSTRAINT_TRIGGER:
      return "A RAISE function within a trigger fired";
    case SQLITE_CONSTRAINT_UNIQUE:
      return "A UNIQUE constraint failed";
    case SQLITE_CONSTRAINT_VTAB:
      return "An application-defined virtual table error occurred";
    case SQLITE_CONSTRAINT_ROWID:
      return "A non-unique rowid occurred";
    case SQLITE_CONSTRAINT_PINNED:
      return "SQLITE_CONSTRAINT_PINNED";
    case SQLITE_CONSTRAINT_DATATYPE:
      return "SQLITE_CONSTRAINT_DATATYPE";

    case SQLITE_NOTICE_RECOVER_WAL:
      return "A WAL mode database file was recovered";
    case SQLITE_NOTICE_RECOVER_ROLLBACK:
      return "Hot journal was rolled back";

    case SQLITE_WARNING_AUTOINDEX:
      return "Automatic indexing used - database might benefit from additional indexes";

    case SQLITE_AUTH_USER:
      return "SQLITE_AUTH_USER";

    // Keeps the function total: a code from a newer library still yields a usable string, never a
    // null pointer, and describe_result_code shows its number beside it.
    default:
      return "Unknown error code";
  }
}

}  // namespace

// Stores the code unmasked and leaves the reduction to code(). A foreign key failure is kept as
// 787, from which code() gives 787 & 0xff = 19, SQLITE_CONSTRAINT.
SqliteError::SqliteError(int extended_code, const std::string& text)
    : tallow::Error(text), kind_(ErrorKind::Sqlite), extended_code_(extended_code) {}

// For failures with no library code behind them. The stored 0 equals SQLITE_OK, so look at kind()
// before reading meaning into code(). ErrorKind is a scoped enum and does not convert to int, so
// the two constructors cannot be mixed up by accident.
SqliteError::SqliteError(ErrorKind kind, const std::string& text)
    : tallow::Error(text), kind_(kind), extended_code_(0) {}

// Call this straight after the failure, before anything else touches the connection: the message
// belongs to the connection and a later call may replace it. The text is copied into the error, so
// the error may outlive `db`. `rc` is stored as passed, so the error is only as specific as the
// code the failed call returned.
SqliteError SqliteError::from_handle(sqlite3* db, int rc) {
  if (db == nullptr) return SqliteError(rc, describe_result_code(rc));
  return SqliteError(rc, sqlite3_errmsg(db));
}

// is_no_rows() tests the kind, so callers can treat an empty result as an ordinary outcome without
// comparing texts.
SqliteError SqliteError::no_rows() {
  return SqliteError(ErrorKind::NoRows, "Query returned no rows");
}

SqliteError SqliteError::invalid_query() {
  return SqliteError(ErrorKind::InvalidQuery, "Query is not read-only");
}

// The number printed is the full code, extended part included: 5 gives "Error code 5: The database
// file is locked", 787 gives "Error code 787: Foreign key constraint failed".
std::string describe_result_code(int rc) {
  return fmt::format("Error code {}: {}", rc, result_code_description(rc));
}

}  // namespace tallow::sqlite
