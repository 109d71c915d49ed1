/*
 * Appends one timestamped entry to the crash log, throwing at the first step that fails.
 */
#include "app/crash_log.h"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"

namespace tallow::app {

std::filesystem::path append_crash_log(const std::filesystem::path& folder, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw base::OsError(ec.value());

  const std::filesystem::path file = folder / "crash.log";
  std::string entry = "=== ";
  entry += base::now_rfc3339_utc();
  entry += " ===\n";
  entry += text;
  entry += "\n\n";

  // O_APPEND puts each write at the file's current end, so earlier entries are kept; the umask
  // narrows the 0666 mode on creation.
  base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) throw base::OsError(errno);
  base::write_all(fd.get(), entry);
  return file;
}

}  // namespace tallow::app
