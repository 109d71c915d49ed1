/*
 * Wraps a clipboard's file-list calls, turning errors that mean "no file list" into an empty
 * result and refusing to write an empty list.
 */
#include "platform/system/file_clipboard.h"

#include "base/error.h"

namespace tallow::platform {

std::vector<std::string> read_clipboard_file_paths(FileClipboard& clipboard) {
  try {
    return clipboard.read_file_paths();
  } catch (const Error& e) {
    // The texts by which a clipboard says it holds no file list.
    for (const char* none :
         {"FORMAT", "ERROR_CLIPBOARD", "not available", "1168", "ERROR_NOT_FOUND", "找不到元素"}) {
      // A case-sensitive match anywhere in the text is enough; an error matching none is rethrown
      // with a prefix.
      if (e.text().find(none) != std::string::npos) return {};
    }
    throw Error("read clipboard CF_HDROP failed: " + e.text());
  }
}

void write_clipboard_file_paths(FileClipboard& clipboard, const std::vector<std::string>& paths) {
  if (paths.empty()) throw Error("paths is empty");
  clipboard.write_file_paths(paths);
}

}  // namespace tallow::platform
