#include "app/dispatcher.h"

#include <source_location>

#include <fmt/core.h>

#include "app/app.h"
#include "app/guarded.h"
#include "base/error.h"
#include "json/writer.h"

namespace tallow::app {
namespace {

// Fetches, runs and answers; the reply is sent outside the try so it is sent exactly once.
void run_command(App& app, const Command& command, InvokeRequest& request) {
  Reply reply;
  try {
    reply = success_reply(command.run(CommandCall{app, request, command.name}));
    settle_suspect_locks(false);
  } catch (const Error& e) {
    settle_suspect_locks(false);
    reply = error_reply(e.what());
  } catch (...) {
    settle_suspect_locks(true);
    const std::string message = app.panic_hook().report_current_exception();
    reply = error_reply(fmt::format("command {} panicked: {}", command.name, message));
  }
  request.reply(std::move(reply));
}

}  // namespace

Reply success_reply(std::string json_value) { return Reply{true, std::move(json_value)}; }

Reply error_reply(std::string_view text) {
  Reply reply{false, {}};
  reply.json.reserve(text.size() + 2);
  json::write_string(text, reply.json);
  return reply;
}

void answer_command_not_found(InvokeRequest&& request) {
  request.reply(error_reply(fmt::format("Command {} not found", request.command)));
}

bool Dispatcher::dispatch_ipc_command(InvokeRequest&& request) const {
  const Command* command = app_.commands().find(request.command);
  if (command == nullptr) return false;
  if (command->mode == Mode::Sync) {
    InvokeRequest owned = std::move(request);
    run_command(app_, *command, owned);
  } else {
    app_.async_runtime().spawn([&app = app_, command, owned = std::move(request)]() mutable {
      run_command(app, *command, owned);
    });
  }
  return true;
}

void Dispatcher::invoke(InvokeRequest request) const {
  if (!dispatch_ipc_command(std::move(request))) answer_command_not_found(std::move(request));
}

}  // namespace tallow::app
