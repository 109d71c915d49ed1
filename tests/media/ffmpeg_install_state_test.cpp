/*
 * Pins the install state in two forms: the indented snake_case JSON kept on disk and the compact
 * camelCase answer of the JSON commands. The tests put a state file under the fixture's data_root,
 * by saving a state or by writing raw text, and then read it back through the loader or call.
 * Damaged text has to read as not installed. The last test follows availability through install,
 * uninstall and an environment override.
 */
#include "media/ffmpeg_install_state.h"

#include <gtest/gtest.h>

#include "media/ffmpeg_locate.h"
#include "media_fixture.h"

namespace tallow::media {
namespace {

using InstallStateTest = MediaFixture;

// The state lives inside the install folder, so removing that folder on uninstall takes the state
// with it.
std::filesystem::path state_file(const std::filesystem::path& root) {
  return ffmpeg_install_dir(root) / "install_state.json";
}

TEST_F(InstallStateTest, StoredAsIndentedJsonAndReadBack) {
  const Installed installed{"/d/bin/ffmpeg/ffmpeg", 1234, std::nullopt, "2026-01-02T03:04:05Z"};
  save_ffmpeg_install_state(data_root, installed);
  // On disk a missing label is written as null, and no newline follows the closing brace.
  EXPECT_EQ(testing::read_file(state_file(data_root)),
            "{\n  \"state\": \"installed\",\n  \"bin_path\": \"/d/bin/ffmpeg/ffmpeg\",\n"
            "  \"bytes\": 1234,\n  \"version_label\": null,\n"
            "  \"installed_at\": \"2026-01-02T03:04:05Z\"\n}");
  EXPECT_EQ(load_ffmpeg_install_state(data_root), FfmpegInstallState(installed));
  // The command drops a missing label instead of sending null, and both installed_at and failed_at
  // come out as timestamp.
  EXPECT_EQ(call("ffmpeg_get_install_state", "{}"),
            R"({"state":"installed","binPath":"/d/bin/ffmpeg/ffmpeg","bytes":1234,)"
            R"("timestamp":"2026-01-02T03:04:05Z"})");

  save_ffmpeg_install_state(data_root, InstallFailed{"boom", "2026-01-02T03:04:06Z"});
  EXPECT_EQ(call("ffmpeg_get_install_state", "{}"),
            R"({"state":"failed","error":"boom","timestamp":"2026-01-02T03:04:06Z"})");
  save_ffmpeg_install_state(data_root, NotInstalled{});
  EXPECT_EQ(testing::read_file(state_file(data_root)), "{\n  \"state\": \"not_installed\"\n}");
}

TEST_F(InstallStateTest, DamagedFilesReadAsNotInstalledAndStayInPlace) {
  // In order: negative size, fractional size, unknown state, missing failed_at, repeated key, text
  // after the object, no JSON at all.
  const char* cases[] = {
      R"({"state":"installed","bin_path":"x","bytes":-1,"installed_at":"t"})",
      R"({"state":"installed","bin_path":"x","bytes":1.5,"installed_at":"t"})",
      R"({"state":"broken"})",
      R"({"state":"failed","error":"e"})",
      R"({"state":"failed","state":"failed","error":"e","failed_at":"t"})",
      R"({"state":"not_installed"} x)",
      "not json",
  };
  for (const char* text : cases) {
    testing::write_file(state_file(data_root), text);
    EXPECT_EQ(call("ffmpeg_get_install_state", "{}"), R"({"state":"not_installed"})") << text;
    // Reading must neither repair nor delete the damaged file.
    EXPECT_EQ(testing::read_file(state_file(data_root)), text);
  }
  // Extra keys are ignored and "state" may come last.
  testing::write_file(state_file(data_root),
                      R"({"bin_path":"b","bytes":7,"x":1,"installed_at":"t","state":"installed",)"
                      R"("version_label":"7.1"})");
  EXPECT_EQ(
      call("ffmpeg_get_install_state", "{}"),
      R"({"state":"installed","binPath":"b","bytes":7,"versionLabel":"7.1","timestamp":"t"})");
}

TEST_F(InstallStateTest, UninstallRemovesTheFolderAndAvailabilityFollowsTheLookup) {
  EXPECT_EQ(call("ffmpeg_uninstall", "{}"), "null");  // nothing there
  // Both overrides hold to the end of the test, so an ffmpeg on the host cannot turn a "false"
  // into "true".
  testing::ScopedEnv no_path("PATH", "");
  testing::ScopedEnv no_env("FFMPEG_BIN", nullptr);
  EXPECT_EQ(call("ffmpeg_check_availability", "{}"), "false");
  // Availability follows this file, not the saved state, whose bin_path "b" names something else.
  script(ffmpeg_install_dir(data_root) / "ffmpeg", "exit 0");
  save_ffmpeg_install_state(data_root, Installed{"b", 1, "7", "t"});
  EXPECT_EQ(call("ffmpeg_check_availability", "{}"), "true");
  EXPECT_EQ(call("ffmpeg_uninstall", "{}"), "null");
  EXPECT_FALSE(std::filesystem::exists(ffmpeg_install_dir(data_root)));
  EXPECT_EQ(call("ffmpeg_get_install_state", "{}"), R"({"state":"not_installed"})");
  EXPECT_EQ(call("ffmpeg_check_availability", "{}"), "false");
  // An ffmpeg named by the environment makes it available while nothing is installed.
  const auto own = script(tmp.path() / "own-ffmpeg", "exit 0");
  // Shadows the unset FFMPEG_BIN above; PATH is still empty, so only this variable can supply the
  // program.
  testing::ScopedEnv env("FFMPEG_BIN", own.c_str());
  EXPECT_EQ(call("ffmpeg_check_availability", "{}"), "true");
}

}  // namespace
}  // namespace tallow::media
