/*
 * Takes each message from a page through the access checks and on to the command that answers it.
 * The verdict of the capability check selects the path: framework commands are looked up in this
 * router's own registry, application commands go to the dispatcher by name, and the rest are
 * refused. Errors raised on the way are caught in one place and turned into a reply. Result
 * commands from a remote page get their tab id from the web view they came from.
 */
#include "desktop/ipc_router.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "app/dispatcher.h"
#include "desktop/framework_commands.h"
#include "desktop/managed_state.h"
#include "json/reader.h"

namespace tallow::desktop {
namespace {

using context::AccessDecision;
using context::CallOrigin;

// The result commands whose tab is the calling web view's, never an argument.
constexpr std::string_view kTabResultCommands[] = {
    "browser_action_result",     "browser_text_result", "browser_snapshot_result",
    "browser_screenshot_result", "browser_wait_result",
};

bool is_tab_result_command(std::string_view command) {
  return std::find(std::begin(kTabResultCommands), std::end(kTabResultCommands), command) !=
         std::end(kTabResultCommands);
}

// The tab id of a browser tab's web view, from the tab registry.
std::optional<std::string> tab_of_webview(app::AppState& state, std::string_view webview) {
  // No tab registry, an unregistered web view and a poisoned registry lock all end in no tab,
  // which route answers with a refusal.
  auto* tabs = state.try_get<BrowserTabsState>();
  if (tabs == nullptr) return std::nullopt;
  try {
    return registered_tab(*tabs, webview);
  } catch (const app::PoisonError&) {}
  return std::nullopt;
}

json::Value parse_arguments(const std::string& text) {
  // Missing text and a JSON null both become an empty object, so a command without arguments can
  // be called either way.
  json::Value args = text.empty() ? json::Value(json::Object()) : json::parse(text);
  if (args.is_null()) args = json::Value(json::Object());
  return args;
}

}  // namespace

IpcRouter::IpcRouter(app::App& app, platform::Host& host,
                     const context::ApplicationContext& context)
    : app_(app), context_(context) {
  register_framework_commands(framework_, host, context);
}

void IpcRouter::handle(platform::IpcMessage message, platform::IpcReplyFn reply) {
  const app::Responder responder(std::move(reply));
  // Copied because the message is moved into route, and the failure reply below still needs the
  // name.
  const std::string command = message.command;
  const std::optional<app::Failure> failure = app::run_guarded(
      [&] { route(std::move(message), responder); }, app::ErrorsAre::Answers, app_.panic_handler());
  if (failure) responder(app::failure_reply(command, *failure));
}

void IpcRouter::route(platform::IpcMessage message, const app::Responder& reply) {
  const std::string& command = message.command;
  // Runs before the capability check, so no granted permission can let a window or web view with
  // this prefix through.
  if (std::string_view(message.webview).starts_with(kBrowserWindowLabelPrefix) ||
      std::string_view(message.window).starts_with(kBrowserWindowLabelPrefix)) {
    reply(app::error_reply(context::not_allowed_text(command)));
    return;
  }
  const CallOrigin origin =
      message.interface_top_frame ? CallOrigin::local() : CallOrigin::remote(message.page_url);
  const AccessDecision decision =
      context_.authority.check_command_access(command, message.window, message.webview, origin);
  if (!decision.allowed()) {
    reply(app::error_reply(decision.refusal));
    return;
  }

  app::InvokeRequest request;
  // Parsed only after access is granted, so a refused caller gets the refusal even when its
  // arguments are malformed.
  request.arguments = parse_arguments(message.arguments);  // a syntax error is the answer
  request.source = app::Source{message.window, message.webview, message.interface_top_frame};
  request.reply = reply;

  const app::Command* framework = nullptr;
  switch (decision.verdict) {
    case AccessDecision::Verdict::Framework:
      framework = framework_.find(command);
      if (framework == nullptr) {
        reply(app::error_reply(app::command_not_found_text(command)));
        return;
      }
      break;
    case AccessDecision::Verdict::Passthrough:
      // No channel ever streams through the fetch command: channel messages are delivered to the
      // page directly.
      reply(app::error_reply(app::command_not_found_text(command)));
      return;
    case AccessDecision::Verdict::Application:
      break;
    case AccessDecision::Verdict::Refused:  // answered above; kept so every path replies once
      reply(app::error_reply(decision.refusal));
      return;
  }

  if (!origin.is_local() && is_tab_result_command(command)) {
    // A page answers only for the tab whose web view it is in.
    std::optional<std::string> tab = tab_of_webview(app_.state(), message.webview);
    auto* args = std::get_if<json::Value>(&request.arguments);
    if (!tab || args == nullptr || !args->is_object()) {
      reply(app::error_reply(context::not_allowed_text(command)));
      return;
    }
    // The id comes from the registry and not from the page: a page in tab "a" that sends "b" as
    // its tabId still answers for "a".
    args->edit_object().set("tabId", json::Value(*tab));
  }

  // Moved this late because `command` refers to this same string and is read by the checks and
  // replies above.
  request.command = std::move(message.command);
  // A framework command was already found in its own registry, so it is dispatched directly; an
  // application command is left for the dispatcher to find by name.
  if (framework != nullptr) {
    app_.dispatcher().dispatch(*framework, std::move(request));
  } else {
    app_.dispatcher().invoke(std::move(request));
  }
}

}  // namespace tallow::desktop
