/*
 * Lets a test send a system command by name and inspect the reply, the catalogue and the recording
 * fakes, without a real desktop. The constructor hands the shared state to the app, registers the
 * commands, sets the active profile directory and creates two workspaces. Tests then add rows and
 * blobs with file() and folder(), build arguments with ids() or id_list() and pass them to call().
 * The fakes and the database are held through shared pointers here as well as given to the app, so
 * both sides see the same objects.
 */
#pragma once
// An application with the index database, an active profile, a data root, the recording desktop
// shell and clipboard, and the system commands; a workspace whose stored files the tests write.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "commands/system/register.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "platform/fake/fake_desktop_shell.h"
#include "platform/fake/fake_file_clipboard.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::system {

struct SystemFixture : ::testing::Test {
  // Has to stay the first member: the two paths below are built from it, and as members are
  // destroyed in reverse order, the directory outlives the app and the database.
  base::TempDir tmp = base::TempDir::create("system-cmd-test-");
  std::filesystem::path data_root = tmp.path() / "data";
  std::filesystem::path profile_dir = data_root / "profiles" / "user-1";
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  std::shared_ptr<platform::FakeDesktopShell> shell =
      std::make_shared<platform::FakeDesktopShell>();
  std::shared_ptr<platform::FakeFileClipboard> clipboard =
      std::make_shared<platform::FakeFileClipboard>();
  std::string workspace;
  std::string other_workspace;

  SystemFixture() {
    std::filesystem::create_directories(profile_dir);
    app.state().manage(db);
    app.state().manage(profile);
    app.state().manage(std::make_shared<data_root::DataRootState>(data_root));
    // The explicit type argument files the fake under its interface instead of its own class.
    app.state().manage<platform::DesktopShell>(shell);
    app.state().manage<platform::FileClipboard>(clipboard);
    register_system_commands(app.commands());
    *profile->dir.lock() = profile_dir;
    // The lock is held to the end of the constructor, as the builder works on the guarded
    // connection.
    auto conn = db->lock();
    testing::CatalogueBuilder catalogue(*conn, profile_dir);
    workspace = catalogue.workspace("Alpha");
    other_workspace = catalogue.workspace("Beta");
  }
  // The destructor body runs before members are destroyed, so the app stops while its state and
  // files still exist.
  ~SystemFixture() override { app.shutdown(); }

  // A file resource (under `parent`, else at the root); with `bytes`, its stored file too.
  std::string file(const std::string& name, std::optional<std::string> bytes = std::nullopt,
                   std::optional<std::string> parent = std::nullopt,
                   const std::string* in_workspace = nullptr) {
    const std::string& root = in_workspace ? *in_workspace : workspace;
    // Declared outside the inner block so that the database lock is released before the blob is
    // written.
    std::string id;
    {
      auto conn = db->lock();
      id = testing::CatalogueBuilder(*conn, profile_dir).file(root, parent, name);
    }
    // The blob path contains the new id, so the row comes first. An empty string still writes an
    // empty file; std::nullopt writes none.
    if (bytes) testing::write_file(blob_path(id, name, root), *bytes);
    return id;
  }
  std::string folder(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto conn = db->lock();
    return testing::CatalogueBuilder(*conn, profile_dir).folder(workspace, parent, name);
  }
  std::filesystem::path blob_path(const std::string& id, const std::string& name,
                                  const std::string& root = {}) const {
    return data_root::build_resource_blob_path(profile_dir, root.empty() ? workspace : root, id,
                                               name);
  }
  // Empties the optional profile directory, which is how commands see that nobody is signed in.
  void sign_out() { profile->dir.lock()->reset(); }

  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }
  // The id goes in unescaped, so it must hold no quote or backslash; free text belongs in
  // quoted().
  std::string ids(const std::string& resource_id) const {
    return R"({"workspaceId":")" + workspace + R"(","resourceId":")" + resource_id + "\"}";
  }
  std::string id_list(const std::vector<std::string>& resource_ids) const {
    std::string list;
    // Two ids a and b give "a","b"; an empty list leaves the brackets empty.
    for (const auto& id : resource_ids) list += (list.empty() ? "\"" : ",\"") + id + "\"";
    return R"({"workspaceId":")" + workspace + R"(","resourceIds":[)" + list + "]}";
  }
};

// A JSON string literal of `text`.
inline std::string quoted(const std::string& text) {
  // The result carries its own quotation marks, so callers paste it straight after a colon.
  std::string out;
  json::encode(text, out);
  return out;
}

}  // namespace tallow::commands::system
