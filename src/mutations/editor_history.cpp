/*
 * Records one dispatched editor command as a database row and turns failures into warnings, so
 * that logging does not disturb the command's caller. The values are prepared first, then the
 * connection is locked and the row inserted.
 */
#include "mutations/editor_history.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

constexpr std::size_t kMaxPayloadBytes = 512;

// The match is exact: "User" or an empty text is stored as "ai".
std::string_view normalised_invoker(std::string_view invoked_by) {
  if (invoked_by == "user" || invoked_by == "sop") return invoked_by;
  return "ai";
}

void warn(std::string_view text) {
  base::write_stderr_line(
      fmt::format("[WARN tallowmere_explorer_lib::commands::editor::history] {}\n", text));
}

}  // namespace

void insert_editor_command_history(db::DbState& db, const LogEditorCommandParams& params) {
  std::optional<std::string_view> payload;
  if (params.payload_summary) payload = base::cut_to_bytes(*params.payload_summary, kMaxPayloadBytes);
  // Taken before the lock, so time spent waiting for the database does not shift it.
  const std::string invoked_at = base::now_utc_seconds_z();
  try {
    // Two handlers keep the warnings apart: a failed insert gets its own prefix below, while a
    // lock error already carries the prefix passed here and is written as it is.
    auto conn = db::lock_db(db, "log_editor_command: db lock poisoned: ");
    try {
      conn->prepare_cached(
              "INSERT INTO editor_command_history (workspace_id, resource_id, command_name, "
              "payload_summary, invoked_by, succeeded, invoked_at) VALUES (?1, ?2, ?3, ?4, ?5, "
              "?6, ?7)")
          .execute(params.workspace_id, params.resource_id, params.command_name, payload,
                   normalised_invoker(params.invoked_by), params.succeeded, invoked_at);
    } catch (const Error& e) {
      warn("log_editor_command: insert failed: " + e.text());
    }
  } catch (const Error& e) {
    warn(e.text());
  }
}

}  // namespace tallow::mutations
