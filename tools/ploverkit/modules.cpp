#include "modules.h"

#include <dlfcn.h>

#include <filesystem>

#include <fmt/format.h>

#include "package.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

void* module_entry(const char* file, const char* entry, std::string_view what) {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw ToolError(fmt::format("cannot find the {}: {}", what, ec.message()));
  const fs::path module = exe.parent_path() / file;
  // A module loaded once stays for the process; loading it again answers the same handle.
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle)
    throw ToolError(fmt::format("cannot load the {} {}: {}", what, module.string(), dlerror()));
  void* symbol = dlsym(handle, entry);
  if (!symbol) throw ToolError(fmt::format("the {} {} has no {}", what, module.string(), entry));
  return symbol;
}

}  // namespace tallow::ploverkit
