// The skills page in the real window: the ffmpeg card reached through the module bar with the
// pointer, showing the ffmpeg the core finds on the system path rather than offering an install.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "display/display_scenario.h"
#include "display/display_window.h"
#include "display/workbench_steps.h"
#include "support/build_paths.h"

namespace tallow::desktop {
namespace {

using namespace std::chrono_literals;
using display::by_test_id;
using display::Window;

TEST(SkillsOnDisplay, TheFfmpegCardShowsTheFfmpegFoundOnThePath) {
  std::string available, card, buttons;
  Window w;
  ASSERT_EQ(w.run([&](Window& w) {
    // ffmpeg is one of the packages the project installs, so the core finds it on PATH.
    available = w.eval("window.__TALLOW_IPC__.invoke('ffmpeg_check_availability')").value_or("<none>");
    const auto skills = w.centre(display::with_text("nav[aria-label=模块导航栏] button", "🧩"));
    ASSERT_TRUE(skills.has_value()) << "no skills button in the module bar";
    w.click(*skills);
    const auto found = w.until(by_test_id("ffmpeg-found") + " && " + by_test_id("ffmpeg-card") + ".textContent");
    card = found ? *found : w.eval(by_test_id("ffmpeg-card") + "?.textContent").value_or("<no card>");
    buttons = w.eval("[..." + by_test_id("ffmpeg-card") + ".querySelectorAll('button')].length").value_or("");
    w.main([] {
      display::save_screen(
          (tallow::testing::screenshots_dir() / "skills-ffmpeg-found.png").string());
    });
  }),
            0);
  EXPECT_EQ(available, "true");
  EXPECT_NE(card.find("已找到 ffmpeg"), std::string::npos) << card;
  EXPECT_EQ(card.find("未安装"), std::string::npos) << card;
  EXPECT_EQ(buttons, "0");
}

}  // namespace
}  // namespace tallow::desktop
