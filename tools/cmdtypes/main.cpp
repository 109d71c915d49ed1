// Build-time generator of the interface's command types: registers every command of the program in
// a registry of its own and writes their argument and reply types as a TypeScript module.
// The file is replaced only when its text changes, so an unchanged table rebuilds nothing.
//
// Usage: tm-cmdtypes <output .ts file>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "base/fs.h"
#include "command_types.h"
#include "commands/all/register_all.h"

namespace {

bool holds(const std::filesystem::path& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tm-cmdtypes <output .ts file>\n";
    return 2;
  }
  try {
    tallow::app::CommandRegistry registry;
    tallow::commands::register_all_commands(registry);
    const std::string text = tallow::cmdtypes::write_command_types(registry.list());
    const std::filesystem::path out = argv[1];
    if (holds(out, text)) return 0;
    std::filesystem::create_directories(out.parent_path());
    tallow::base::write_file_atomic(out, text, 0666, tallow::base::Flush::No);
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tm-cmdtypes: " << e.what() << "\n";
    return 1;
  }
}
