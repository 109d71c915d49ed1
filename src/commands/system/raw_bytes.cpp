/*
 * Reads and writes whole files inside a file scope and passes clipboard file lists through,
 * turning failures into the texts the interface shows. Both file functions first have the scope
 * resolve the given path, then work on the resolved target, while their error texts name the path
 * as the caller wrote it. The codec writes file bytes as a JSON array of numbers.
 */
#include "commands/system/raw_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/error.h"
#include "base/file_scope.h"
#include "base/fs.h"
#include "platform/system/file_clipboard.h"

namespace tallow::json {

void Codec<commands::system::FileBytes>::decode(const Value&, commands::system::FileBytes&) {
  detail::unsupported("FileBytes is a reply only");
}

void Codec<commands::system::FileBytes>::encode(const commands::system::FileBytes& v,
                                               std::string& out) {
  // Each byte's decimal text with its comma, made once.
  static const auto kTexts = [] {
    std::array<std::string, 256> texts;
    for (int i = 0; i < 256; ++i) texts[i] = std::to_string(i) + ",";
    return texts;
  }();
  // Room for the longest case, three digits and a comma per byte plus the brackets: two bytes
  // reserve 10 characters, and 0 and 255 become "[0,255]", which takes 7.
  out.reserve(out.size() + v.data.size() * 4 + 2);
  out.push_back('[');
  // The cast matters where char is signed: byte 255 would otherwise be -1 and index before the
  // table.
  for (const char c : v.data) out += kTexts[static_cast<unsigned char>(c)];
  // Removes the comma after the last number; with no bytes there is none, and popping would take
  // the opening bracket.
  if (!v.data.empty()) out.pop_back();
  out.push_back(']');
}

}  // namespace tallow::json

namespace tallow::commands::system {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_read_failed(const std::string& path, const std::string& why) {
  throw Error("读取文件失败 " + path + ": " + why);
}

}  // namespace

FileBytes read_file_bytes(const base::FileScope& scope, const std::string& path) {
  const fs::path target = base::confine_to_file_scope(scope, path, base::FileAccess::Read);
  const base::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_read_failed(path, base::os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_read_failed(path, base::os_error_text(errno));
  const std::string too_large = "文件超过 " + std::to_string(kMaxFileBytes) + " 字节的上限";
  // Checked before the buffer is sized, so an oversized file costs no allocation. A file of
  // exactly 104857600 bytes passes.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) throw_read_failed(path, too_large);
  FileBytes out;
  out.data.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  for (;;) {
    // A full buffer must grow before the next read: asking for zero bytes returns 0, which the
    // loop would take for the end of the file. An empty file starts in this state.
    if (got == out.data.size()) {
      // The file may have grown since it was measured: look for more, up to the cap.
      if (out.data.size() > kMaxFileBytes) throw_read_failed(path, too_large);
      out.data.resize(out.data.size() + 64 * 1024);
    }
    const ssize_t n = ::read(fd.get(), out.data.data() + got, out.data.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_read_failed(path, base::os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Growth past the cap may fill just part of the last 64 KiB, so the check on a full buffer above
  // does not see it.
  if (got > kMaxFileBytes) throw_read_failed(path, too_large);
  // Cuts off the unused tail that was added to find the end of the file.
  out.data.resize(got);
  return out;
}

void write_file_bytes(const base::FileScope& scope, const std::string& path,
                      const std::vector<std::uint8_t>& bytes) {
  const fs::path target = base::confine_to_file_scope(scope, path, base::FileAccess::Write);
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    throw Error("创建父目录失败 " + parent.string() + ": " + base::os_error_text(ec.value()));
  }
  // A replaced file keeps its permissions.
  mode_t mode = 0666;
  struct stat info {};
  // The mask drops the file type and keeps the permission bits: 0100644 gives 0644. A target that
  // does not exist yet keeps the default above.
  if (::stat(target.c_str(), &info) == 0 && S_ISREG(info.st_mode)) mode = info.st_mode & 07777;
  try {
    base::write_file_atomic(
        target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode);
  } catch (const Error& e) {
    throw Error("写入文件失败 " + path + ": " + e.text());
  }
}

std::vector<std::string> read_clipboard_file_paths(platform::FileClipboard& clipboard) {
  try {
    return clipboard.read_file_paths();
  } catch (const Error& e) {
    // The texts by which a clipboard says it holds no file list.
    for (const char* none : {"FORMAT", "ERROR_CLIPBOARD", "not available", "1168",
                             "ERROR_NOT_FOUND", "找不到元素"}) {
      // A match anywhere in the text counts as an empty list; an error with none of these words is
      // thrown on with a prefix.
      if (e.text().find(none) != std::string::npos) return {};
    }
    throw Error("read clipboard CF_HDROP failed: " + e.text());
  }
}

void write_clipboard_file_paths(platform::FileClipboard& clipboard,
                                const std::vector<std::string>& paths) {
  if (paths.empty()) throw Error("paths is empty");
  clipboard.write_file_paths(paths);
}

}  // namespace tallow::commands::system
