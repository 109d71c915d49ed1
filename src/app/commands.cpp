/*
 * Holds the untemplated half of the command wrappers: argument lookup, the errors for parameters
 * that cannot be fetched, and the table of commands by name. Registration ends in insert, which
 * checks the name and derives the one used in error texts; dispatch later resolves requests
 * through find. Fetch failures throw tallow::Error and become answers, while bad registrations
 * throw std::invalid_argument.
 */
#include "app/commands.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/core.h>

#include "app/app.h"

namespace tallow::app {
namespace detail {

AppState& state_of(App& app) noexcept { return app.state(); }

void throw_state_not_managed(std::string_view field, std::string_view command) {
  throw Error(fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using "
      "this command",
      field, command));
}

void throw_invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  throw Error(json::invalid_args_message(key, command, detail));
}

void throw_missing_key(std::string_view key, std::string_view command) {
  throw_invalid_args(key, command, fmt::format("command {} missing required key {}", command, key));
}

const json::Value* find_argument(const CommandCall& call, std::string_view key) {
  const auto* value = std::get_if<json::Value>(&call.request.arguments);
  if (value == nullptr) {
    throw_invalid_args(
        key, call.command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    call.command, key));
  }
  // An absent key is not an error here: the caller accepts nullptr for an optional parameter and
  // throws for a required one.
  return value->find(key);
}

}  // namespace detail

void CommandRegistry::insert(Command command) {
  if (command.name.size() < kMinNameBytes || command.name.size() > kMaxNameBytes) {
    throw std::invalid_argument("command name must be 6 to 49 bytes: " + command.name);
  }
  const std::size_t bar = command.name.rfind('|');
  // For "plugin:event|listen" bar is 12, so the text name is "listen".
  command.text_name = bar == std::string::npos ? command.name : command.name.substr(bar + 1);
  // Copied first because the move below can empty command.name, which the duplicate error still
  // needs.
  const std::string name = command.name;
  if (!commands_.emplace(name, std::move(command)).second) {
    throw std::invalid_argument("command registered twice: " + name);
  }
}

const Command* CommandRegistry::find(std::string_view name) const {
  // insert refuses these lengths, so no registered name could match.
  if (name.size() < kMinNameBytes || name.size() > kMaxNameBytes) return nullptr;
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<const Command*> CommandRegistry::list() const {
  std::vector<const Command*> out;
  out.reserve(commands_.size());
  // These pointers survive later inserts, since a rehash of an unordered_map does not move its
  // elements.
  for (const auto& [name, command] : commands_) out.push_back(&command);
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  return out;
}

}  // namespace tallow::app
