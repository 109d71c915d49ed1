#pragma once
// Test files: a whole file read back, and a private folder for input files, removed with the fixture.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/fs.h"

namespace tallow::testing {

// The file's bytes; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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
