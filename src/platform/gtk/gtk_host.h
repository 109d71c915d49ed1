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

// The GTK clipboard's file lists, read and written on `host`'s main thread (which must run a GTK
// main loop): written as "x-special/gnome-copied-files" (a copy) and "text/uri-list"; read from
// the first of the two that the clipboard's owner offers, keeping local files only.
std::shared_ptr<FileClipboard> make_gtk_file_clipboard(Host& host);

}  // namespace tallow::platform
