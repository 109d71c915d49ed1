#pragma once
// The desktop around the program: its file manager, the applications it associates with files and
// addresses, and its printer. platform/linux implements it for freedesktop desktops;
// platform/fake/fake_desktop_shell.h records the calls for tests.
//
// A path or address always reaches the desktop as one argument of a program started by argv (or
// as one item of a message), never through a shell. Every method may be called from any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::platform {

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Shows `folder` in the file manager and returns without waiting for it. Throws Error with the
  // system's text when nothing could be started.
  virtual void show_folder(const std::filesystem::path& folder) = 0;
  // Shows the folder that holds `file` with the file selected, or, where the file manager cannot
  // select, that folder; never opens the file itself. Throws Error as show_folder.
  virtual void reveal_file(const std::filesystem::path& file) = 0;
  // Opens a file or a web address in the application the desktop associates with it and waits
  // for the launcher's verdict. Throws Error with the launcher's text when it could not be started
  // or reported failure.
  virtual void open_with_default_app(std::string_view target) = 0;
  // Hands a file to the desktop's other opener without waiting for it. Throws Error with the
  // system's text only when that opener could not be started.
  virtual void start_with_default_app(std::string_view target) = 0;
  // The short name of the waiting opener, for messages that name both attempts.
  virtual std::string_view opener_label() const = 0;
  // Sends a file to the default printer and waits for the spooler to take it. None when the job
  // was taken, else why not (never throws).
  virtual std::optional<std::string> print_file(const std::filesystem::path& file) = 0;
};

}  // namespace tallow::platform
