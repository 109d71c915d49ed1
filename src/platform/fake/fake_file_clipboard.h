#pragma once
// A clipboard for tests: holds the last file list written, or one a test puts there as another
// program would, and fails on request.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/file_clipboard.h"

namespace tallow::platform {

class FakeFileClipboard : public FileClipboard {
 public:
  std::vector<std::string> read_file_paths() override;
  void write_file_paths(const std::vector<std::string>& paths) override;
  // The text set_text put there; reads fail as file-list reads do.
  std::string read_text() override;

  void set_paths(std::vector<std::string> paths);
  void set_text(std::string text);
  // Every later read (or write) throws Error with `text`; none clears it.
  void fail_reads(std::optional<std::string> text);
  void fail_writes(std::optional<std::string> text);
  std::vector<std::string> paths() const;
  int writes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> paths_;
  std::string text_;
  std::optional<std::string> read_failure_, write_failure_;
  int writes_ = 0;
};

}  // namespace tallow::platform
