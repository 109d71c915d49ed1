#pragma once
// Routes one IPC request to its command. The window host and the test host both call
// Dispatcher::invoke for every request their bridge receives, on the thread that plays the main
// loop: synchronous commands run there, in place; asynchronous ones are moved into a task on the
// async runtime. Every command runs inside the failure boundary (app/boundary.h). The dispatcher
// keeps no state and takes no lock. Nothing may be dispatched once App::shutdown() has begun (the
// async runtime refuses new tasks then).
#include <string>
#include <string_view>

#include "app/boundary.h"
#include "app/commands.h"
#include "app/reply.h"

namespace tallow::app {

class App;

// The answer to a command that failed: an error's text as it is; a panic as
// "command {name} panicked: {message}".
Reply failure_reply(std::string_view command, const Failure& failure);

// The bridge's answer to a name no command has: "Command {} not found" with the name as sent.
void answer_command_not_found(InvokeRequest&& request);

class Dispatcher {
 public:
  explicit Dispatcher(App& app) noexcept : app_(app) {}

  // True when a command of the app's registry has the request's name: the command has answered
  // (sync) or a task that will answer has been started (async), and the request was moved from.
  // False otherwise; the request is then left untouched and unanswered, for the bridge to answer.
  bool dispatch_ipc_command(InvokeRequest&& request) const;

  // dispatch_ipc_command, and the bridge's not-found answer when it was not handled.
  void invoke(InvokeRequest request) const;

  // Runs `command` (of any registry that outlives the run) for `request`, as its mode says.
  void dispatch(const Command& command, InvokeRequest&& request) const;

 private:
  App& app_;
};

}  // namespace tallow::app
