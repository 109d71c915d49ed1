/*
 * Gives each test its own application, wired to fakes that the test can inspect afterwards.
 * Derived fixtures add routes to the server, run commands through call(), then look at the reply,
 * the shell or the exit counter.
 */
#pragma once
// An application with a data root, the recording desktop shell and the update commands, beside a
// loopback server that plays the update server (the test switch lets plain http reach it).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "commands/updater/register.h"
#include "data_root/data_root.h"
#include "platform/fake/fake_desktop_shell.h"
#include "platform/system/app_exit.h"
#include "support/dispatch_testing.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::updates {

// Counts exit requests instead of ending the test process; the counter is atomic, so a request may
// come from another thread.
struct RecordingExit : platform::AppExit {
  std::atomic<int> requests{0};
  void request_exit(int) override { ++requests; }
};

struct UpdaterFixture : ::testing::Test {
  testing::ScopedEnv loopback{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  base::TempDir tmp = base::TempDir::create("updater-test-");
  std::filesystem::path data_root = tmp.path() / "data";
  app::App app{{.async_threads = 2}};
  std::shared_ptr<platform::FakeDesktopShell> shell =
      std::make_shared<platform::FakeDesktopShell>();
  std::shared_ptr<RecordingExit> exit = std::make_shared<RecordingExit>();
  testing::LoopbackHttp server;

  UpdaterFixture() {
    app.state().manage(std::make_shared<data_root::DataRootState>(data_root));
    // The explicit type argument files the fake under its interface, while the fixture keeps the
    // concrete pointer for inspection.
    app.state().manage<platform::DesktopShell>(shell);
    app.state().manage<platform::AppExit>(exit);
    commands::updater::register_updater_commands(app.commands());
  }
  // The destructor body runs before members are destroyed, so the application shuts down while the
  // server, shell and temporary directory still exist.
  ~UpdaterFixture() override { app.shutdown(); }

  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }
  // The handler holds its own copy of body, since it runs after this call has returned.
  void serve(const std::string& path, std::string body) {
    server.server().Get(path, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/octet-stream");
    });
  }
};

}  // namespace tallow::updates
