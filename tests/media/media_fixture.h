#pragma once
// An application with a data root, an active profile whose workspaces folder exists, and the
// media commands; stand-in programs are small shell scripts written into the temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "commands/media/register.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "support/dispatch_testing.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::media {

struct MediaFixture : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("media-cmd-test-");
  std::filesystem::path data_root = tmp.path() / "data";
  std::filesystem::path profile_dir = data_root / "profiles" / "user-1";
  std::filesystem::path workspaces = profile_dir / "workspaces";
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();

  MediaFixture() {
    std::filesystem::create_directories(workspaces);
    app.state().manage(profile);
    app.state().manage(std::make_shared<data_root::DataRootState>(data_root));
    commands::media::register_media_commands(app.commands());
    *profile->dir.lock() = profile_dir;
  }
  ~MediaFixture() override { app.shutdown(); }

  std::string call(std::string command, std::string_view args) {
    return testing::call_command(app, std::move(command), args);
  }

  // An executable shell script at `path` with `body` after the "#!/bin/sh" line.
  static std::filesystem::path script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
  }
};

}  // namespace tallow::media
