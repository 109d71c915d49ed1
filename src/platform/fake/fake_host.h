#pragma once
// A host for tests: keeps a record of every call, answers dialogs with scripted answers, and lets a
// test play a page (send IPC messages, request app-scheme paths). Its main loop runs posted tasks
// on the thread that calls run(); until run() is called, the constructing thread is the main
// thread.
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_desktop_shell.h"
#include "platform/fake/fake_file_clipboard.h"
#include "platform/host.h"

namespace tallow::platform {

// A streamed scheme answer as a page would read it.
class RecordingSchemeStream final : public SchemeStream {
 public:
  void begin(int status, std::string_view content_type) override;
  bool write(std::string_view bytes) override;
  void on_gone(std::function<void()> gone) override;
  // The page ends its request: later writes fail and the gone callback runs.
  void go_away();
  // Waits until the handler has let go of the stream (its answer is complete) or the text
  // `until` has been written; answers what was written.
  std::string wait_body(std::string_view until = {});
  int status() const;
  std::string content_type() const;
  void finish();  // the handler let go

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int status_ = 0;
  std::string type_;
  std::string body_;
  bool gone_ = false;
  bool finished_ = false;
  std::function<void()> on_gone_;
};

class FakeHost : public Host {
 public:
  struct Script {
    std::string webview;
    std::string script;
    ScriptWorld world;
  };
  struct Callback {
    std::string webview;
    std::uint64_t id;
    std::string argument;
  };
  struct ErrorBox {
    std::string caption;
    std::string text;
  };
  struct Drag {
    std::string window;
    std::vector<std::string> paths;
  };

  FakeHost();

  // --- Host ---
  void set_ipc_handler(IpcHandler handler) override;
  void set_app_scheme_handler(SchemeHandler handler) override;
  void set_app_scheme_stream_handler(std::string prefix, StreamingSchemeHandler handler) override;
  void set_run_event_handler(std::function<void(RunEvent)> handler) override;
  void set_asset_scope(std::function<bool(std::string_view path)> allow) override;
  // Whether the asset scope admits `path` (false when no scope was set).
  bool asset_scope_admits(std::string_view path) const;
  int run(std::function<void()> on_ready) override;
  void quit(int exit_code) override;
  void post(app::Task task) override;
  bool is_main_thread() const override;
  bool can_show_dialogs() const override { return dialogs_available_; }
  void create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  void set_fullscreen(std::string_view window, bool fullscreen) override;
  bool is_fullscreen(std::string_view window) const override;
  bool is_maximized(std::string_view window) const override;
  void create_child_webview(ChildWebViewOptions options) override;
  bool has_webview(std::string_view label) const override;
  void set_webview_bounds(std::string_view label, const Rect& bounds) override;
  void set_webview_visible(std::string_view label, bool visible) override;
  void navigate_webview(std::string_view label, std::string_view url) override;
  void go_back(std::string_view label) override;
  void go_forward(std::string_view label) override;
  void reload(std::string_view label) override;
  std::optional<std::string> webview_url(std::string_view label) const override;
  void destroy_webview(std::string_view label) override;
  void evaluate_script(std::string_view webview, std::string script, ScriptWorld world) override;
  void run_page_callback(std::string_view webview, std::uint64_t callback_id,
                         std::string json_argument) override;
  void show_message_dialog(MessageDialogOptions options, std::function<void()> done) override;
  void show_open_dialog(OpenDialogOptions options,
                        std::function<void(std::optional<std::vector<std::string>>)> done) override;
  void show_save_dialog(SaveDialogOptions options,
                        std::function<void(std::optional<std::string>)> done) override;
  void show_error_box(std::string_view caption, std::string_view text) override;
  void start_drag(std::string_view window, std::vector<std::string> paths,
                  std::function<void(DragResult)> done) override;
  void open_url(std::string_view url) override;
  std::shared_ptr<DesktopShell> desktop_shell() override { return shell_; }
  std::shared_ptr<FileClipboard> file_clipboard() override { return clipboard_; }

  // The recording desktop and clipboard that desktop_shell() and file_clipboard() hand out.
  FakeDesktopShell& shell() { return *shell_; }
  FakeFileClipboard& clipboard() { return *clipboard_; }

  // --- playing a page ---
  // Sends a request as a page would and waits (up to `timeout_ms`) for its reply; nothing on
  // time-out.
  std::optional<app::Reply> invoke(IpcMessage message, int timeout_ms = 10'000);
  // The interface's own page in web view `label` of window `label`.
  static IpcMessage interface_message(std::string command, std::string arguments = "{}",
                                      std::string label = "main");
  // A remote page in a child web view.
  static IpcMessage remote_message(std::string command, std::string arguments, std::string webview,
                                   std::string url = "https://example.com/",
                                   std::string window = "main");
  SchemeResponse request_app_scheme(std::string_view path);
  // Plays a request to a streamed path: runs its handler on a thread of its own and answers the
  // stream it writes (none when no stream handler takes the path). The stream records what the
  // handler wrote; its go_away() plays the page ending its request.
  std::shared_ptr<RecordingSchemeStream> request_app_scheme_stream(SchemeRequest request);
  // The page in `label` went away: its listeners are forgotten, as a real web view does on a load.
  void load_new_page(std::string_view label);

  // --- scripting answers ---
  void set_dialogs_available(bool available) { dialogs_available_ = available; }
  void queue_open_answer(std::optional<std::vector<std::string>> answer);
  void queue_save_answer(std::optional<std::string> answer);

  // --- the record ---
  std::vector<WindowOptions> windows() const;
  std::vector<ChildWebViewOptions> child_webviews() const;
  std::vector<Script> scripts() const;
  std::vector<Callback> callbacks() const;
  // Waits until at least `count` page callbacks ran; false after `timeout_ms`.
  bool wait_for_callbacks(std::size_t count, int timeout_ms) const;
  std::vector<MessageDialogOptions> message_dialogs() const;
  std::vector<OpenDialogOptions> open_dialogs() const;
  std::vector<SaveDialogOptions> save_dialogs() const;
  std::vector<ErrorBox> error_boxes() const;
  std::vector<Drag> drags() const;
  std::vector<std::string> opened_urls() const;
  std::vector<RunEvent> run_events() const;
  std::vector<std::string> navigations(std::string_view label) const;

 private:
  void deliver_run_event(RunEvent event);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::thread::id main_thread_;
  IpcHandler ipc_handler_;
  SchemeHandler scheme_handler_;
  std::string stream_prefix_;
  StreamingSchemeHandler stream_handler_;
  std::function<void(RunEvent)> run_event_handler_;
  std::function<bool(std::string_view)> asset_scope_;
  std::deque<app::Task> tasks_;
  std::optional<int> quit_code_;
  bool dialogs_available_ = true;

  std::vector<WindowOptions> windows_;
  std::map<std::string, bool, std::less<>> fullscreen_;
  std::vector<ChildWebViewOptions> children_;
  std::map<std::string, std::vector<std::string>, std::less<>> navigations_;
  std::vector<Script> scripts_;
  std::vector<Callback> callbacks_;
  std::vector<MessageDialogOptions> messages_;
  std::vector<OpenDialogOptions> opens_;
  std::vector<SaveDialogOptions> saves_;
  std::deque<std::optional<std::vector<std::string>>> open_answers_;
  std::deque<std::optional<std::string>> save_answers_;
  std::vector<ErrorBox> error_boxes_;
  std::vector<Drag> drags_;
  std::vector<std::string> opened_urls_;
  std::vector<RunEvent> run_events_;
  std::shared_ptr<FakeDesktopShell> shell_ = std::make_shared<FakeDesktopShell>();
  std::shared_ptr<FakeFileClipboard> clipboard_ = std::make_shared<FakeFileClipboard>();
};

}  // namespace tallow::platform
