#pragma once
// The knowledge commands through the dispatcher, on an in-memory index database made by our
// migrations, with no profile switched in.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/guarded.h"
#include "commands/metadata/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::metadata {

struct MetadataCommandsTest : ::testing::Test {
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());

  MetadataCommandsTest() {
    app.state().manage(db);
    register_metadata_commands(app.commands());
  }
  ~MetadataCommandsTest() override { app.shutdown(); }

  std::string call(std::string command, std::string_view args) {
    return tallow::testing::call_command(app, std::move(command), args);
  }
  std::string text(std::string_view sql) {
    auto conn = db->lock();
    return tallow::testing::query_text(*conn, sql);
  }
  void exec(std::string_view sql) {
    auto conn = db->lock();
    conn->execute_batch(sql);
  }
  // Resources of two workspaces without foreign-key checks (no workspace rows needed).
  void add_resources(std::string_view values) {
    exec("PRAGMA foreign_keys = OFF; INSERT INTO resources (id, workspace_id, kind, "
         "resource_kind, name, rel_path, created_at, updated_at, manifest_path) VALUES " +
         std::string(values) + "; PRAGMA foreign_keys = ON;");
  }
  // Rows of resource_metadata: (resource, kind, importance, domain, content, model, updated).
  void add_metadata(std::string_view values) {
    exec("INSERT INTO resource_metadata (resource_id, metadata_kind, importance, domain, "
         "content_json, model_id, created_at, updated_at) VALUES " +
         std::string(values));
  }
  // A holder fails while it holds the lock: every later lock reports the poison.
  void poison() {
    try {
      auto held = db->lock();
      throw std::runtime_error("a task failed inside");
    } catch (const std::runtime_error&) {
      app::settle_suspect_locks(true);
    }
  }
};

}  // namespace tallow::commands::metadata
