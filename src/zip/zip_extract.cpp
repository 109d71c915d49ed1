/*
 * Unpacks a zip archive entry by entry below a destination folder. Each name is checked as text by
 * stays_inside before it is joined to the destination, then its folders are created and its data
 * is streamed from the archive straight into the file. The first failure throws and ends the run,
 * leaving what was already unpacked.
 */
#include "zip/zip_extract.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "zip/zip_reader.h"

namespace tallow::zip {

namespace fs = std::filesystem;

namespace {

// Whether every "/" or "\" separated part of `name` keeps it inside the folder it is joined to.
bool stays_inside(std::string_view name) {
  // Joining an absolute path with operator/ would discard the destination altogether.
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  if (name.size() >= 2 && name[1] == ':') return false;  // a drive letter
  // Counts how deep the path stands below the folder: "a/../b" goes 1, 0, 1 and passes, while
  // "a/../../b" reaches -1 and is refused, even though it goes down again afterwards.
  int depth = 0;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Makes both separators that stays_inside splits at mean a folder on disk too.
std::string replace_backslashes(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

std::string fs_error(const std::error_code& ec) { return base::os_error_text(ec.value()); }

}  // namespace

void extract_zip_safely(const fs::path& zip, const fs::path& destination) {
  {
    // Opened only to report a file that cannot be opened apart from one that is not a readable
    // archive.
    base::UniqueFd probe(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe) throw Error("打开 zip 文件失败: " + base::os_error_text(errno));
  }
  // The optional lets the archive outlive the try block that opens it.
  std::optional<ZipArchive> archive;
  try {
    archive.emplace(ZipArchive::open(zip));
  } catch (const Error& e) {
    throw Error("读取 zip 归档失败: " + e.text());
  }
  std::size_t index = 0;
  for (const ZipEntry& entry : archive->entries()) {
    if (!stays_inside(entry.name)) {
      throw Error("zip 条目路径越界(可能为 zip slip 攻击): " + entry.name);
    }
    const fs::path target = (destination / replace_backslashes(entry.name)).lexically_normal();
    std::error_code ec;
    if (entry.is_directory()) {
      fs::create_directories(target, ec);
      if (ec) throw Error("创建目录失败 " + target.string() + ": " + fs_error(ec));
      ++index;
      continue;
    }
    // An archive may list a file without any entry for its folder.
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw Error("创建父目录失败: " + fs_error(ec));
    // O_NOFOLLOW: an earlier entry cannot plant a link that this one writes through.
    base::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out) {
      throw Error("创建文件失败 " + target.string() + ": " + base::os_error_text(errno));
    }
    // Write errors from the sink pass through read_stream. Catching ZipError first keeps a damaged
    // entry apart from a failed write.
    try {
      archive->read_stream(entry,
                           [&](std::string_view piece) { base::write_all(out.get(), piece); });
    } catch (const ZipError& e) {
      throw Error("读取 zip 条目 " + std::to_string(index) + " 失败: " + e.text());
    } catch (const Error& e) {
      throw Error("写入文件失败 " + target.string() + ": " + e.text());
    }
    ++index;
  }
}

}  // namespace tallow::zip
