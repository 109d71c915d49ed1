/*
 * Lets the document command tests create catalogue rows, put files behind them and send commands
 * as JSON. The application shares its database and profile objects with the fixture, so a change
 * made through db or profile is what the next command sees. The helpers hold the database lock
 * only while they touch the catalogue, because commands take the same lock.
 */
#pragma once
// An application with the index database, an active profile and the document commands, and a
// small catalogue whose stored files the tests write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "commands/docparse/register.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/reader.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::docparse {

struct DocParseFixture : ::testing::Test {
  // Declared first and so destroyed last, after the application and the database. profile_dir is
  // built from it and must follow it.
  base::TempDir tmp = base::TempDir::create("docparse-cmd-test-");
  std::filesystem::path profile_dir = tmp.path() / "profiles" / "user-1";
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  std::string workspace;
  std::string other_workspace;

  DocParseFixture() {
    app.state().manage(db);
    app.state().manage(profile);
    register_docparse_commands(app.commands());
    *profile->dir.lock() = profile_dir;
    // Held until the constructor ends, since the builder works through this connection.
    auto conn = db->lock();
    testing::CatalogueBuilder catalogue(*conn, profile_dir);
    workspace = catalogue.workspace("Alpha");
    other_workspace = catalogue.workspace("Beta");
  }
  // Runs before the members are destroyed, while the database and profile are still there.
  ~DocParseFixture() override { app.shutdown(); }

  // A file resource at the workspace's root; with `bytes`, its stored file under its safe name.
  std::string file(const std::string& name, std::optional<std::string> bytes = std::nullopt) {
    std::string id;
    {
      auto conn = db->lock();
      id = testing::CatalogueBuilder(*conn, profile_dir).file(workspace, std::nullopt, name);
    }
    if (bytes) testing::write_file(blob_path(id, name), *bytes);
    return id;
  }
  std::string folder(const std::string& name) {
    auto conn = db->lock();
    return testing::CatalogueBuilder(*conn, profile_dir).folder(workspace, std::nullopt, name);
  }
  // Always computes the path within the first workspace, the one where file() creates its rows. It
  // creates no folders.
  std::filesystem::path blob_path(const std::string& id, const std::string& name) const {
    return data_root::build_resource_blob_path(profile_dir, workspace, id, name);
  }
  // Clears the active directory only; rows and stored files remain.
  void sign_out() { profile->dir.lock()->reset(); }

  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }
  // The extra text goes in before the closing brace, so it must begin with a comma, as in
  // ,"startRow":-1.
  std::string ids(const std::string& resource_id, const std::string& more = "") const {
    return R"({"workspaceId":")" + workspace + R"(","resourceId":")" + resource_id + "\"" + more +
           "}";
  }
};

}  // namespace tallow::commands::docparse
