#pragma once
// Ends the application as its window's own closing would (the exit handling runs first). The
// desktop composition implements it over the host's main loop; tests record the request.
namespace tallow::platform {

class AppExit {
 public:
  virtual ~AppExit() = default;
  // Asks the application to end with `code`, from any thread; returns at once.
  virtual void request_exit(int code) = 0;
};

}  // namespace tallow::platform
