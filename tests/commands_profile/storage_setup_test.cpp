// The data root a host keeps in its state.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/state.h"
#include "base/fs.h"
#include "context/app_config.h"
#include "profiles/storage_setup.h"
#include "support/scoped_env.h"

namespace tallow::profiles {
namespace {

namespace fs = std::filesystem;

TEST(StorageSetupTest, DataRootIsKeptInState) {
  const base::TempDir tmp = base::TempDir::create("kept-root-test-");
  testing::ScopedEnv xdg("XDG_DATA_HOME", (tmp.path() / "xdg").c_str());
  app::AppState state;
  keep_data_root(state, tmp.path() / "kept");
  EXPECT_EQ(data_root_of(state), tmp.path() / "kept");
  keep_data_root(state, tmp.path() / "second");  // the first stays
  EXPECT_EQ(data_root_of(state), tmp.path() / "kept");

  app::AppState lazy;  // no set-up step: resolved on first use, then kept
  const fs::path first = data_root_of(lazy);
  EXPECT_EQ(first, tmp.path() / "xdg" / std::string(context::kIdentifier));
  testing::ScopedEnv other("XDG_DATA_HOME", (tmp.path() / "other").c_str());
  EXPECT_EQ(data_root_of(lazy), first);
}

}  // namespace
}  // namespace tallow::profiles
