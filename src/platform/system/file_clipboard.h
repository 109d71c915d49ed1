#pragma once
// File lists on the system clipboard, as file managers copy and paste them, and its plain text. platform/gtk
// implements it on the GTK clipboard; platform/fake/fake_file_clipboard.h for tests.
#include <string>
#include <vector>

namespace tallow::platform {

class FileClipboard {
 public:
  virtual ~FileClipboard() = default;

  // The local file paths on the clipboard, in its order; empty when it holds no file list (or
  // nothing at all). Throws Error with the system's text when the clipboard cannot be read.
  virtual std::vector<std::string> read_file_paths() = 0;
  // Puts `paths` (absolute, not empty) on the clipboard as a copied file list, and nothing else.
  // Throws Error "OpenClipboard failed" when there is no clipboard to write to, and
  // "SetClipboardData(CF_HDROP) failed" when the clipboard refused the list.
  virtual void write_file_paths(const std::vector<std::string>& paths) = 0;
  // The clipboard's text; empty when it holds none. Throws Error with the system's text when the
  // clipboard cannot be read.
  virtual std::string read_text() = 0;
};

// The clipboard's file paths for the interface; a clipboard that says it holds no file list (in
// the texts the implementations use for that) gives an empty list. Throws Error "read clipboard
// CF_HDROP failed: {text}" for any other failure.
std::vector<std::string> read_clipboard_file_paths(FileClipboard& clipboard);

// Puts `paths` on the clipboard. Throws Error "paths is empty" (the clipboard is left alone) and
// the clipboard's own texts.
void write_clipboard_file_paths(FileClipboard& clipboard, const std::vector<std::string>& paths);

}  // namespace tallow::platform
