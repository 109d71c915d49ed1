#pragma once
// The office tool's command lines, described once: each subcommand's positionals and options, and
// which of them name files. The tool parses its arguments with it, and the core decides from it
// which arguments of a call to check, so the two always read a line alike. Options may stand
// anywhere among the positionals; only a parse that knows every option, and whether it takes a
// value, can tell which argument is the third positional.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace tallow::office {

// A command line the description refuses; the text says why, in English.
class ToolUsageError : public Error {
 public:
  using Error::Error;
};

struct ToolPositional {
  std::string_view name;
  bool file = false;
  bool optional = false;  // only after every required one
};

enum class ToolOptionKind : std::uint8_t {
  Flag,      // stands alone
  Value,     // takes the next argument, at most once
  File,      // the same, and the value names a file
  Repeated,  // takes the next argument, any number of times
};

struct ToolOption {
  std::string_view name;  // without "--"
  ToolOptionKind kind = ToolOptionKind::Flag;
};

struct ToolSubcommand {
  std::string_view name;
  std::span<const ToolPositional> positionals;
  std::span<const ToolOption> options;
  std::string_view count_error;  // the refusal of a line whose positionals do not fit
};

// Every subcommand the tool serves, "help" aside (it takes anything and names no file).
std::span<const ToolSubcommand> ploverkit_subcommands() noexcept;
// The description of `name`, or nullptr.
const ToolSubcommand* find_ploverkit_subcommand(std::string_view name) noexcept;

// One parsed command line.
struct ToolCommandLine {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> values;  // name without "--", value; in order
  std::vector<std::string> flags;                           // without "--"
  bool json = false;
  // Where the file arguments stand among the arguments parsed, ascending: file positionals and
  // the values of file options.
  std::vector<std::size_t> files;

  bool has(std::string_view flag) const;
  std::optional<std::string> value(std::string_view name) const;
  std::vector<std::string> all_values(std::string_view name) const;
};

// Parses the arguments after the subcommand. "--json" is taken anywhere; any other argument that
// begins with "--" is one of the subcommand's options, and an option with a value takes the next
// argument whatever it is; every other argument is the next positional. Throws ToolUsageError
// "unknown option {arg}", "{arg} needs a value", "{arg} is given more than once", or the
// subcommand's count error.
ToolCommandLine parse_ploverkit_command_line(const ToolSubcommand& subcommand,
                                             std::span<const std::string> args);

}  // namespace tallow::office
