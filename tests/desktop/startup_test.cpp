/*
 * Runs the start-up sequence against a fake host and a temporary data folder. One group of tests
 * calls `setup_application_state` directly, replacing single `StartupSteps` to make a chosen step
 * fail, and compares the exit code, the error dialog, `crash.log` and the registered state. The
 * other group calls `run`, which builds the host, creates the window, performs the set-up and ends
 * with an exit code. A set-up that succeeds answers no code; the failures tested here answer 1, 2
 * or 4, and `run` answers 101 for an unexpected exception or a host that cannot be built.
 */
#include "desktop/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "context/asset_fixture.h"
#include "db/connection.h"
#include "db/state.h"
#include "desktop/managed_state.h"
#include "desktop/run.h"
#include "migrations/mod.h"
#include "platform/fake/fake_host.h"
#include "profiles/boot_reads.h"
#include "profiles/profile_state.h"
#include "support/temp_files.h"

namespace tallow::desktop {
namespace {

namespace fs = std::filesystem;

// Points the per-user data folder at a temporary folder for one test and restores the environment.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied before the variable changes, since the pointer from `getenv` may not
    // survive `setenv`. An unset variable leaves `old_` empty, which tells the destructor to unset
    // it again.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Counts the entry headers of a crash log: "=== " counts only at the start of the text or right
// after a newline. For "=== a\nx === b\n=== c" the answer is 2, as the middle marker stands inside
// a line.
int count_entries(const std::string& log) {
  int n = 0;
  for (std::size_t pos = 0; (pos = log.find("=== ", pos)) != std::string::npos; pos += 4) {
    if (pos == 0 || log[pos - 1] == '\n') ++n;
  }
  return n;
}

class StartupTest : public ::testing::Test {
 protected:
  // `temp_` is declared before both `ScopedEnv` members, so the folder exists when they take its
  // path, and the environment is restored before the folder object goes away.
  StartupTest()
      : temp_(base::TempDir::create("startup-test-")),
        xdg_("XDG_DATA_HOME", temp_.path().string()),
        home_("HOME", temp_.path().string()) {}

  fs::path data_root() const { return temp_.path() / std::string(context::kIdentifier); }

  // Options that run the whole program on `fake` with a one-page interface; `set_up_` tells
  // whether the set-up step got through.
  RunOptions run_on(const std::shared_ptr<platform::FakeHost>& fake) {
    page_.add("/index.html", "<!doctype html><html><body>ok</body></html>");
    RunOptions options;
    options.assets = page_.record();
    // The host is shared rather than built here, so a test can still inspect its windows, dialogs
    // and events after `run` has returned.
    options.make_host = [fake] { return fake; };
    // The callback captures the fixture, so the options must be run while the test object lives.
    options.after_setup = [this](Runtime&) { set_up_ = true; };
    return options;
  }

  base::TempDir temp_;
  ScopedEnv xdg_;
  ScopedEnv home_;
  app::App app_;
  platform::FakeHost host_;
  testing::AssetFixture page_;
  bool set_up_ = false;
};

TEST_F(StartupTest, UnresolvableDataRootShowsTheDialogWritesNoCrashLogAndAnswersOne) {
  // These shadow the fixture's own settings for this test only. They are destroyed first and put
  // the temporary folder back.
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  std::optional<int> code = setup_application_state(app_, host_, default_startup_steps());
  EXPECT_EQ(code, 1);
  auto boxes = host_.error_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Tallowmere 启动失败");
  EXPECT_EQ(boxes[0].text,
            "Tallowmere 启动失败:无法定位用户数据目录\n\n详情:无法获取 app_data_dir: Unknown "
            "path\n\n请联系管理员或重新安装。");
  // With no data root there is no place for a crash log, and nothing may appear under the folder
  // the fixture had set up.
  EXPECT_FALSE(fs::exists(data_root()));
  EXPECT_EQ(app_.state().try_get<SidecarSlot>(), nullptr);
}

// The database whose opening started before the host is the one registered; a later set-up on
// the same steps, with nothing left waiting, opens one at once.
TEST_F(StartupTest, DatabaseOpenedEarlyIsRegisteredAndALaterSetupOpensItsOwn) {
  StartupSteps steps = default_startup_steps();
  steps.begin_boot_reads = {};
  // Called once for two set-ups: the first finds a database waiting, the second does not, and both
  // must end with one at the latest schema version.
  steps.prepare_database();
  app::App second;
  platform::FakeHost host2;
  for (app::App* app : {&app_, &second}) {
    EXPECT_EQ(setup_application_state(*app, app == &app_ ? host_ : host2, steps), std::nullopt);
    auto* database = app->state().try_get<db::DbState>();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(db::read_schema_version(*database->lock()), migrations::LATEST_SCHEMA_VERSION);
  }
}

TEST_F(StartupTest, StagingFailureAppendsOneCrashLogEntryPerStartAndAnswersFour) {
  // A file where the `profiles` folder must be.
  fs::create_directories(data_root());
  std::ofstream(data_root() / "profiles") << "in the way";

  EXPECT_EQ(setup_application_state(app_, host_, default_startup_steps()), 4);
  auto boxes = host_.error_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string prefix = "Tallowmere 启动失败:数据目录迁移错误\n\n详情:";
  const std::string suffix = "\n\n请联系管理员。";
  // This must stop the test on failure: with a shorter text the subtraction below would wrap
  // around and `substr` would throw.
  ASSERT_GT(boxes[0].text.size(), prefix.size() + suffix.size());
  EXPECT_EQ(boxes[0].text.substr(0, prefix.size()), prefix);
  EXPECT_EQ(boxes[0].text.substr(boxes[0].text.size() - suffix.size()), suffix);

  const std::string log = testing::read_file(data_root() / "crash.log");
  EXPECT_EQ(count_entries(log), 1);
  // The log repeats the dialog text in full, starting on its own line and followed by a blank
  // line.
  EXPECT_NE(log.find("\n" + boxes[0].text + "\n\n"), std::string::npos);
  EXPECT_EQ(app_.state().try_get<SidecarSlot>(), nullptr);

  // A second failing start adds a second entry after the first.
  app::App second;
  platform::FakeHost host2;
  // The second start has a fresh application and host but the same data folder, so the same
  // obstacle stops it and its entry lands in the same log.
  EXPECT_EQ(setup_application_state(second, host2, default_startup_steps()), 4);
  EXPECT_EQ(count_entries(testing::read_file(data_root() / "crash.log")), 2);
}

TEST_F(StartupTest, DatabaseFailureShowsItsDisplayTextAndAnswersTwo) {
  StartupSteps steps = default_startup_steps();
  // Only this step is replaced. The others run as in the program, so the data folder exists and
  // the crash log can be written.
  steps.open_and_register_database = [](app::AppState&) {
    throw Error("sqlite error: unable to open database file");
  };
  EXPECT_EQ(setup_application_state(app_, host_, steps), 2);
  auto boxes = host_.error_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "Tallowmere 启动失败:数据库初始化错误\n\n详情:sqlite error: unable to open database "
            "file\n\n请联系管理员或重装。");
  EXPECT_EQ(count_entries(testing::read_file(data_root() / "crash.log")), 1);
  // Nothing after the failing step exists.
  EXPECT_EQ(app_.state().try_get<SidecarSlot>(), nullptr);
  EXPECT_EQ(app_.state().try_get<BrowserTabsState>(), nullptr);
}

TEST_F(StartupTest, UnwritableCrashLogChangesNeitherDialogNorExitCode) {
  StartupSteps steps = default_startup_steps();
  // The data root is a file, so neither `profiles` nor crash.log can be made in it.
  fs::create_directories(temp_.path());
  // The temporary stream is closed at the end of the statement, so the file is in place before the
  // set-up begins.
  std::ofstream(data_root()) << "a file, not a folder";
  EXPECT_EQ(setup_application_state(app_, host_, steps), 4);
  ASSERT_EQ(host_.error_boxes().size(), 1u);
  // `rfind` with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(host_.error_boxes()[0].text.rfind("Tallowmere 启动失败:数据目录迁移错误", 0), 0u);
}

// The program's set-up reads the start-up profile ahead of the page, once.
TEST_F(StartupTest, SetupBeginsTheStartupProfileReads) {
  EXPECT_EQ(setup_application_state(app_, host_, default_startup_steps()), std::nullopt);
  auto* reads = app_.state().try_get<profiles::BootReads>();
  auto* database = app_.state().try_get<db::DbState>();
  ASSERT_NE(reads, nullptr);
  ASSERT_NE(database, nullptr);
  // Taking the reads for "user-local" also sets the profile key, as the check on `ProfileState`
  // shows. The reply holds one workspace together with the listing of that same workspace.
  std::optional<profiles::BootReply> boot =
      profiles::take_boot_reads(*reads, *database, "user-local");
  ASSERT_TRUE(boot.has_value());
  EXPECT_EQ(*app_.state().try_get<profiles::ProfileState>()->key.lock(), "user-local");
  ASSERT_EQ(boot->workspaces.size(), 1u);
  ASSERT_TRUE(boot->listing.has_value());
  EXPECT_EQ(boot->listing->workspace_id, boot->workspaces[0].id);
  // The reads can be taken once; a second call for the same profile gets nothing.
  EXPECT_FALSE(profiles::take_boot_reads(*reads, *database, "user-local").has_value());
}

TEST_F(StartupTest, WithoutADisplayTheDialogTextGoesToStandardError) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  // With dialogs unavailable the same text must still reach the user, so it is looked for on
  // standard error and no box may be recorded.
  host_.set_dialogs_available(false);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(setup_application_state(app_, host_, default_startup_steps()), 1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(host_.error_boxes().empty());
  EXPECT_NE(err.find("Tallowmere 启动失败\n"), std::string::npos);
  EXPECT_NE(err.find("详情:无法获取 app_data_dir: Unknown path"), std::string::npos);
}

TEST_F(StartupTest, SuccessfulSetupRegistersEmptyStateAndTheEventSink) {
  StartupSteps steps = default_startup_steps();
  // Without the boot reads no profile is chosen during set-up, so the key and folder must be unset
  // and the tables still empty.
  steps.begin_boot_reads = {};
  EXPECT_EQ(setup_application_state(app_, host_, steps), std::nullopt);
  EXPECT_TRUE(host_.error_boxes().empty());
  EXPECT_TRUE(fs::is_directory(data_root() / "profiles"));
  EXPECT_FALSE(fs::exists(data_root() / "crash.log"));

  auto* profile = app_.state().try_get<profiles::ProfileState>();
  ASSERT_NE(profile, nullptr);
  EXPECT_FALSE(profile->key.lock()->has_value());
  EXPECT_FALSE(profile->dir.lock()->has_value());

  auto* database = app_.state().try_get<db::DbState>();
  ASSERT_NE(database, nullptr);
  {
    // The inner block gives the connection back before the test goes on to the other state and to
    // the event.
    auto conn = database->lock();
    EXPECT_EQ(db::read_schema_version(*conn), migrations::LATEST_SCHEMA_VERSION);
    for (const char* table : {"workspaces", "template_libraries", "resources"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(conn->query_row<std::int64_t>(
                    std::string("SELECT COUNT(*) FROM ") + table,
                    [](sqlite::Statement& st) { return st.get<std::int64_t>(0); }),
                0);
    }
  }

  SidecarSlot* sidecar = app_.state().try_get<SidecarSlot>();
  ASSERT_NE(sidecar, nullptr);
  EXPECT_FALSE(sidecar->child.lock()->has_value());
  BrowserTabsState* tabs = app_.state().try_get<BrowserTabsState>();
  ASSERT_NE(tabs, nullptr);
  EXPECT_TRUE(tabs->tabs.lock()->empty());

  // The host is the application handle now: events reach its listeners.
  host_.listeners().listen("main", "tm-rust-panic", {}, 9);
  // The payload is JSON text already. It is placed as it is in an envelope with the event name and
  // an id, not quoted as a string.
  app_.emit("tm-rust-panic", R"({"message":"m","location":null,"backtrace":null})");
  ASSERT_EQ(host_.callbacks().size(), 1u);
  EXPECT_EQ(
      host_.callbacks()[0].argument,
      R"({"event":"tm-rust-panic","id":1,"payload":{"message":"m","location":null,"backtrace":null}})");
}

// The whole start-up on the recording host: the window comes first, then the set-up step.
TEST_F(StartupTest, RunCreatesTheMainWindowThenSetsUpAndServesTheInterface) {
  auto fake = std::make_shared<platform::FakeHost>();
  std::optional<app::Reply> reply;
  platform::SchemeResponse page;
  RunOptions options = run_on(fake);
  // Replaces the callback from `run_on`, so `set_up_` stays false here. The lambda talks to the
  // running host and then asks it to quit with 0, the code that `run` returns. It captures locals
  // by reference, which is fine because `run` finishes before they go out of scope.
  options.after_setup = [&](Runtime& rt) {
    reply = fake->invoke(platform::FakeHost::interface_message("get_platform_id"));
    page = fake->request_app_scheme("/");
    rt.host.quit(0);
  };
  EXPECT_EQ(run(std::move(options)), 0);

  auto windows = fake->windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].title, "Tallowmere");
  EXPECT_EQ(windows[0].url, "tallow://localhost/index.html");
  EXPECT_EQ(windows[0].width, 1600);
  EXPECT_EQ(windows[0].height, 960);
  EXPECT_EQ(windows[0].min_width, 1200);
  EXPECT_EQ(windows[0].min_height, 720);
  EXPECT_TRUE(windows[0].maximized);
  ASSERT_TRUE(windows[0].icon.has_value());
  EXPECT_EQ(windows[0].icon->width, 32u);

  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->json, "\"desktop-linux-x64\"");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html");
  // Asking to quit produces two events: the request first, then the exit itself.
  EXPECT_EQ(fake->run_events(), (std::vector<platform::RunEvent>{platform::RunEvent::Ready,
                                                                 platform::RunEvent::ExitRequested,
                                                                 platform::RunEvent::Exit}));
}

TEST_F(StartupTest, RunAnswersTheFailingStepsExitCodeAfterTheWindowExists) {
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto fake = std::make_shared<platform::FakeHost>();
  // The window is created before the set-up step, so it exists even though the step failed and
  // `after_setup` was never reached.
  EXPECT_EQ(run(run_on(fake)), 1);
  EXPECT_FALSE(set_up_);
  EXPECT_EQ(fake->windows().size(), 1u);
  EXPECT_EQ(fake->error_boxes().size(), 1u);
}

TEST_F(StartupTest, AnUnexpectedExceptionInTheSetUpIsAPanicThatEndsWithCode101) {
  auto fake = std::make_shared<platform::FakeHost>();
  RunOptions options = run_on(fake);
  // An `Error` from a step becomes a dialog and that step's own code, as in the database test. A
  // `std::logic_error` takes the other way out: a message on standard error, no dialog, and code
  // 101.
  options.steps.stage_legacy_root_data = [](const fs::path&) {
    throw std::logic_error("staging broke");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(std::move(options)), 101);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("staging broke"), std::string::npos);
  EXPECT_FALSE(set_up_);
  EXPECT_TRUE(fake->error_boxes().empty());
  EXPECT_EQ(fake->run_events().back(), platform::RunEvent::Exit);
}

TEST(Run, AFailureToBuildTheHostEndsWithCode101) {
  testing::AssetFixture assets;
  assets.add("/index.html", "<html></html>");
  RunOptions options;
  options.assets = assets.record();
  // The return type must be written out: the body only throws, so it would be deduced as `void`
  // and would not fit `make_host`.
  options.make_host = []() -> std::shared_ptr<platform::Host> {
    throw Error("cannot open display");
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(run(std::move(options)), 101);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("error while building the application: cannot open display"),
            std::string::npos);
}

}  // namespace
}  // namespace tallow::desktop
