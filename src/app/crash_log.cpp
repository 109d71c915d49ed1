#include "app/crash_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/time.h"

namespace tallow::app {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw base::OsError(errno);
    }
    if (n == 0) throw Error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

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

  Fd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw base::OsError(errno);
  write_all(fd.get(), entry);
  return file;
}

}  // namespace tallow::app
