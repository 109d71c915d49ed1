/*
 * Reads and replaces whole files for callers that hand in a path as text. Both functions first
 * pass the path through confine_to_file_scope and then work on the resolved path it returns, while
 * error texts name the path as the caller gave it. Reading is bounded by kMaxFileBytes, and
 * writing goes through write_file_atomic.
 */
#include "base/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_read_failed(const std::string& path, const std::string& why) {
  throw Error("读取文件失败 " + path + ": " + why);
}

}  // namespace

std::string read_file_bytes(const FileScope& scope, const std::string& path) {
  const fs::path target = confine_to_file_scope(scope, path, FileAccess::Read);
  const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_read_failed(path, os_error_text(errno));
  struct stat info {};
  // The open descriptor is measured, not the path, so the size belongs to the file being read even
  // if the path is replaced meanwhile.
  if (::fstat(fd.get(), &info) != 0) throw_read_failed(path, os_error_text(errno));
  const std::string too_large = "文件超过 " + std::to_string(kMaxFileBytes) + " 字节的上限";
  // A file of exactly 104857600 bytes passes; one byte more is refused before its content is read.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) throw_read_failed(path, too_large);
  std::string bytes;
  try {
    bytes = read_up_to(fd.get(), kMaxFileBytes, static_cast<std::uint64_t>(info.st_size));
  } catch (const OsError& e) {
    throw_read_failed(path, e.text());
  }
  // The file may have grown since it was measured.
  if (bytes.size() > kMaxFileBytes) throw_read_failed(path, too_large);
  return bytes;
}

void write_file_bytes(const FileScope& scope, const std::string& path,
                      std::span<const std::uint8_t> bytes) {
  const fs::path target = confine_to_file_scope(scope, path, FileAccess::Write);
  // Used only in the error text; the folders are made for the resolved target.
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) throw Error("创建父目录失败 " + parent.string() + ": " + os_error_text(ec.value()));
  // A replaced file keeps its permissions.
  mode_t mode = 0666;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  try {
    write_file_atomic(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
  } catch (const Error& e) {
    throw Error("写入文件失败 " + path + ": " + e.text());
  }
}

}  // namespace tallow::base
