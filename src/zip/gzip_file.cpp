/*
 * Streams a gzip file into a target file through a small buffer, counting the decompressed bytes
 * against a cap, so memory use does not grow with the file.
 */
#include "zip/gzip_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::zip {

namespace fs = std::filesystem;

void decompress_gzip_file(const fs::path& source, const fs::path& target, std::uint64_t max_bytes) {
  gzFile in = gzopen(source.c_str(), "rb");
  if (in == nullptr) throw Error("打开 gzip 文件失败: " + base::os_error_text(errno));
  // gzFile is a plain handle, so this closes it on every way out, the throws below included.
  struct Closer {
    gzFile f;
    ~Closer() { gzclose(f); }
  } closer{in};
  // zlib accepts a new buffer size only before the first read.
  gzbuffer(in, 32 * 1024);
  base::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) throw Error("创建输出文件失败: " + base::os_error_text(errno));
  std::vector<char> buffer(8 * 1024);
  std::uint64_t written = 0;
  for (;;) {
    const int got = gzread(in, buffer.data(), static_cast<unsigned>(buffer.size()));
    if (got < 0) {
      int code = 0;
      const char* message = gzerror(in, &code);
      throw Error(std::string("gzip 解压写入失败: ") + (message ? message : "decode error"));
    }
    if (got == 0) break;
    written += static_cast<std::uint64_t>(got);
    // Tested before the write, so the target does not grow past the cap; output of exactly
    // max_bytes passes.
    if (written > max_bytes) {
      throw Error("gzip 解压写入失败: 解压后超过 " + std::to_string(max_bytes) + " 字节上限");
    }
    // Rethrown so that write failures carry the same prefix as decoding failures.
    try {
      base::write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    } catch (const Error& e) {
      throw Error("gzip 解压写入失败: " + e.text());
    }
  }
}

}  // namespace tallow::zip
