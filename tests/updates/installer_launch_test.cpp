/*
 * Runs the installer launch for real: packages are built with tar, signed with a throwaway Ed25519
 * key, and handed to a script that waits for a process, unpacks and starts the program. Child
 * processes stand in for the running program, so a test decides when the wait ends. The outcome is
 * read from what the script leaves behind: its log, the unpacked files, a marker or FIFO written
 * by the relaunched program, and reports posted to the local server. A launch sets a process-wide
 * flag that refuses the next one, so the fixture clears it before and after a test. Refusals come
 * back as error text.
 */
#include "updates/installer_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.h"
#include "base/fs.h"
#include "base/process.h"
#include "updater_fixture.h"

namespace tallow::updates {
namespace {

namespace fs = std::filesystem;

// An Ed25519 key pair made for the test.
struct KeyPair {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  KeyPair() {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY* raw = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &raw);
    EVP_PKEY_CTX_free(ctx);
    // Freeing the context leaves the generated key alive, and the unique_ptr takes it over here.
    key.reset(raw);
  }
  std::string public_b64() const {
    // A raw Ed25519 public key is 32 bytes, the form that is passed on in base64.
    std::string bytes(32, '\0');
    std::size_t len = bytes.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(bytes.data()), &len);
    return base::base64_encode(bytes);
  }
  std::string sign_b64(const std::string& data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 hashes internally, so no digest is named and the data is signed in one call instead
    // of update and final steps. The signature is 64 bytes.
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    std::size_t len = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(ctx);
    return base::base64_encode(sig);
  }
};

struct LaunchTest : UpdaterFixture {
  KeyPair keys;
  fs::path app_dir = tmp.path() / "O'Neil app";  // an apostrophe reaches the script unchanged
  fs::path target = app_dir / "tallowmere";
  fs::path marker = tmp.path() / "relaunched";
  // Points the runtime directory at the test's own folder, which is where the search for left-over
  // private folders looks.
  testing::ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path().c_str()};
  fs::path script;  // of the latest launch
  // The hand-over's log, for a failure's message.
  std::string hand_over_log() const {
    // The log lies beside the script. Before a successful launch there is no script and the text
    // is empty.
    return script.empty() ? "" : testing::read_file(script.parent_path() / "tm-hand-over.log");
  }

  LaunchTest() {
    // The flag outlives a fixture, so a launch in an earlier test would otherwise have this one
    // refused.
    reset_install_launch_flag();
    fs::create_directories(app_dir);
  }
  ~LaunchTest() override { reset_install_launch_flag(); }

  // A .tar.gz made by tar of `files` (name, content, mode).
  fs::path package(const std::string& name,
                   const std::vector<std::tuple<std::string, std::string, int>>& files) {
    const fs::path stage = tmp.path() / ("stage-" + name);
    for (const auto& [file, content, mode] : files) {
      testing::write_file(stage / file, content);
      // tar records the mode, so a 0755 program is still executable after unpacking.
      fs::permissions(stage / file, static_cast<fs::perms>(mode));
    }
    const fs::path out = tmp.path() / name;
    base::ProcessOptions tar;
    // Packing "." from inside the stage keeps the stage's path out of the entries, so they unpack
    // straight into the program's folder.
    tar.argv = {"tar", "-czf", out.string(), "-C", stage.string(), "."};
    tar.inherit_env = true;
    EXPECT_TRUE(base::run_process(tar).success());
    return out;
  }
  void sign(const fs::path& file) {
    // The signature covers the file's present bytes, so sign after the last change to it. The line
    // end after the base64 must be tolerated by the reader.
    testing::write_file(file.string() + ".sig", keys.sign_b64(testing::read_file(file)) + "\n");
  }
  // A process that stands for the running program until the test ends it.
  pid_t stand_in() {
    // The child either becomes sleep or leaves through _exit, so it never runs the test's own
    // clean-up. The caller must kill and reap it: an unreaped child keeps its process id.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // The id of a process that has ended already.
  static pid_t ended() {
    // Reaping the child releases its id, so a hand-over given this id has nothing to wait for.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
  }
  // Passes the test's public key in place of the built-in one. Tests that expect a refusal give 0
  // as the process id, as no waiting is reached.
  HandOver hand_over(pid_t pid) { return HandOver{target, pid, keys.public_b64()}; }
  static bool eventually(const std::function<bool()>& done) {
    // 150 tries with 100 ms between them give up after about 15 seconds.
    for (int i = 0; i < 150; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string launch(const fs::path& file, const HandOver& h,
                     const std::optional<InstallerReportContext>& report = std::nullopt) {
    try {
      // The path is assigned when the launch succeeds; after a refusal it still names the previous
      // script.
      script = launch_installer_with_hand_over(file.string(), report, h);
      return "started";
    } catch (const Error& e) {
      return e.text();
    }
  }
};

TEST_F(LaunchTest, TheHandOverWaitsUnpacksAndRelaunches) {
  const fs::path update =
      package("update.tar.gz",
              {{"tallowmere", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n", 0755},
               {"resources/new.txt", "new", 0644}});
  sign(update);
  const pid_t running = stand_in();
  ASSERT_EQ(launch(update, hand_over(running)), "started");
  // Once the hand-over waits for the program, nothing is unpacked while the program runs.
  EXPECT_TRUE(eventually([&] {
    return hand_over_log().find("Waiting for main process to exit...") != std::string::npos;
  }));
  // The wait message is already in the log, so a missing unpack message means the script is held
  // at the wait.
  EXPECT_EQ(hand_over_log().find("Unpacking update..."), std::string::npos);
  EXPECT_FALSE(fs::exists(app_dir / "resources" / "new.txt"));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return fs::exists(marker); }));
  EXPECT_EQ(testing::read_file(app_dir / "resources" / "new.txt"), "new");
  EXPECT_EQ(testing::read_file(marker), target.string() + "\n");
  // A second launch is refused while the first one stands.
  EXPECT_EQ(launch(update, hand_over(running)), "安装流程已启动,请勿重复点击");
}

// The first line written into the FIFO `path`; empty when nothing arrives within the failure
// bound (a generous one: the hand-over normally writes within a second).
std::string first_line_from(const fs::path& path) {
  // Opening without blocking returns at once even if no writer has come; a writer that opens the
  // FIFO first waits for this reader.
  base::UniqueFd fifo(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fifo) return "";
  std::string line;
  pollfd ready{fifo.get(), POLLIN, 0};
  // The 60 seconds apply to a single wait, not to the whole loop.
  while (line.find('\n') == std::string::npos && ::poll(&ready, 1, 60'000) > 0) {
    char buffer[256];
    const ssize_t got = ::read(fifo.get(), buffer, sizeof buffer);
    // A read of 0 means the writer has closed, and errors other than EAGAIN end the loop too.
    // EAGAIN just goes back to poll.
    if (got <= 0 && !(got < 0 && errno == EAGAIN)) break;
    if (got > 0) line.append(buffer, static_cast<std::size_t>(got));
  }
  return line.substr(0, line.find('\n'));
}

TEST_F(LaunchTest, APackageReplacedAfterTheCheckIsNotWhatInstalls) {
  // Both packages write their word to the same FIFO, so the line that arrives tells which one was
  // started.
  const fs::path fifo = tmp.path() / "relaunched.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path update =
      package("update.tar.gz",
              {{"tallowmere", "#!/bin/sh\necho signed > '" + fifo.string() + "'\n", 0755}});
  sign(update);
  const pid_t running = stand_in();
  ASSERT_EQ(launch(update, hand_over(running)), "started");
  // The hand-over works from a private folder, on the copy it checked.
  const fs::path dir = script.parent_path();
  // owner_all is mode 0700: group and others have no access at all.
  EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(testing::read_file(dir / "package"), testing::read_file(update));
  // While the program still runs, the package at the checked path is replaced by an unsigned one.
  const fs::path unsigned_update =
      package("unsigned.tar.gz",
              {{"tallowmere", "#!/bin/sh\necho unsigned > '" + fifo.string() + "'\n", 0755},
               {"planted.txt", "planted", 0644}});
  // The rename puts other bytes under the very path that was checked. Its signature goes too, so
  // nothing valid is left at that path to fall back on.
  fs::rename(unsigned_update, update);
  fs::remove(update.string() + ".sig");
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(first_line_from(fifo), "signed") << hand_over_log();
  // Unpacking precedes the relaunch, so once the line has arrived this file would already be there
  // if the replaced package had been used.
  EXPECT_FALSE(fs::exists(app_dir / "planted.txt"));
}

TEST_F(LaunchTest, ARefusedPackageLeavesNoPrivateCopy) {
  const fs::path update = package("u.tar.gz", {{"tallowmere", "#!/bin/sh\n", 0755}});
  KeyPair other;
  // A well-formed signature by another key: it decodes properly but does not match the public key
  // handed over.
  testing::write_file(update.string() + ".sig", other.sign_b64(testing::read_file(update)));
  EXPECT_EQ(launch(update, hand_over(0)), "安装包签名无法验证，已取消安装");
  const fs::path zip = tmp.path() / "u.zip";
  testing::write_file(zip, "zip");
  // Signed properly, so the refusal comes from the file type and not from the signature.
  sign(zip);
  EXPECT_EQ(launch(zip, hand_over(0)), "不支持的安装包类型: u.zip");
  for (const fs::directory_entry& entry : fs::directory_iterator(tmp.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tallowmere-update-"))
        << entry.path();
  }
}

TEST_F(LaunchTest, FailuresAreReportedToTheUpdateServer) {
  // The handlers run on the server's threads while the test reads the list, so both sides take the
  // lock.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> reports;
  for (const char* path : {"/api/v1/version/install-report", "/api/v1/client/error-report"}) {
    server.server().Post(path, [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> hold(mutex);
      reports.emplace_back(req.path, req.body);
      res.set_content("{}", "application/json");
    });
  }
  // The surplus slashes after the base must not break the report paths, and the quote in the
  // device id must be escaped for the body to parse.
  const InstallerReportContext ctx{server.url("/") + "//", "dev\"1", "linux", "1.0", "2.0"};
  // No program in the package: the relaunch report.
  const fs::path empty = package("empty.tar.gz", {{"readme", "r", 0644}});
  sign(empty);
  ASSERT_EQ(launch(empty, hand_over(ended()), ctx), "started");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    return !reports.empty();
  })) << hand_over_log();
  {
    // The block ends the lock before the second launch, whose handler needs the same mutex to
    // store its report.
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_EQ(reports[0].first, "/api/v1/client/error-report");
    const json::Value body = json::parse(reports[0].second);
    EXPECT_EQ(body.find("deviceId")->as_string(), "dev\"1");
    EXPECT_EQ(body.find("errorCode")->as_string(), "wrapper-exe-not-found");
    // The relaunch report carries the new version, 2.0, not the 1.0 being replaced.
    EXPECT_EQ(body.find("appVersion")->as_string(), "2.0");
    // contextJson is a string that itself holds JSON, hence the second parse.
    EXPECT_NE(json::parse(body.find("contextJson")->as_string())
                  .find("wrapperLogTail")
                  ->as_string()
                  .find("Target exe not found"),
              std::string::npos);
  }
  // A damaged archive: the install report with tar's exit code.
  reset_install_launch_flag();
  const fs::path broken = tmp.path() / "broken.tar.gz";
  testing::write_file(broken, "not an archive");
  // The signature is valid for the damaged bytes, so the launch passes the check and tar is what
  // fails.
  sign(broken);
  ASSERT_EQ(launch(broken, hand_over(ended()), ctx), "started");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> hold(mutex);
    // The list still holds the first launch's report, so the new one is the second entry.
    return reports.size() == 2;
  })) << hand_over_log();
  std::lock_guard<std::mutex> hold(mutex);
  EXPECT_EQ(reports[1].first, "/api/v1/version/install-report");
  const json::Value body = json::parse(reports[1].second);
  EXPECT_EQ(body.find("result")->as_string(), "failed");
  EXPECT_EQ(body.find("fromVer")->as_string(), "1.0");
  EXPECT_GT(body.find("errorCode")->as_int(), 0);
}

TEST_F(LaunchTest, NothingRunsWithoutAVerifiedSignature) {
  const fs::path update = package("u.tar.gz", {{"tallowmere", "#!/bin/sh\n", 0755}});
  const pid_t none = 0;
  // A missing file is reported as such, ahead of the signature check.
  EXPECT_EQ(launch(tmp.path() / "missing.tar.gz", hand_over(none)),
            "安装包不存在: " + (tmp.path() / "missing.tar.gz").string());
  EXPECT_EQ(launch(update, hand_over(none)), "安装包签名无法验证，已取消安装");  // no .sig
  KeyPair other;
  testing::write_file(update.string() + ".sig", other.sign_b64(testing::read_file(update)));
  EXPECT_EQ(launch(update, hand_over(none)), "安装包签名无法验证，已取消安装");
  testing::write_file(update.string() + ".sig", "not base64!");
  EXPECT_EQ(launch(update, hand_over(none)), "安装包签名无法验证，已取消安装");
  sign(update);
  // An empty public key refuses even a package that was signed properly a line earlier.
  EXPECT_EQ(launch(update, HandOver{target, none, ""}), "安装包签名无法验证，已取消安装");
  EXPECT_EQ(built_in_update_public_key(), "");  // this build has no key: the command refuses
  // The command takes no key from its caller and relies on the built-in one, so the good signature
  // does not help.
  EXPECT_EQ(call("launch_installer", R"({"path":)" + json::to_text(update.string()) + "}"),
            "error: 安装包签名无法验证，已取消安装");

  const fs::path zip = tmp.path() / "u.zip";
  testing::write_file(zip, "zip");
  sign(zip);
  EXPECT_EQ(launch(zip, hand_over(none)), "不支持的安装包类型: u.zip");
  // No signature is written for these, yet they get their own message, so the extension is looked
  // at first and without regard to case.
  for (const char* name : {"setup.EXE", "setup.msi"}) {
    testing::write_file(tmp.path() / name, "x");
    EXPECT_TRUE(launch(tmp.path() / name, hand_over(none)).starts_with("检测到旧版 MSI 更新包"));
  }
  EXPECT_FALSE(fs::exists(marker));
  // A refused launch must leave the running program open, so no exit may have been requested.
  EXPECT_EQ(exit->requests, 0);
}

}  // namespace
}  // namespace tallow::updates
