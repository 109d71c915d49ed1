#pragma once
// Where a test or benchmark finds the source tree, its fixtures, the build folder and the programs
// the build made. They are read at run time from tm_test_paths.txt, which the configure step writes
// into the build folder, and never compiled in: objects free of the tree's absolute paths are the
// same in every clone, so the compiler cache shares them between trees at different paths.
//
// The file is looked for beside the running binary (/proc/self/exe) and in each folder above it,
// so it is found whether ctest or a person starts the binary, from any working folder. Each
// function throws std::runtime_error, naming the binary, when no such file is above it (a binary
// copied out of its build folder) or the file lacks the entry asked for (a program this build
// does not make).
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tallow::testing {

namespace build_paths_detail {

// The entries of the nearest tm_test_paths.txt above the running binary, and the file's path.
struct Entries {
  std::filesystem::path file;
  std::map<std::string, std::filesystem::path> paths;
};

inline Entries load() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("test paths: cannot read /proc/self/exe: " + ec.message());
  for (std::filesystem::path dir = exe.parent_path();; dir = dir.parent_path()) {
    Entries found{dir / "tm_test_paths.txt", {}};
    if (std::ifstream in(found.file); in) {
      for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) found.paths[line.substr(0, eq)] = line.substr(eq + 1);
      }
      return found;
    }
    if (dir == dir.parent_path()) break;
  }
  throw std::runtime_error("test paths: no tm_test_paths.txt in " + exe.parent_path().string() +
                           " or any folder above it; run " + exe.string() +
                           " inside the build folder that configured it");
}

inline const std::filesystem::path& entry(const std::string& key) {
  static const Entries entries = load();
  const auto it = entries.paths.find(key);
  if (it == entries.paths.end()) {
    throw std::runtime_error("test paths: " + entries.file.string() + " names no " + key);
  }
  return it->second;
}

}  // namespace build_paths_detail

// The source tree the build was configured from.
inline const std::filesystem::path& source_dir() { return build_paths_detail::entry("source"); }

// The tests' fixture files (tests/fixtures of the source tree).
inline const std::filesystem::path& fixtures_dir() {
  static const std::filesystem::path dir = source_dir() / "tests" / "fixtures";
  return dir;
}

// The build folder (the one holding CMakeCache.txt).
inline const std::filesystem::path& build_dir() { return build_paths_detail::entry("build"); }

// Where the display tests and window benchmarks leave their screenshots.
inline std::filesystem::path screenshots_dir() { return build_dir() / "display-screenshots"; }

// The programs the build makes.
inline const std::filesystem::path& testhost_bin() { return build_paths_detail::entry("testhost"); }
inline const std::filesystem::path& ploverkit_bin() {
  return build_paths_detail::entry("ploverkit");
}

}  // namespace tallow::testing
