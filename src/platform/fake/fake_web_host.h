#pragma once
// A web host for tests: keeps every child view with its place, visibility, address and the scripts
// evaluated in it, can be told to refuse the next call of a kind with a text, and lets a test play
// the page through a hook that sees each evaluated script. Thread-safe; handlers and the hook run
// on the calling thread, outside the fake's lock.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/web/web_host.h"

namespace tallow::platform {

class FakeWebHost : public WebHost {
 public:
  struct Script {
    std::string label;
    std::string script;
    ScriptWorld world;
  };
  struct View {
    ChildViewSpec spec;  // as added; x, y, width and height follow later moves
    bool visible = true;
    std::string url;
    std::size_t resize_events = 0;
  };
  // Calls that can be made to fail.
  enum class Call { AddView, Show, Hide, Position, Size, Navigate, Evaluate, Url, Close, Window };

  FakeWebHost();

  // --- WebHost ---
  bool has_window(std::string_view label) const override;
  void add_child_view(ChildViewSpec spec) override;
  bool has_child_view(std::string_view label) const override;
  void set_child_view_visible(std::string_view label, bool visible) override;
  void set_child_view_position(std::string_view label, double x, double y) override;
  void set_child_view_size(std::string_view label, double width, double height) override;
  void navigate_child_view(std::string_view label, std::string_view url) override;
  void evaluate_in_child_view(std::string_view label, std::string_view script,
                              ScriptWorld world) override;
  std::string child_view_url(std::string_view label) const override;
  void close_child_view(std::string_view label) override;
  void open_browser_window(BrowserWindowSpec spec) override;

  // --- for tests ---
  void set_main_window(bool present);
  // The next call of that kind throws tallow::Error(text) instead of acting.
  void fail_next(Call call, std::string text);
  // Called after each evaluation with the script (the page's side of the protocol).
  void set_on_evaluate(std::function<void(const Script&)> hook);
  // Called with the view's label after the view was added, sent to an address or closed (not
  // after navigate_as_page, which the page itself reports).
  void set_on_view_change(std::function<void(const std::string& label)> hook);
  // A copy of the view, or none.
  std::optional<View> view(std::string_view label) const;
  std::vector<std::string> view_labels() const;
  std::vector<Script> scripts() const;
  std::vector<BrowserWindowSpec> windows() const;
  // Runs the view's handlers as the page would (no-ops when the view or handler is missing).
  bool navigate_as_page(std::string_view label, std::string_view url);  // the handler's answer
  void report_load(std::string_view label, std::string_view url, bool finished);
  void report_title(std::string_view label, std::string_view title);
  void report_download(std::string_view label, std::string_view url);

 private:
  void maybe_fail(Call call);
  View& find_locked(std::string_view label);
  void view_changed(std::string_view label);
  std::optional<ChildViewHandlers> handlers_of(std::string_view label) const;

  mutable std::mutex mutex_;
  bool main_window_ = true;
  std::map<std::string, View, std::less<>> views_;
  std::vector<Script> scripts_;
  std::vector<BrowserWindowSpec> windows_;
  std::map<Call, std::string> failures_;
  std::function<void(const Script&)> on_evaluate_;
  std::function<void(const std::string&)> on_view_change_;
};

}  // namespace tallow::platform
