#pragma once
// The page-script protocol's waiting side. A command that needs something of a page registers a
// waiter for its tab in one of five answer maps, evaluates its script in the tab and returns at
// once; the waiter answers the command later, from whichever comes first:
//   - the page's answer, handed over by the map's result command;
//   - its time limit, kept by one timer thread (no worker of the async pool ever waits);
//   - a newer request on the same tab and map, which replaces it;
//   - browser_destroy of its tab;
// the last three with the request's time-out reply. Each map holds at most one waiter per tab, and
// a waiter that ends removes only its own registration.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/guarded.h"
#include "app/reply.h"
#include "app/thread_pool.h"
#include "browser/page_scripts.h"
#include "browser/tabs_state.h"
#include "platform/web/web_host.h"

namespace tallow::browser {

enum class AnswerMap { Action, Text, Snapshot, Screenshot, Wait };

// Every page-answer time limit is capped at 10 minutes.
inline constexpr std::chrono::milliseconds kMaxPageWait = std::chrono::minutes(10);

// What one request waits for and how its outcome becomes the command's reply.
struct PageRequest {
  AnswerMap map = AnswerMap::Action;
  std::chrono::milliseconds limit{5000};
  std::string timeout_reply;
  // The reply made from the answer (the page's text, or timeout_reply). Default: the answer as a
  // JSON string.
  std::function<app::Reply(std::string answer)> finish;
};

// "{"ok":false,"error":"操作超时"}": the time-out reply of the action map's requests.
inline constexpr std::string_view kActionTimeoutReply = R"({"ok":false,"error":"操作超时"})";

// Managed state: the five maps and the timer thread. `runtime` runs the timer's work (ending a
// waiter, a delayed task); once it has shut down, fired timers do nothing. `time_scale` multiplies
// every limit and delay (tests run 5-second limits in milliseconds).
class PageAnswers {
 public:
  PageAnswers(app::ThreadPool& runtime, double time_scale = 1.0);
  ~PageAnswers();
  PageAnswers(const PageAnswers&) = delete;
  PageAnswers& operator=(const PageAnswers&) = delete;

  // Steps of every waiting request: resolves the tab's label ("浏览器 Tab {} 未找到", "Webview {}
  // 未找到", the poisoned-lock text), registers the waiter (ending the tab's earlier waiter in the
  // map), builds the scripts with `make_script` and evaluates them in the tab (the page part, if
  // any, first), and returns; `reply` is answered later. Throws Error (nothing stays registered) for those lookups
  // and for a refused evaluation (the host's text).
  void request(platform::WebHost& host, BrowserTabsState& tabs, std::string tab_id,
               const std::function<PageScript()>& make_script, PageRequest request,
               app::Responder reply);

  // A result command's body: hands `payload` to the waiter of `tab_id` in `map`, if any (it is
  // removed), and returns; the reply is made from it on the runtime (with the time-out reply once
  // the runtime has shut down). Takes one short lock, so it may run on any thread. Throws
  // app::PoisonError for a poisoned map.
  void deliver(AnswerMap map, std::string_view tab_id, std::string payload);

  // Ends every waiter of the tab with its time-out reply, map by map (text, screenshot, snapshot,
  // action, wait); a poisoned map is skipped.
  void release_tab(std::string_view tab_id);
  // Ends every waiter of every tab (the program is closing).
  void release_all();

  // Runs `task` on the runtime after `delay` (scaled); dropped once the runtime has shut down.
  void after(std::chrono::milliseconds delay, std::function<void()> task);

  // How many waiters `map` holds (for tests).
  std::size_t waiting(AnswerMap map);

  // The limit as the timer counts it: capped at kMaxPageWait, then scaled.
  std::chrono::milliseconds scaled(std::chrono::milliseconds limit) const;

 private:
  struct Waiter;
  using WaiterMap = std::map<std::string, std::shared_ptr<Waiter>, std::less<>>;
  using Clock = std::chrono::steady_clock;

  app::Guarded<WaiterMap>& map_of(AnswerMap map);
  void remove_own(AnswerMap map, const std::string& tab_id, const std::shared_ptr<Waiter>& self);
  void timer_loop();

  app::ThreadPool& runtime_;
  const double time_scale_;
  app::Guarded<WaiterMap> maps_[5];

  std::mutex timer_mutex_;
  std::condition_variable timer_wake_;
  std::multimap<Clock::time_point, std::function<void()>> timers_;
  bool stopping_ = false;
  std::thread timer_thread_;
};

}  // namespace tallow::browser
