#pragma once
// Helpers of the office tool's tests: the LibreOffice-made fixtures copied into a folder of the
// test's own, a part swapped into a package, parts read back, and the tool run in-process.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "cli.h"
#include "support/build_paths.h"
#include "support/temp_files.h"
#include "zip/zip_reader.h"
#include "zip/zip_writer.h"

namespace tallow::ploverkit::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return tallow::testing::fixtures_dir() / "ploverkit" / name;
}

// Every part of a package by name.
inline std::map<std::string, std::string> parts_of(const std::filesystem::path& package) {
  std::map<std::string, std::string> out;
  const zip::ZipArchive zip = zip::ZipArchive::open(package);
  for (const zip::ZipEntry& e : zip.entries()) out[e.name] = zip.read(e);
  return out;
}

inline std::string part_of(const std::filesystem::path& package, const std::string& name) {
  return parts_of(package).at(name);
}

// A copy of `source` with `replaced` parts put in (new names appended).
inline std::string with_parts(const std::filesystem::path& source,
                              const std::map<std::string, std::string>& replaced) {
  const zip::ZipArchive zip = zip::ZipArchive::open(source);
  zip::ZipWriter writer;
  std::map<std::string, std::string> rest = replaced;
  for (const zip::ZipEntry& e : zip.entries()) {
    auto it = rest.find(e.name);
    writer.add(e.name, it != rest.end() ? it->second : zip.read(e));
    if (it != rest.end()) rest.erase(it);
  }
  for (const auto& [name, bytes] : rest) writer.add(name, bytes);
  return std::move(writer).finish();
}

struct Workspace {
  tallow::testing::TempFiles files;
  std::filesystem::path copy(const std::string& fixture_name, const std::string& as = "") {
    return files.write(as.empty() ? fixture_name : as, base::read_file(fixture(fixture_name)));
  }
  // Runs a batch given as JSON text over `document`.
  CliOutput batch(const std::filesystem::path& document, const std::string& commands) {
    const auto input = files.write("batch.json", commands);
    return run_cli({"batch", document.string(), "--input", input.string(), "--json"});
  }
};

}  // namespace tallow::ploverkit::testing
