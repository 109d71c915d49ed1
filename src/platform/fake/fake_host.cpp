/*
 * Plays the windowing system without any windows: calls from the program are recorded under one
 * mutex, and scripted or fixed answers are given back. Handlers registered by the program are
 * copied out under the lock and called after it is released, so they can call the host again.
 * Posted tasks flow through a queue that run() empties on its own thread, and invoke() sends a
 * page's request through that queue when called from another thread. Streamed answers go to a
 * RecordingSchemeStream, which has its own lock and follows the handler's hold on the stream.
 */
#include "platform/fake/fake_host.h"

#include <thread>

#include <algorithm>
#include <chrono>
#include <memory>

#include "base/error.h"

namespace tallow::platform {

FakeHost::FakeHost() : main_thread_(std::this_thread::get_id()) {}

void FakeHost::set_ipc_handler(IpcHandler handler) {
  std::lock_guard lock(mutex_);
  ipc_handler_ = std::move(handler);
}

void FakeHost::set_app_scheme_handler(SchemeHandler handler) {
  std::lock_guard lock(mutex_);
  scheme_handler_ = std::move(handler);
}

void FakeHost::set_run_event_handler(std::function<void(RunEvent)> handler) {
  std::lock_guard lock(mutex_);
  run_event_handler_ = std::move(handler);
}

void FakeHost::set_asset_scope(std::function<bool(std::string_view path)> allow) {
  std::lock_guard lock(mutex_);
  asset_scope_ = std::move(allow);
}

// The predicate runs with mutex_ held, so it must not call back into the host.
bool FakeHost::asset_scope_admits(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return asset_scope_ && asset_scope_(path);
}

// The event is recorded even when no handler is set.
void FakeHost::deliver_run_event(RunEvent event) {
  std::function<void(RunEvent)> handler;
  {
    std::lock_guard lock(mutex_);
    run_events_.push_back(event);
    handler = run_event_handler_;
  }
  if (handler) handler(event);
}

// Delivers Ready, then calls on_ready, then runs tasks until quit. A quit does not discard queued
// work: with two tasks waiting when quit(3) is called, both run, then ExitRequested and Exit are
// delivered and run answers 3. Tasks posted during those last two events stay in the queue.
int FakeHost::run(std::function<void()> on_ready) {
  {
    std::lock_guard lock(mutex_);
    main_thread_ = std::this_thread::get_id();
  }
  deliver_run_event(RunEvent::Ready);
  if (on_ready) on_ready();
  for (;;) {
    app::Task task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return quit_code_.has_value() || !tasks_.empty(); });
      // The wait ends with an empty queue only when a quit code is set, so this is the way out for
      // a quit that arrives while idle.
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // Runs unlocked, so the task itself may post more tasks or call quit.
    run_task(task);
    std::lock_guard lock(mutex_);
    if (quit_code_ && tasks_.empty()) break;
  }
  deliver_run_event(RunEvent::ExitRequested);
  deliver_run_event(RunEvent::Exit);
  std::lock_guard lock(mutex_);
  return quit_code_.value_or(0);
}

void FakeHost::quit(int exit_code) {
  std::lock_guard lock(mutex_);
  // The first code wins: quit(1) followed by quit(2) makes run answer 1.
  if (!quit_code_) quit_code_ = exit_code;
  changed_.notify_all();
}

void FakeHost::post(app::Task task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  changed_.notify_all();
}

bool FakeHost::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

void FakeHost::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  windows_.push_back(options);
  // Full screen is tracked apart from the recorded options, so windows() keeps showing what the
  // window was created with after set_fullscreen changes the state.
  fullscreen_[options.label] = options.fullscreen;
  navigations_[options.label].push_back(options.url);
}

bool FakeHost::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return std::any_of(windows_.begin(), windows_.end(),
                     [&](const WindowOptions& w) { return w.label == label; });
}

void FakeHost::set_fullscreen(std::string_view window, bool fullscreen) {
  std::lock_guard lock(mutex_);
  auto it = fullscreen_.find(window);
  if (it == fullscreen_.end()) throw Error("window not found");
  it->second = fullscreen;
}

bool FakeHost::is_fullscreen(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = fullscreen_.find(window);
  if (it == fullscreen_.end()) throw Error("window not found");
  return it->second;
}

// Answers the option given at creation; no method here changes it.
bool FakeHost::is_maximized(std::string_view window) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(windows_.begin(), windows_.end(),
                         [&](const WindowOptions& w) { return w.label == window; });
  if (it == windows_.end()) throw Error("window not found");
  return it->maximized;
}

void FakeHost::create_child_webview(ChildWebViewOptions options) {
  std::lock_guard lock(mutex_);
  // Must come before the push below, which moves the options away.
  navigations_[options.label].push_back(options.url);
  children_.push_back(std::move(options));
}

// A window counts as a web view under its own label, alongside the child web views.
bool FakeHost::has_webview(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return std::any_of(children_.begin(), children_.end(),
                     [&](const auto& c) { return c.label == label; }) ||
         std::any_of(windows_.begin(), windows_.end(),
                     [&](const auto& w) { return w.label == label; });
}

// An unknown label is ignored here, where set_fullscreen throws.
void FakeHost::set_webview_bounds(std::string_view label, const Rect& bounds) {
  std::lock_guard lock(mutex_);
  for (auto& c : children_) {
    if (c.label == label) c.bounds = bounds;
  }
}

void FakeHost::set_webview_visible(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  for (auto& c : children_) {
    if (c.label == label) c.visible = visible;
  }
}

void FakeHost::navigate_webview(std::string_view label, std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    navigations_[std::string(label)].push_back(std::string(url));
  }
  // The old page's listeners go with it. This is done after the block above has released mutex_.
  listeners().clear(label);
}

// No history is simulated: the marker is recorded like an address, so webview_url answers "<back>"
// until the next navigation.
void FakeHost::go_back(std::string_view label) { navigate_webview(label, "<back>"); }
void FakeHost::go_forward(std::string_view label) { navigate_webview(label, "<forward>"); }
void FakeHost::reload(std::string_view label) { navigate_webview(label, "<reload>"); }

std::optional<std::string> FakeHost::webview_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = navigations_.find(label);
  if (it == navigations_.end() || it->second.empty()) return std::nullopt;
  return it->second.back();
}

// Removes the child and its listeners but keeps its navigations, so a test can still read them
// afterwards.
void FakeHost::destroy_webview(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(children_, [&](const auto& c) { return c.label == label; });
  }
  listeners().clear(label);
}

void FakeHost::evaluate_script(std::string_view webview, std::string script, ScriptWorld world) {
  std::lock_guard lock(mutex_);
  scripts_.push_back(Script{std::string(webview), std::move(script), world});
  changed_.notify_all();
}

void FakeHost::run_page_callback(std::string_view webview, std::uint64_t callback_id,
                                 std::string json_argument) {
  std::lock_guard lock(mutex_);
  callbacks_.push_back(Callback{std::string(webview), callback_id, std::move(json_argument)});
  changed_.notify_all();
}

void FakeHost::show_message_dialog(MessageDialogOptions options, std::function<void()> done) {
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(options));
  }
  // Runs on the calling thread before this method returns, as the other dialogs and the drag do,
  // so callers must be ready for an immediate answer.
  if (done) done();
}

void FakeHost::show_open_dialog(OpenDialogOptions options,
                                std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    opens_.push_back(std::move(options));
    // Answers are used up in the order queued, one per dialog. With none left the dialog answers
    // nullopt, the same as a queued nullopt.
    if (!open_answers_.empty()) {
      answer = std::move(open_answers_.front());
      open_answers_.pop_front();
    }
  }
  if (done) done(std::move(answer));
}

void FakeHost::show_save_dialog(SaveDialogOptions options,
                                std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    saves_.push_back(std::move(options));
    if (!save_answers_.empty()) {
      answer = std::move(save_answers_.front());
      save_answers_.pop_front();
    }
  }
  if (done) done(std::move(answer));
}

void FakeHost::show_error_box(std::string_view caption, std::string_view text) {
  std::lock_guard lock(mutex_);
  error_boxes_.push_back(ErrorBox{std::string(caption), std::string(text)});
}

void FakeHost::start_drag(std::string_view window, std::vector<std::string> paths,
                          std::function<void(DragResult)> done) {
  {
    std::lock_guard lock(mutex_);
    drags_.push_back(Drag{std::string(window), std::move(paths)});
  }
  if (done) done(DragResult::Dropped);
}

void FakeHost::open_url(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_urls_.emplace_back(url);
}

std::optional<app::Reply> FakeHost::invoke(IpcMessage message, int timeout_ms) {
  // Promise and flag are shared with the reply callback because a late reply may arrive after
  // invoke has timed out and returned. The flag lets the first reply through and ignores the rest,
  // since setting a promise twice throws.
  auto promise = std::make_shared<std::promise<app::Reply>>();
  auto answered = std::make_shared<std::once_flag>();
  std::future<app::Reply> future = promise->get_future();
  IpcReplyFn reply = [promise, answered](app::Reply r) {
    std::call_once(*answered, [&] { promise->set_value(std::move(r)); });
  };
  IpcHandler handler;
  bool loop_elsewhere = false;
  {
    std::lock_guard lock(mutex_);
    handler = ipc_handler_;
    loop_elsewhere = std::this_thread::get_id() != main_thread_;
  }
  if (!handler) return std::nullopt;
  // From another thread the request goes through the queue, so run() must be looping there for it
  // to be handled. On the main thread the handler is called directly, because waiting below would
  // block the very thread that empties the queue; a reply that depends on a task posted there
  // therefore times out.
  if (loop_elsewhere) {
    post([handler, message = std::move(message), reply]() mutable {
      handler(std::move(message), reply);
    });
  } else {
    handler(std::move(message), reply);
  }
  if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready)
    return std::nullopt;
  return future.get();
}

// One label names both window and web view, and the top-frame flag is set; remote_message leaves
// that flag false and takes the two names separately.
IpcMessage FakeHost::interface_message(std::string command, std::string arguments,
                                       std::string label) {
  IpcMessage m;
  m.command = std::move(command);
  m.arguments = std::move(arguments);
  m.window = label;
  m.webview = label;
  m.page_url = "tallow://localhost/index.html";
  m.interface_top_frame = true;
  return m;
}

IpcMessage FakeHost::remote_message(std::string command, std::string arguments, std::string webview,
                                    std::string url, std::string window) {
  IpcMessage m;
  m.command = std::move(command);
  m.arguments = std::move(arguments);
  m.window = std::move(window);
  m.webview = std::move(webview);
  m.page_url = std::move(url);
  m.interface_top_frame = false;
  return m;
}

void FakeHost::set_app_scheme_stream_handler(std::string prefix, StreamingSchemeHandler handler) {
  std::lock_guard lock(mutex_);
  stream_prefix_ = std::move(prefix);
  stream_handler_ = std::move(handler);
}

std::shared_ptr<RecordingSchemeStream> FakeHost::request_app_scheme_stream(SchemeRequest request) {
  StreamingSchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    // One prefix and handler are held at a time, and an empty prefix matches every path.
    if (!stream_handler_ || !request.path.starts_with(stream_prefix_)) return nullptr;
    handler = stream_handler_;
  }
  // Two separate owners share this object. The test's pointer keeps the memory alive, while the
  // handler's pointer has a deleter that frees nothing itself and only calls finish(). Holding the
  // recording therefore does not delay the end of the answer.
  auto recording = std::make_shared<RecordingSchemeStream>();
  // The handler's reference ends the answer when it goes, as the window's stream does.
  std::shared_ptr<SchemeStream> stream(recording.get(),
                                       [keep = recording](SchemeStream*) { keep->finish(); });
  // The stream is moved on to the handler, so no reference stays behind here to hold off finish().
  // The detached thread owns everything it uses and does not refer to the host.
  std::thread([handler = std::move(handler), request = std::move(request),
               stream = std::move(stream)]() mutable {
    handler(std::move(request), std::move(stream));
  }).detach();
  return recording;
}

void RecordingSchemeStream::begin(int status, std::string_view content_type) {
  std::lock_guard lock(mutex_);
  status_ = status;
  type_ = content_type;
  changed_.notify_all();
}

bool RecordingSchemeStream::write(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (gone_) return false;
  body_.append(bytes);
  changed_.notify_all();
  return true;
}

// If the page has already gone, the callback runs at once, on this thread and outside the lock;
// otherwise it is kept for go_away, replacing an earlier one.
void RecordingSchemeStream::on_gone(std::function<void()> gone) {
  std::unique_lock lock(mutex_);
  if (!gone_) {
    on_gone_ = std::move(gone);
    return;
  }
  lock.unlock();
  gone();
}

void RecordingSchemeStream::go_away() {
  std::function<void()> gone;
  {
    std::lock_guard lock(mutex_);
    if (gone_) return;
    gone_ = true;
    // Once the handler has let go there is nobody to tell, so the callback is skipped. The early
    // return above keeps a second go_away from running it again.
    if (!finished_) gone = std::move(on_gone_);
  }
  if (gone) gone();
}

std::string RecordingSchemeStream::wait_body(std::string_view until) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    // The empty case is tested first because an empty text is found in any body and would end the
    // wait at once. The search covers the whole body, so "bc" is found after writes of "ab" and
    // "cd". There is no time limit, and going away does not end the wait; the handler still has to
    // let go.
    return finished_ || (!until.empty() && body_.find(until) != std::string::npos);
  });
  return body_;
}

int RecordingSchemeStream::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::string RecordingSchemeStream::content_type() const {
  std::lock_guard lock(mutex_);
  return type_;
}

void RecordingSchemeStream::finish() {
  std::lock_guard lock(mutex_);
  finished_ = true;
  changed_.notify_all();
}

SchemeResponse FakeHost::request_app_scheme(std::string_view path) {
  SchemeHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = scheme_handler_;
  }
  if (!handler) return SchemeResponse{404, "text/plain", "no handler", {}};
  return handler(path);
}

void FakeHost::load_new_page(std::string_view label) { listeners().clear(label); }

// Queue nullopt to make one dialog answer nothing while later ones keep their place: nullopt and
// then a list gives the first dialog nothing and the second the list.
void FakeHost::queue_open_answer(std::optional<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  open_answers_.push_back(std::move(answer));
}

void FakeHost::queue_save_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  save_answers_.push_back(std::move(answer));
}

// Each getter copies its record under the lock, so a test holds a snapshot that later calls do not
// change. Nested types are spelled FakeHost:: in the uses below because a return type is read
// before the class scope is entered.
#define TM_FAKE_GETTER(type, name, member) \
  type FakeHost::name() const {            \
    std::lock_guard lock(mutex_);          \
    return member;                         \
  }
TM_FAKE_GETTER(std::vector<WindowOptions>, windows, windows_)
TM_FAKE_GETTER(std::vector<ChildWebViewOptions>, child_webviews, children_)
TM_FAKE_GETTER(std::vector<FakeHost::Script>, scripts, scripts_)
TM_FAKE_GETTER(std::vector<FakeHost::Callback>, callbacks, callbacks_)
TM_FAKE_GETTER(std::vector<MessageDialogOptions>, message_dialogs, messages_)
TM_FAKE_GETTER(std::vector<OpenDialogOptions>, open_dialogs, opens_)
TM_FAKE_GETTER(std::vector<SaveDialogOptions>, save_dialogs, saves_)
TM_FAKE_GETTER(std::vector<FakeHost::ErrorBox>, error_boxes, error_boxes_)
TM_FAKE_GETTER(std::vector<FakeHost::Drag>, drags, drags_)
TM_FAKE_GETTER(std::vector<std::string>, opened_urls, opened_urls_)
TM_FAKE_GETTER(std::vector<RunEvent>, run_events, run_events_)
#undef TM_FAKE_GETTER

bool FakeHost::wait_for_callbacks(std::size_t count, int timeout_ms) const {
  // The record is never emptied, so `count` is a total since construction, not a number of new
  // callbacks; if it is already reached, this answers true at once.
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return callbacks_.size() >= count; });
}

std::vector<std::string> FakeHost::navigations(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = navigations_.find(label);
  return it == navigations_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace tallow::platform
