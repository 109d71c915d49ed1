/*
 * Stands in for the desktop by noting each request instead of carrying it out. The actions all go
 * through record, which logs the call and then throws if a failure was scripted for that name, so
 * failed attempts show up in calls() as well. Scripts and log share one mutex.
 */
#include "platform/fake/fake_desktop_shell.h"

#include "base/error.h"

namespace tallow::platform {

void FakeDesktopShell::record(const char* method, std::string target) {
  std::lock_guard lock(mutex_);
  calls_.push_back({method, std::move(target)});
  // The key is the short name passed in by the caller, so a failure for open_with_default_app must
  // be scripted as "open".
  if (auto it = failures_.find(method); it != failures_.end()) throw Error(it->second);
}

void FakeDesktopShell::show_folder(const std::filesystem::path& folder) {
  record("show_folder", folder.string());
}

void FakeDesktopShell::reveal_file(const std::filesystem::path& file) {
  record("reveal_file", file.string());
}

void FakeDesktopShell::open_with_default_app(std::string_view target) {
  record("open", std::string(target));
}

void FakeDesktopShell::start_with_default_app(std::string_view target) {
  record("start", std::string(target));
}

// Printing reports failure by value, so the scripted throw is caught here and its text becomes the
// reason; nullopt means the print succeeded.
std::optional<std::string> FakeDesktopShell::print_file(const std::filesystem::path& file) {
  try {
    record("print", file.string());
  } catch (const Error& e) {
    return std::string(e.text());
  }
  return std::nullopt;
}

void FakeDesktopShell::fail(const std::string& method, const std::string& text) {
  std::lock_guard lock(mutex_);
  failures_[method] = text;
}

std::vector<FakeDesktopShell::Call> FakeDesktopShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

}  // namespace tallow::platform
