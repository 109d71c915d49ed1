#pragma once
// A desktop shell for tests: records every call in order and answers with scripted failures.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/desktop_shell.h"

namespace tallow::platform {

class FakeDesktopShell : public DesktopShell {
 public:
  struct Call {
    std::string method;  // "show_folder", "reveal_file", "open", "start", "print"
    std::string target;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void show_folder(const std::filesystem::path& folder) override;
  void reveal_file(const std::filesystem::path& file) override;
  void open_with_default_app(std::string_view target) override;
  void start_with_default_app(std::string_view target) override;
  std::string_view opener_label() const override { return "fake open"; }
  std::optional<std::string> print_file(const std::filesystem::path& file) override;

  // Makes every later call of `method` fail with `text` (throw, or the print's reason).
  void fail(const std::string& method, const std::string& text);
  std::vector<Call> calls() const;

 private:
  void record(const char* method, std::string target);

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<std::string, std::string> failures_;
};

}  // namespace tallow::platform
