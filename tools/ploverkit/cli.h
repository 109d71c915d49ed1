#pragma once
// The tool's command line: the subcommand, its arguments, the exit code and both output streams.
#include <string>
#include <vector>

namespace tallow::ploverkit {

// Exit codes: the operation was done, it failed (reason on stderr), or the command line was wrong.
enum class Exit { Done = 0, Failed = 1, Usage = 2 };

struct CliOutput {
  Exit exit = Exit::Done;
  std::string out;  // stdout
  std::string err;  // stderr
};

// Runs one command line (without the program name). Never throws.
CliOutput run_cli(const std::vector<std::string>& args);

// The usage text, listing every subcommand served.
std::string usage_text();

// Applies a batch (the JSON text of an array of commands, each named by "command" or "cmd") to
// the document; answers the reply JSON and whether the batch ran. A batch saves only when a
// command succeeded. With `stop_on_error` the commands after a failed one are not run.
struct BatchOutcome {
  Exit exit = Exit::Done;
  std::string reply;
  std::string error;  // for stderr when exit is Failed
};
BatchOutcome run_batch(const std::string& document, std::string_view commands_json,
                       bool stop_on_error = false);

}  // namespace tallow::ploverkit
