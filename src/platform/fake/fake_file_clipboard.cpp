/*
 * Simulates the system clipboard with a file list and a text that are held separately, so setting
 * one leaves the other alone. The reads and write_file_paths first check for a scripted failure.
 * The setters and paths() skip that check, which lets a test arrange or inspect the contents while
 * failures are switched on.
 */
#include "platform/fake/fake_file_clipboard.h"

#include "base/error.h"

namespace tallow::platform {

std::vector<std::string> FakeFileClipboard::read_file_paths() {
  std::lock_guard lock(mutex_);
  if (read_failure_) throw Error(*read_failure_);
  return paths_;
}

void FakeFileClipboard::write_file_paths(const std::vector<std::string>& paths) {
  std::lock_guard lock(mutex_);
  // Throwing before the assignment leaves the old list and the write count as they were, so
  // writes() counts successful writes only.
  if (write_failure_) throw Error(*write_failure_);
  paths_ = paths;
  ++writes_;
}

std::string FakeFileClipboard::read_text() {
  std::lock_guard lock(mutex_);
  if (read_failure_) throw Error(*read_failure_);
  return text_;
}

void FakeFileClipboard::set_text(std::string text) {
  std::lock_guard lock(mutex_);
  text_ = std::move(text);
}

// Does not touch writes_, so the count still shows only what was written through write_file_paths.
void FakeFileClipboard::set_paths(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  paths_ = std::move(paths);
}

void FakeFileClipboard::fail_reads(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  read_failure_ = std::move(text);
}

void FakeFileClipboard::fail_writes(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  write_failure_ = std::move(text);
}

std::vector<std::string> FakeFileClipboard::paths() const {
  std::lock_guard lock(mutex_);
  return paths_;
}

int FakeFileClipboard::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace tallow::platform
