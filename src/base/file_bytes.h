#pragma once
// Whole files at paths that arrive from outside (the interface), read and written only inside a
// FileScope (base/file_scope.h): a symbolic link is judged by where it leads. A write replaces the
// file through a temporary file and a rename and keeps a replaced file's permissions.
#include <cstdint>
#include <span>
#include <string>

#include "base/file_scope.h"

namespace tallow::base {

// The largest file read_file_bytes reads.
inline constexpr std::uint64_t kMaxFileBytes = 100u << 20;

// The bytes of the file at `path`. A file that grows past kMaxFileBytes while it is read is
// refused as well. Throws Error "路径不在允许的范围内: {path}" (as confine_to_file_scope),
// "读取文件失败 {path}: {system text}" (for a file larger than kMaxFileBytes too: "文件超过
// 104857600 字节的上限").
std::string read_file_bytes(const FileScope& scope, const std::string& path);

// Replaces the file at `path` with `bytes`, creating its missing folders; a new file gets mode
// 0666 less the umask. Throws Error "路径不在允许的范围内: {path}", "创建父目录失败 {parent}:
// {system text}", "写入文件失败 {path}: {text}" (the old file stays).
void write_file_bytes(const FileScope& scope, const std::string& path,
                      std::span<const std::uint8_t> bytes);

}  // namespace tallow::base
