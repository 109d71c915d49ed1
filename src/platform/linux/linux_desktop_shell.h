#pragma once
// The desktop shell of a freedesktop desktop (GNOME, KDE, Xfce, ...):
// - the file manager through its org.freedesktop.FileManager1 interface on the session bus
//   (ShowFolders, ShowItems), falling back to `xdg-open` of the folder when no file manager
//   answers there;
// - the waiting opener `gio open <target>`, and `xdg-open <target>` started detached;
// - printing with `lp <file>` from CUPS.
// The programs are looked up in PATH's absolute entries when each call runs and started by argv
// with this process's environment; the path or address is always exactly one argument.
#include <chrono>
#include <memory>

#include "platform/system/desktop_shell.h"

namespace tallow::platform {

struct LinuxShellOptions {
  // How long a file manager on the bus, the waiting opener and the spooler may take.
  std::chrono::milliseconds bus_timeout{10'000};
  std::chrono::milliseconds opener_timeout{30'000};
  std::chrono::milliseconds print_timeout{60'000};
};

std::shared_ptr<DesktopShell> make_linux_desktop_shell(LinuxShellOptions options = {});

}  // namespace tallow::platform
