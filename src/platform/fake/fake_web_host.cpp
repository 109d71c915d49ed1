/*
 * Keeps child views as records in a map keyed by label, and answers host calls by reading or
 * changing them under one mutex. A call that can be told to fail first uses up its planned
 * failure, then checks labels and changes state. Hooks and page handlers are copied under the lock
 * and run after its release, so they may call back into the host without deadlock. The page-side
 * methods go the other way: they run the handlers stored in a view's spec.
 */
#include "platform/fake/fake_web_host.h"

#include <utility>

#include "base/error.h"

namespace tallow::platform {

FakeWebHost::FakeWebHost() = default;

// Needs mutex_ held by the caller and must not lock it itself, as std::mutex is not recursive. The
// entry is erased before the throw, so a failure strikes once: after fail_next(Call::Show, "x")
// the first show throws "x" and the second acts, while hiding is untouched.
void FakeWebHost::maybe_fail(Call call) {
  auto it = failures_.find(call);
  if (it == failures_.end()) return;
  std::string text = std::move(it->second);
  failures_.erase(it);
  throw Error(text);
}

// The reference is good only while the caller keeps mutex_ held, since another thread could
// otherwise erase the view.
FakeWebHost::View& FakeWebHost::find_locked(std::string_view label) {
  auto it = views_.find(label);
  if (it == views_.end()) throw Error("webview not found: " + std::string(label));
  return it->second;
}

bool FakeWebHost::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return main_window_ && label == "main";
}

// Must be called with mutex_ released, since it takes the lock itself to copy the hook.
void FakeWebHost::view_changed(std::string_view label) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = on_view_change_;
  }
  if (hook) hook(std::string(label));
}

void FakeWebHost::add_child_view(ChildViewSpec spec) {
  // Copied first because spec is moved into the view below, while the label is still needed as the
  // key and for the hook.
  const std::string label = spec.label;
  {
    std::lock_guard lock(mutex_);
    maybe_fail(Call::AddView);
    if (!main_window_ || spec.window != "main") throw Error("window not found: " + spec.window);
    if (views_.count(spec.label) != 0)
      throw Error("a webview with the label " + spec.label + " already exists");
    View v;
    v.url = spec.url;
    v.spec = std::move(spec);
    views_.emplace(label, std::move(v));
  }
  view_changed(label);
}

bool FakeWebHost::has_child_view(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return views_.count(label) != 0;
}

void FakeWebHost::set_child_view_visible(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  maybe_fail(visible ? Call::Show : Call::Hide);
  find_locked(label).visible = visible;
}

void FakeWebHost::set_child_view_position(std::string_view label, double x, double y) {
  std::lock_guard lock(mutex_);
  maybe_fail(Call::Position);
  View& v = find_locked(label);
  v.spec.x = x;
  v.spec.y = y;
}

void FakeWebHost::set_child_view_size(std::string_view label, double width, double height) {
  std::lock_guard lock(mutex_);
  maybe_fail(Call::Size);
  View& v = find_locked(label);
  v.spec.width = width;
  v.spec.height = height;
}

void FakeWebHost::navigate_child_view(std::string_view label, std::string_view url) {
  {
    std::lock_guard lock(mutex_);
    maybe_fail(Call::Navigate);
    find_locked(label).url = std::string(url);
  }
  view_changed(label);
}

void FakeWebHost::evaluate_in_child_view(std::string_view label, std::string_view script,
                                         ScriptWorld world) {
  Script record{std::string(label), std::string(script), world};
  std::function<void(const Script&)> hook;
  {
    std::lock_guard lock(mutex_);
    maybe_fail(Call::Evaluate);
    View& v = find_locked(label);
    // Only this exact text counts as a resize; other scripts are just recorded.
    if (script == "window.dispatchEvent(new Event('resize'))") ++v.resize_events;
    scripts_.push_back(record);
    hook = on_evaluate_;
  }
  if (hook) hook(record);
}

std::string FakeWebHost::child_view_url(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Using up a planned failure changes failures_, so this const method has to cast its constness
  // away.
  const_cast<FakeWebHost*>(this)->maybe_fail(Call::Url);
  auto it = views_.find(label);
  if (it == views_.end()) throw Error("webview not found: " + std::string(label));
  return it->second.url;
}

void FakeWebHost::close_child_view(std::string_view label) {
  {
    std::lock_guard lock(mutex_);
    maybe_fail(Call::Close);
    auto it = views_.find(label);
    if (it == views_.end()) throw Error("webview not found: " + std::string(label));
    // The view is gone before the hook runs, so has_child_view() already answers false there.
    views_.erase(it);
  }
  view_changed(label);
}

void FakeWebHost::open_browser_window(BrowserWindowSpec spec) {
  std::lock_guard lock(mutex_);
  maybe_fail(Call::Window);
  windows_.push_back(std::move(spec));
}

// Removing the main window keeps the existing child views; only has_window() and add_child_view()
// look at the flag.
void FakeWebHost::set_main_window(bool present) {
  std::lock_guard lock(mutex_);
  main_window_ = present;
}

void FakeWebHost::fail_next(Call call, std::string text) {
  std::lock_guard lock(mutex_);
  // One text is kept per kind: a second plan made before the call replaces the first.
  failures_[call] = std::move(text);
}

void FakeWebHost::set_on_evaluate(std::function<void(const Script&)> hook) {
  std::lock_guard lock(mutex_);
  on_evaluate_ = std::move(hook);
}

void FakeWebHost::set_on_view_change(std::function<void(const std::string& label)> hook) {
  std::lock_guard lock(mutex_);
  on_view_change_ = std::move(hook);
}

std::optional<FakeWebHost::View> FakeWebHost::view(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> FakeWebHost::view_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Map order, so the labels come sorted, not in the order of adding.
  for (const auto& [label, v] : views_) out.push_back(label);
  return out;
}

std::vector<FakeWebHost::Script> FakeWebHost::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::vector<BrowserWindowSpec> FakeWebHost::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::optional<ChildViewHandlers> FakeWebHost::handlers_of(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = views_.find(label);
  if (it == views_.end()) return std::nullopt;
  return it->second.spec.handlers;
}

bool FakeWebHost::navigate_as_page(std::string_view label, std::string_view url) {
  auto h = handlers_of(label);
  if (!h || !h->on_navigation) return true;
  const bool allowed = h->on_navigation(url);
  if (allowed) {
    std::lock_guard lock(mutex_);
    // Looked up again because the handler ran without the lock and may have closed the view.
    if (auto it = views_.find(label); it != views_.end()) it->second.url = std::string(url);
  }
  return allowed;
}

void FakeWebHost::report_load(std::string_view label, std::string_view url, bool finished) {
  if (auto h = handlers_of(label); h && h->on_page_load) h->on_page_load(url, finished);
}

void FakeWebHost::report_title(std::string_view label, std::string_view title) {
  if (auto h = handlers_of(label); h && h->on_title_changed) h->on_title_changed(title);
}

void FakeWebHost::report_download(std::string_view label, std::string_view url) {
  if (auto h = handlers_of(label); h && h->on_download_requested) h->on_download_requested(url);
}

}  // namespace tallow::platform
