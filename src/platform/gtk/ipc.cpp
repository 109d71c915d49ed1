// IPC from the pages: script messages in, replies out, each answered once on the main thread.
#include "platform/gtk/gtk_host_internal.h"

#include <string>

#include "app/dispatcher.h"
#include "platform/script_message.h"

namespace tallow::platform::gtk {
namespace {

constexpr std::string_view kAppUrlPrefix = "tallow://localhost/";

bool is_app_url(std::string_view url) { return url.starts_with(kAppUrlPrefix); }

}  // namespace

PendingReply::~PendingReply() {
  if (reply == nullptr) return;
  // Never answered (the command dropped its reply): the page must not wait forever.
  WebKitScriptMessageReply* r = reply;
  JSCContext* c = context;
  GtkHost* h = host;
  app::Task task([h, r, c]() {
    PendingReply tmp{h, r, c};
    h->answer(tmp, app::error_reply(app::kNoAnswerText));
  });
  reply = nullptr;
  context = nullptr;
  host->post(std::move(task));
}

void GtkHost::answer(PendingReply& pending, const app::Reply& reply) {
  if (pending.reply == nullptr) return;
  const std::string text = script_reply_text(reply);
  JSCValue* value = jsc_value_new_string(pending.context, text.c_str());
  webkit_script_message_reply_return_value(pending.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
  pending.reply = nullptr;
  pending.context = nullptr;
}

void GtkHost::on_script_message(ViewRecord& view, JSCValue* value,
                                WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  auto pending = std::make_shared<PendingReply>();
  pending->host = this;
  pending->reply = webkit_script_message_reply_ref(reply);
  pending->context = JSC_CONTEXT(g_object_ref(context));
  auto fail = [&](std::string_view text) { answer(*pending, app::error_reply(text)); };
  if (!jsc_value_is_string(value)) {
    fail(kInvalidRequestText);
    return;
  }
  IpcMessage message;
  {
    char* raw = jsc_value_to_string(value);
    const std::string_view text(raw ? raw : "");
    try {
      message = parse_script_message(text);
    } catch (const Error& e) {
      g_free(raw);
      fail(e.text());
      return;
    }
    g_free(raw);
  }
  message.window = view.window_label;
  message.webview = view.label;
  const char* uri = webkit_web_view_get_uri(view.view);
  // Only the isolated world of an app-scheme top frame reaches the interface's handler; the URL
  // check holds the line should a page of another origin be loaded in the window.
  message.interface_top_frame =
      view.interface && is_app_url(message.page_url) && uri != nullptr && is_app_url(uri);
  if (!ipc_handler_) {
    fail(app::command_not_found_text(message.command));
    return;
  }
  IpcReplyFn fn = [this, pending](app::Reply r) {
    if (pending->answered.exchange(true)) return;
    if (is_main_thread()) {
      answer(*pending, r);
    } else {
      post([this, pending, r = std::move(r)]() { answer(*pending, r); });
    }
  };
  const std::string command = message.command;
  // Nothing may unwind into WebKit's signal emission.
  if (auto failure = app::run_guarded([&] { ipc_handler_(std::move(message), fn); },
                                      app::ErrorsAre::Answers, panic_handler())) {
    fn(app::failure_reply(command, *failure));
  }
}

}  // namespace tallow::platform::gtk
