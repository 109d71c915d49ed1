#pragma once
// Two of the managed state objects the set-up step registers: the backend child process slot,
// whose child is killed at exit, and the browser tab registry (tab id -> label of the tab's child
// web view) that the browser commands fill. Header-only, so command modules can use them without
// linking the desktop composition.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "app/guarded.h"
#include "browser/tabs_state.h"

namespace tallow::desktop {

// A running backend child process: its process id and the write end of its standard input.
struct SidecarChild {
  pid_t pid = -1;
  int stdin_fd = -1;
};

struct SidecarSlot {
  app::Guarded<std::optional<SidecarChild>> child;
};

using browser::BrowserTabMap;
using browser::BrowserTabsState;

}  // namespace tallow::desktop
