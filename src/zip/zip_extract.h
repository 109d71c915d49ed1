#pragma once
// Unpacks a whole zip archive into a folder without writing anywhere else: entry names that
// would leave the folder are refused, and no entry is written through a symbolic link.
#include <filesystem>

namespace tallow::zip {

// Unpacks every entry of a zip file below `destination`. Throws Error "打开 zip 文件失败: {text}",
// "读取 zip 归档失败: {text}", "zip 条目路径越界(可能为 zip slip 攻击): {name}" (absolute names,
// drive letters and ".." that leaves the folder, with "/" or "\" as separators),
// "创建目录失败 {path}: {text}", "创建父目录失败: {text}", "创建文件失败 {path}: {text}",
// "读取 zip 条目 {index} 失败: {text}", "写入文件失败 {path}: {text}". Entries unpacked before a
// failure stay; the caller removes the folder.
void extract_zip_safely(const std::filesystem::path& zip, const std::filesystem::path& destination);

}  // namespace tallow::zip
