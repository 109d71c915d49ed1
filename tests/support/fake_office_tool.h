#pragma once
// The fake office tool (tests/fixtures/data_table/fake_ploverkit.py) for one test: PLOVERKIT_BIN
// names it (or, for "tool absent", a file that does not exist), and its plan and call log live in
// a folder of the test's own.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/build_paths.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::testing {

inline std::filesystem::path fake_office_tool_path() {
  return fixtures_dir() / "data_table" / "fake_ploverkit.py";
}

// The office tool the build makes beside the program.
inline std::filesystem::path real_office_tool_path() { return ploverkit_bin(); }

class FakeOfficeTool {
 public:
  // Installed: the fake; Real: our own built tool (plans and the call log do not apply to it).
  enum class Presence { Installed, Absent, Real };
  explicit FakeOfficeTool(Presence presence = Presence::Installed)
      : tool_(presence == Presence::Installed ? fake_office_tool_path().string()
              : presence == Presence::Real    ? real_office_tool_path().string()
                                              : (dir_.path() / "missing-tool").string()),
        bin_("PLOVERKIT_BIN", tool_.c_str()),
        plan_dir_("FAKE_PLOVERKIT_DIR", dir_.path().c_str()) {}

  const std::string& tool() const { return tool_; }
  // Writes plan.json, e.g. R"({"mode":"fail_item","item":2})"; read by the tool on every call.
  void plan(const std::string& json) { write_file(dir_.path() / "plan.json", json); }
  // Makes every batch wait, once started, until release_batch(): plans that hold must also say
  // "hold":true.
  void hold_batches() {
    for (const char* name : {"started", "release"}) {
      if (::mkfifo((dir_.path() / name).c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    }
  }
  // Returns once a held batch has started, with the process id of the tool that runs it.
  int wait_batch_started() {
    std::ifstream started(dir_.path() / "started");
    std::string line;
    std::getline(started, line);
    return std::atoi(line.c_str());
  }
  // Lets the held batch go on.
  void release_batch() { std::ofstream(dir_.path() / "release") << "go\n"; }
  // One JSON line per call the tool received.
  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    const std::filesystem::path log = dir_.path() / "calls.jsonl";
    if (!std::filesystem::exists(log)) return lines;
    std::string text = read_file(log);
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  }

 private:
  base::TempDir dir_ = base::TempDir::create("fake-office-tool-");
  std::string tool_;
  ScopedEnv bin_;
  ScopedEnv plan_dir_;
};

}  // namespace tallow::testing
