/*
 * Lets a command wait for a page's answer without tying up a thread. request() stores a waiter,
 * runs the script and sets a timer; the answer, the timer, a newer request or a release then takes
 * the waiter out of its map and calls complete(), where the first caller wins. Map locks are held
 * just for the map access, and replies are made after they are dropped. Timers have their own
 * mutex and one thread, which hands due tasks to the runtime.
 */
#include "browser/page_answers.h"

#include <atomic>
#include <utility>
#include <vector>

#include "base/error.h"
#include "json/codec.h"

namespace tallow::browser {

// The map holds the owning reference and the timer a weak one, so an answered request is freed at
// once instead of living until its limit.
struct PageAnswers::Waiter {
  std::string timeout_reply;
  std::function<app::Reply(std::string)> finish;
  app::Responder reply;
  std::atomic<bool> done{false};

  // Answers the command from `answer`; only the first call does anything.
  void complete(std::string answer) {
    // exchange returns the old value in one atomic step, so if an answer and a time-out race,
    // exactly one of them reads false and goes on.
    if (done.exchange(true)) return;
    app::Reply r;
    try {
      if (finish) {
        r = finish(std::move(answer));
      } else {
        std::string text;
        json::encode(answer, text);
        r = app::success_reply(std::move(text));
      }
    } catch (const Error& e) {
      // A finish that throws Error still answers the command, with the error's text.
      r = app::error_reply(e.text());
    }
    reply(std::move(r));
  }
};

// The thread starts in the initialiser list and uses the mutex, condition variable and timer map
// at once, so timer_thread_ must stay the last member declared.
PageAnswers::PageAnswers(app::ThreadPool& runtime, double time_scale)
    : runtime_(runtime), time_scale_(time_scale), timer_thread_([this] { timer_loop(); }) {}

PageAnswers::~PageAnswers() {
  {
    std::lock_guard lock(timer_mutex_);
    // Set under the mutex so that the timer thread cannot miss it between testing the flag and
    // going to sleep. Tasks not yet due are dropped unrun.
    stopping_ = true;
  }
  timer_wake_.notify_all();
  timer_thread_.join();
}

app::Guarded<PageAnswers::WaiterMap>& PageAnswers::map_of(AnswerMap map) {
  // The enumerators run from 0 to 4 and index maps_[5] directly; a new one needs a larger array
  // and a place in release_tab.
  return maps_[static_cast<int>(map)];
}

std::chrono::milliseconds PageAnswers::scaled(std::chrono::milliseconds limit) const {
  // The cap comes before the scale: 20 minutes at 0.5 is cut to 600000 ms and then gives 300000
  // ms. A negative limit counts as zero.
  if (limit > kMaxPageWait) limit = kMaxPageWait;
  if (limit.count() < 0) limit = std::chrono::milliseconds(0);
  return std::chrono::milliseconds(static_cast<std::int64_t>(limit.count() * time_scale_));
}

void PageAnswers::request(platform::WebHost& host, BrowserTabsState& tabs, std::string tab_id,
                          const std::function<PageScript()>& make_script, PageRequest request,
                          app::Responder reply) {
  const std::optional<std::string> label = registered_label(tabs, tab_id);
  if (!label) throw Error(tab_not_found_text(tab_id));
  if (!host.has_child_view(*label)) throw Error(webview_not_found_text(*label));

  auto waiter = std::make_shared<Waiter>();
  waiter->timeout_reply = request.timeout_reply;
  waiter->finish = std::move(request.finish);
  waiter->reply = std::move(reply);
  std::shared_ptr<Waiter> replaced;
  {
    auto guard = map_of(request.map).lock();
    // Registered before the script runs, because the page may answer before the evaluation
    // returns. A tab without a slot yields null here.
    replaced = std::exchange((*guard)[tab_id], waiter);
  }
  if (replaced) replaced->complete(replaced->timeout_reply);

  try {
    const PageScript script = make_script();
    if (!script.page_part.empty())
      host.evaluate_in_child_view(*label, script.page_part, platform::ScriptWorld::Page);
    host.evaluate_in_child_view(*label, script.bridge_part, platform::ScriptWorld::Bridge);
  } catch (...) {
    // Takes back this request's own entry only; done then keeps any other holder of the waiter
    // from sending a second reply.
    remove_own(request.map, tab_id, waiter);
    waiter->done = true;  // the command answers the error itself
    throw;
  }

  const AnswerMap map = request.map;
  std::weak_ptr<Waiter> weak = waiter;
  after(request.limit, [this, map, tab_id = std::move(tab_id), weak] {
    if (std::shared_ptr<Waiter> w = weak.lock()) {
      remove_own(map, tab_id, w);
      w->complete(w->timeout_reply);
    }
  });
}

void PageAnswers::remove_own(AnswerMap map, const std::string& tab_id,
                             const std::shared_ptr<Waiter>& self) {
  // A poisoned map is ignored so that the callers can go on to answer their command.
  try {
    auto guard = map_of(map).lock();
    auto it = guard->find(tab_id);
    // Compared by pointer, since the slot may by now hold a newer request's waiter, which must
    // stay.
    if (it != guard->end() && it->second == self) guard->erase(it);
  } catch (const app::PoisonError&) {}
}

void PageAnswers::deliver(AnswerMap map, std::string_view tab_id, std::string payload) {
  std::shared_ptr<Waiter> waiter;
  {
    auto guard = map_of(map).lock();
    auto it = guard->find(tab_id);
    // An answer that comes after the time-out or the release finds no waiter and is dropped.
    if (it == guard->end()) return;
    waiter = std::move(it->second);
    guard->erase(it);
  }
  // The reply is made on the runtime: the caller may be the window's main loop, and making it can
  // parse a large answer or write a file.
  if (!runtime_.try_spawn(app::Task([waiter, payload = std::move(payload)]() mutable {
        waiter->complete(std::move(payload));
      }))) {
    // The runtime took no task, so the command is ended on the calling thread rather than left
    // without a reply.
    waiter->complete(waiter->timeout_reply);
  }
}

void PageAnswers::release_tab(std::string_view tab_id) {
  for (AnswerMap map : {AnswerMap::Text, AnswerMap::Screenshot, AnswerMap::Snapshot,
                        AnswerMap::Action, AnswerMap::Wait}) {
    std::shared_ptr<Waiter> waiter;
    try {
      auto guard = map_of(map).lock();
      auto it = guard->find(tab_id);
      if (it == guard->end()) continue;
      waiter = std::move(it->second);
      guard->erase(it);
    } catch (const app::PoisonError&) {
      continue;
    }
    waiter->complete(waiter->timeout_reply);
  }
}

void PageAnswers::release_all() {
  for (auto& map : maps_) {
    WaiterMap taken;
    try {
      auto guard = map.lock();
      // Empties the map in one step, so the replies below run without its lock.
      taken.swap(*guard);
    } catch (const app::PoisonError&) {
      continue;
    }
    for (auto& [tab, waiter] : taken) waiter->complete(waiter->timeout_reply);
  }
}

std::size_t PageAnswers::waiting(AnswerMap map) { return map_of(map).lock()->size(); }

void PageAnswers::after(std::chrono::milliseconds delay, std::function<void()> task) {
  const auto due = Clock::now() + scaled(delay);
  {
    std::lock_guard lock(timer_mutex_);
    if (stopping_) return;
    timers_.emplace(due, std::move(task));
  }
  // Wakes the thread for each new timer, as this one may be due before the one it sleeps for.
  timer_wake_.notify_all();
}

void PageAnswers::timer_loop() {
  app::set_thread_name("tm-page-timer");
  std::unique_lock lock(timer_mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timer_wake_.wait(lock);
      continue;
    }
    const auto due = timers_.begin()->first;
    if (Clock::now() < due) {
      timer_wake_.wait_until(lock, due);
      continue;
    }
    std::vector<std::function<void()>> fired;
    while (!timers_.empty() && timers_.begin()->first <= Clock::now()) {
      fired.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
    // Unlocked while handing over, so that after() is not held up by the pool.
    lock.unlock();
    for (auto& task : fired) runtime_.try_spawn(app::Task(std::move(task)));
    lock.lock();
  }
}

}  // namespace tallow::browser
