#pragma once
// Whole files and clipboard file lists for the interface. File bytes travel as JSON arrays of
// numbers 0..255. Only absolute paths inside the data root, the temporary folder, or the user's
// home outside its hidden folders (".ssh", ".config", ...) are read or written; a symbolic link is
// judged by where it leads. A write replaces the file through a temporary file and a rename.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/file_scope.h"
#include "json/codec.h"

namespace tallow::platform {
class FileClipboard;
}

namespace tallow::commands::system {

inline constexpr std::uint64_t kMaxFileBytes = 100u << 20;

// The bytes of a file, encoded for the reply as a JSON array of numbers.
struct FileBytes {
  std::string data;
};

}  // namespace tallow::commands::system

namespace tallow::json {
template <>
struct Codec<commands::system::FileBytes> {
  static void decode(const Value& v, commands::system::FileBytes& out);
  static void encode(const commands::system::FileBytes& v, std::string& out);
};
}  // namespace tallow::json

namespace tallow::commands::system {

// Throws Error "路径不在允许的范围内: {path}", "读取文件失败 {path}: {system text}" (a file larger
// than kMaxFileBytes too).
FileBytes read_file_bytes(const base::FileScope& scope, const std::string& path);

// Throws Error "路径不在允许的范围内: {path}", "创建父目录失败 {parent}: {text}", "写入文件失败
// {path}: {text}".
void write_file_bytes(const base::FileScope& scope, const std::string& path,
                      const std::vector<std::uint8_t>& bytes);

// The clipboard's file paths; a clipboard without a file list gives an empty list. Throws Error
// "read clipboard CF_HDROP failed: {text}".
std::vector<std::string> read_clipboard_file_paths(platform::FileClipboard& clipboard);

// Throws Error "paths is empty" (the clipboard is left alone) and the clipboard's own texts.
void write_clipboard_file_paths(platform::FileClipboard& clipboard,
                                const std::vector<std::string>& paths);

}  // namespace tallow::commands::system
