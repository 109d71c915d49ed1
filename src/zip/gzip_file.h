#pragma once
// Decompresses a gzip file into another file under a cap on the bytes written.
#include <cstdint>
#include <filesystem>

namespace tallow::zip {

// Decompresses `source` into `target` (created or truncated; at most `max_bytes` out). Throws
// Error "打开 gzip 文件失败: {text}", "创建输出文件失败: {text}", "gzip 解压写入失败: {text}"
// (a damaged stream, a write failure, or more than `max_bytes`); `target` may then hold part of
// the output.
void decompress_gzip_file(const std::filesystem::path& source, const std::filesystem::path& target,
                          std::uint64_t max_bytes);

}  // namespace tallow::zip
