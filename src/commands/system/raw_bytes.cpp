#include "commands/system/raw_bytes.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/error.h"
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
  out.reserve(out.size() + v.data.size() * 4 + 2);
  out.push_back('[');
  for (const char c : v.data) out += kTexts[static_cast<unsigned char>(c)];
  if (!v.data.empty()) out.pop_back();
  out.push_back(']');
}

}  // namespace tallow::json

namespace tallow::commands::system {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_out_of_scope(const std::string& path) {
  throw Error("路径不在允许的范围内: " + path);
}

fs::path resolved_or_normal(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : resolved;
}

bool within(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool in_scope(const FileScope& scope, const fs::path& resolved) {
  for (const fs::path* root : {&scope.data_root, &scope.temp_dir}) {
    if (!root->empty() && within(resolved, resolved_or_normal(*root))) return true;
  }
  if (!scope.home) return false;
  const fs::path home = resolved_or_normal(*scope.home);
  if (!within(resolved, home)) return false;
  const fs::path below = resolved.lexically_relative(home);
  // The home's hidden folders hold keys and settings (.ssh, .gnupg, .config).
  return below.empty() || below.begin()->native().empty() || below.begin()->native()[0] != '.';
}

// The path a request names once every link that exists has been followed, refused unless it
// lies in the scope.
fs::path confine(const FileScope& scope, const std::string& given) {
  if (given.empty() || given.front() != '/') throw_out_of_scope(given);
  const fs::path normal = fs::path(given).lexically_normal();
  for (const fs::path& part : normal) {
    if (part == "..") throw_out_of_scope(given);
  }
  fs::path resolved = resolved_or_normal(normal);
  if (!in_scope(scope, resolved)) throw_out_of_scope(given);
  return resolved;
}

[[noreturn]] void throw_read_failed(const std::string& path, const std::string& why) {
  throw Error("读取文件失败 " + path + ": " + why);
}

}  // namespace

FileScope current_file_scope(const fs::path& data_root) {
  FileScope scope{data_root, base::temp_directory(), std::nullopt};
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    scope.home = fs::path(home);
  } else if (const passwd* entry = ::getpwuid(::getuid());
             entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    scope.home = fs::path(entry->pw_dir);
  }
  return scope;
}

FileBytes read_file_bytes(const FileScope& scope, const std::string& path) {
  const fs::path target = confine(scope, path);
  const base::UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw_read_failed(path, base::os_error_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw_read_failed(path, base::os_error_text(errno));
  const std::string too_large = "文件超过 " + std::to_string(kMaxFileBytes) + " 字节的上限";
  if (static_cast<std::uint64_t>(info.st_size) > kMaxFileBytes) throw_read_failed(path, too_large);
  FileBytes out;
  out.data.resize(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  for (;;) {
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
  if (got > kMaxFileBytes) throw_read_failed(path, too_large);
  out.data.resize(got);
  return out;
}

void write_file_bytes(const FileScope& scope, const std::string& path,
                      const std::vector<std::uint8_t>& bytes) {
  const fs::path target = confine(scope, path);
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    throw Error("创建父目录失败 " + parent.string() + ": " + base::os_error_text(ec.value()));
  }
  // A replaced file keeps its permissions.
  mode_t mode = 0666;
  struct stat info {};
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
