#include "app/dispatcher.h"

#include <optional>

#include <fmt/core.h>

#include "app/app.h"

namespace tallow::app {
namespace {

// Fetches, runs and answers; the reply is sent outside the boundary so it is sent exactly once.
void run_command(App& app, const Command& command, InvokeRequest& request) {
  std::optional<std::string> value;
  const std::optional<Failure> failure = run_guarded(
      [&] {
        value = command.run(CommandCall{app, request, command.text_name});
      },
      ErrorsAre::Answers, app.panic_handler());
  if (failure) {
    request.reply(failure_reply(command.name, *failure));
  } else if (value) {
    request.reply(success_reply(std::move(*value)));
  }
}

// Where a queued command waits its turn; nullptr for an inline one, which is not queued.
ThreadPool* pool_for(App& app, Mode mode) {
  switch (mode) {
    case Mode::Sync:
      return &app.command_thread();
    case Mode::Async:
      return &app.async_runtime();
    case Mode::Blocking:
      return &app.blocking_pool();
    case Mode::Inline:
      return nullptr;
  }
  return &app.command_thread();
}

}  // namespace

Reply failure_reply(std::string_view command, const Failure& failure) {
  if (failure.kind == Failure::Kind::Error) return error_reply(failure.text);
  return error_reply(fmt::format("command {} panicked: {}", command, failure.text));
}

void answer_command_not_found(InvokeRequest&& request) {
  request.reply(error_reply(command_not_found_text(request.command)));
}

void Dispatcher::dispatch(const Command& command, InvokeRequest&& request) const {
  ThreadPool* runner = pool_for(app_, command.mode);
  if (runner == nullptr) {
    InvokeRequest owned = std::move(request);
    // Refused once shut down, as the pools refuse: the dropped request's responder answers then.
    if (!app_.shutting_down()) run_command(app_, command, owned);
    return;
  }
  // Refused once shut down: the dropped request's responder answers then.
  runner->try_spawn([&app = app_, &command, owned = std::move(request)]() mutable {
    run_command(app, command, owned);
  });
}

bool Dispatcher::dispatch_ipc_command(InvokeRequest&& request) const {
  const Command* command = app_.commands().find(request.command);
  if (command == nullptr) return false;
  dispatch(*command, std::move(request));
  return true;
}

void Dispatcher::invoke(InvokeRequest request) const {
  if (!dispatch_ipc_command(std::move(request))) answer_command_not_found(std::move(request));
}

}  // namespace tallow::app
