#pragma once
// The desktop host on GTK 3 and WebKitGTK. The only header of the GTK module; it names no GTK type,
// so the rest of the program never includes GTK or WebKit.
#include <memory>

#include "platform/host.h"

namespace tallow::platform {

struct GtkHostOptions {
  // Copies the web views' console messages to the standard output (for tests and debugging).
  bool console_to_stdout = false;
};

// Initialises GTK on the calling thread, which becomes the host's main thread. Throws
// tallow::Error when no display can be opened.
std::unique_ptr<Host> make_gtk_host(int& argc, char**& argv, GtkHostOptions options = {});

}  // namespace tallow::platform
