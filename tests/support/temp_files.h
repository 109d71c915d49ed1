#pragma once
// A private folder for a test's input files, removed with the fixture.
#include <filesystem>
#include <string>

#include "base/fs.h"

namespace tallow::testing {

class TempFiles {
 public:
  // Writes `bytes` to a file of that name in the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_.path() / name;
    base::write_file_atomic(path, bytes);
    return path;
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  base::TempDir dir_ = base::TempDir::create();
};

}  // namespace tallow::testing
