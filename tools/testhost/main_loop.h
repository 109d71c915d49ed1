#pragma once
// The test host's stand-in for the window's main loop: one thread that runs what is posted to it,
// one item at a time, in order. Every request is dispatched here, so synchronous commands run one
// at a time on this thread, as they do on the window's main thread.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "app/task.h"

namespace tallow::testhost {

class MainLoop {
 public:
  // False once stop() has been called; the task is then dropped.
  bool post(app::Task task);
  // Runs posted tasks until stop(); what was posted before stop() still runs.
  void run();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<app::Task> queue_;
  bool stopping_ = false;
};

}  // namespace tallow::testhost
