#include "mutations/root_manifest.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "base/fs.h"
#include "mutations/resource_rows.h"

namespace tallow::mutations {

namespace {

void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void write_new_root_manifest(const std::filesystem::path& profile_dir, std::string_view root_id,
                             std::string_view file_name, std::string_view text,
                             std::string_view operation) {
  const std::filesystem::path velko = resolve_workspace_path(profile_dir, root_id, ".velko");
  std::error_code ec;
  std::filesystem::create_directories(velko, ec);
  if (ec) {
    write_stderr_line(fmt::format("[{}] failed to create dir {}: {}\n", operation, velko.string(),
                                  base::os_error_text(ec.value())));
    return;
  }
  const std::filesystem::path file = velko / file_name;
  try {
    base::write_file_atomic(file, text);
  } catch (const base::OsError& e) {
    write_stderr_line(
        fmt::format("[{}] failed to write manifest {}: {}\n", operation, file.string(), e.text()));
  }
}

}  // namespace tallow::mutations
