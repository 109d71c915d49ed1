#pragma once
// Routes one IPC request to its command. The window host and the test host both call
// Dispatcher::invoke for every request their bridge receives, from whichever thread received it.
// Synchronous commands are queued on the app's command thread, where they run one at a time in
// the order they were dispatched; asynchronous ones become tasks on the async runtime, blocking
// ones on the blocking pool, and the dispatcher does not wait for them. An inline command runs at
// once on the calling thread: it takes only short locks, so the caller waits no longer than for
// those. Commands that need the window reach it through the host, which forwards to its main
// loop. Every command runs inside the failure boundary (app/boundary.h) and answers exactly once;
// a request dispatched once App::shutdown() has begun is answered with kNoAnswerText. The
// dispatcher keeps no state and takes no lock.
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

  // True when a command of the app's registry has the request's name: a task that will answer has
  // been queued, and the request was moved from.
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
