#pragma once
// The live preview: a loopback server per document that shows the document, streams events as it
// changes, and carries the marks and jumps that other runs of the tool ask for. Runs share a
// private per-user folder ($XDG_STATE_HOME/ploverkit, else ~/.local/state/ploverkit, mode 0700)
// holding, per document, the running watcher's record, the marks and the last jump.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace tallow::ploverkit {

// What "mark" is given: the element path and its "--prop key=value" pairs (find, color, note,
// tofix, regex).
struct MarkRequest {
  std::string path;
  std::vector<std::pair<std::string, std::string>> props;
};

// Adds a mark on an element of `document` and answers it as get_marks shows it. Throws
// ToolError for an unknown property, "selected" (the viewer keeps no selection), an element the
// document lacks, an invalid regex, or a state folder that cannot be written.
json::Value add_mark(const std::filesystem::path& document, const MarkRequest& request);

// Removes the marks on `path`, or every mark when none is given; answers how many went.
std::size_t remove_marks(const std::filesystem::path& document,
                         const std::optional<std::string>& path);

// The marks of `document`, each checked against it now: {id, path, color, find, note, tofix,
// regex, stale, matchedText}. A mark is stale when its element is gone or its find no longer
// matches. Throws ToolError when the document cannot be opened.
json::Array current_marks(const std::filesystem::path& document);

// Asks the running watcher of `document` to show element `path`. Throws ToolError "no live
// preview of {document} is running" or "no element at {path}".
void request_goto(const std::filesystem::path& document, const std::string& path);

// Ends the running watcher of `document`; answers whether one was running.
bool stop_watcher(const std::filesystem::path& document);

// The port of the running watcher of `document`, if one runs.
std::optional<int> watcher_port(const std::filesystem::path& document);

// Serves the live preview of `document` on 127.0.0.1:`port` until stopped (SIGTERM, SIGINT,
// stop_watcher) or until no viewer has been connected for `idle`. Every request must carry the
// start's token, as the query parameter "token" or as "Authorization: Bearer <token>", or it is
// answered 401 (403 for a Host header other than this port's loopback names). The token is
// office::kWatchTokenVariable's value when set, else a random one; the first line on stdout
// gives the page's address with it. Throws ToolError when the variable holds no valid token
// (16 to 128 letters, digits, "-" or "_"), the document cannot be opened, another watcher of it
// runs, or the port cannot be bound.
void run_watcher(const std::filesystem::path& document, int port, std::chrono::seconds idle);

}  // namespace tallow::ploverkit
