/*
 * Gives each test a fresh application and sends commands through its dispatcher as a JSON request,
 * turning the asynchronous reply into a string to compare. Tests can also reach the shared
 * database and profile state directly.
 */
#pragma once
// An application with the storage state and the profile commands, over a temporary data root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "commands/profile/register.h"
#include "data_root/data_root.h"
#include "db/connection.h"
#include "db/state.h"
#include "json/reader.h"
#include "profiles/profile_state.h"
#include "profiles/storage_setup.h"

namespace tallow::profiles {

struct ProfileFixture : ::testing::Test {
  // Declared first and so destroyed last: the folder outlives the application and the database
  // that use it.
  base::TempDir tmp = base::TempDir::create("profile-test-");
  std::filesystem::path root = tmp.path() / "root";
  app::App app{{.async_threads = 4}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::shared_ptr<ProfileState> profile = std::make_shared<ProfileState>();

  ProfileFixture() {
    keep_data_root(app.state(), root);
    app.state().manage(profile);
    app.state().manage(db);
    commands::profile::register_profile_commands(app.commands());
  }
  // Runs before any member is destroyed, so the application stops while its state still exists.
  ~ProfileFixture() override { app.shutdown(); }

  // The command's answer: the value as compact JSON, or "error: " and the error text.
  std::string call(std::string command, std::string_view args = "{}") {
    // Shared with the reply callback, which may still run after a timeout has ended this call.
    auto answered = std::make_shared<std::promise<app::Reply>>();
    auto future = answered->get_future();
    app::InvokeRequest req;
    req.command = std::move(command);
    req.arguments = json::parse(args);
    req.source = app::Source{"main", "main", true};
    req.reply = [answered](app::Reply r) { answered->set_value(std::move(r)); };
    app.dispatcher().invoke(std::move(req));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return "timeout";
    const app::Reply r = future.get();
    if (r.ok) return r.json;
    // An error arrives as a JSON string; parsing removes its quotes and escapes.
    return "error: " + json::parse(r.json).as_string();
  }

  // The key is inserted unescaped, so callers must escape it for JSON themselves.
  std::string switch_to(std::string_view key) {
    return call("switch_data_profile", R"({"req":{"profileKey":")" + std::string(key) + R"("}})");
  }

  std::filesystem::path profile_dir(std::string_view key) const { return root / "profiles" / key; }
};

}  // namespace tallow::profiles
