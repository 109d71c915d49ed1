#include "desktop/ipc_router.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/dispatcher.h"
#include "base/error.h"
#include "base/fs.h"
#include "desktop/managed_state.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::desktop {
namespace {

using context::AccessDecision;
using context::CallOrigin;

// The result commands whose tab is the calling web view's, never an argument.
constexpr std::string_view kTabResultCommands[] = {
    "browser_action_result",     "browser_text_result", "browser_snapshot_result",
    "browser_screenshot_result", "browser_wait_result",
};

// The prefix that marks a channel passed as an argument value: "__CHANNEL__:<callback id>".
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Temporary directory in the framework's directory numbering.
constexpr std::uint64_t kTempDirectory = 12;

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string short_name(std::string_view command) {
  auto bar = command.find('|');
  return std::string(bar == std::string_view::npos ? command : command.substr(bar + 1));
}

std::string json_string(std::string_view s) {
  std::string out;
  json::write_string(s, out);
  return out;
}

[[noreturn]] void invalid_args(std::string_view command, std::string_view key,
                               std::string_view detail) {
  throw Error(
      fmt::format("invalid args `{}` for command `{}`: {}", key, short_name(command), detail));
}

const json::Value& required(std::string_view command, const json::Value& args,
                            std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) {
    invalid_args(command, key,
                 fmt::format("command {} missing required key {}", short_name(command), key));
  }
  return *v;
}

std::string required_string(std::string_view command, const json::Value& args,
                            std::string_view key) {
  const json::Value& v = required(command, args, key);
  if (!v.is_string()) invalid_args(command, key, "invalid type: expected a string");
  return v.as_string();
}

std::optional<std::string> optional_string(std::string_view command, const json::Value& args,
                                           std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) invalid_args(command, key, "invalid type: expected a string");
  return v->as_string();
}

bool optional_bool(std::string_view command, const json::Value& args, std::string_view key,
                   bool fallback) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return fallback;
  if (!v->is_bool()) invalid_args(command, key, "invalid type: expected a boolean");
  return v->as_bool();
}

std::uint64_t required_uint(std::string_view command, const json::Value& args,
                            std::string_view key) {
  const json::Value& v = required(command, args, key);
  if (v.kind() != json::Kind::UInt)
    invalid_args(command, key, "invalid type: expected an unsigned integer");
  return v.as_uint();
}

// Event names keep to the characters the framework allows.
void check_event_name(std::string_view command, const std::string& name) {
  const bool ok = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
  if (!ok)
    invalid_args(command, "event",
                 "only alphanumeric, '-', '/', ':', '_' permitted for event names");
}

platform::ListenerTarget parse_target(std::string_view command, const json::Value* target) {
  platform::ListenerTarget t;
  if (target == nullptr || target->is_null()) return t;
  if (!target->is_object()) invalid_args(command, "target", "invalid type: expected an object");
  std::string kind = optional_string(command, *target, "kind").value_or("Any");
  if (kind == "Any") return t;
  t.kind = platform::ListenerTarget::Kind::Label;
  t.label = required_string(command, *target, "label");
  return t;
}

std::vector<platform::FileFilter> parse_filters(std::string_view command,
                                                const json::Value& options) {
  std::vector<platform::FileFilter> out;
  const json::Value* filters = options.find("filters");
  if (filters == nullptr || filters->is_null()) return out;
  if (!filters->is_array()) invalid_args(command, "options", "filters: expected an array");
  for (const json::Value& f : filters->as_array()) {
    platform::FileFilter filter;
    filter.name = optional_string(command, f, "name").value_or("");
    if (const json::Value* ext = f.find("extensions"); ext != nullptr && ext->is_array()) {
      for (const json::Value& e : ext->as_array()) {
        if (e.is_string()) filter.extensions.push_back(e.as_string());
      }
    }
    out.push_back(std::move(filter));
  }
  return out;
}

std::optional<std::uint64_t> parse_channel(const json::Value* v) {
  if (v == nullptr || !v->is_string() || !starts_with(v->as_string(), kChannelPrefix))
    return std::nullopt;
  std::string_view digits = std::string_view(v->as_string()).substr(kChannelPrefix.size());
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

// The shell plugin's default open policy: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!starts_with(target, prefix)) continue;
    const std::size_t p = prefix.size();
    if (target.size() > p + 1 && is_word_char(static_cast<unsigned char>(target[p])) &&
        target[p + 1] != '\n') {
      return true;
    }
  }
  return false;
}

// The tab id of a browser tab's web view, from the tab registry.
std::optional<std::string> tab_of_webview(app::AppState& state, std::string_view webview) {
  auto* tabs = state.try_get<BrowserTabsState>();
  if (tabs == nullptr) return std::nullopt;
  try {
    auto guard = tabs->tabs.lock();
    for (const auto& [tab, label] : *guard) {
      if (label == webview) return tab;
    }
  } catch (const app::PoisonError&) {}
  return std::nullopt;
}

}  // namespace

IpcRouter::IpcRouter(app::App& app, platform::Host& host,
                     const context::ApplicationContext& context)
    : app_(app), host_(host), context_(context) {}

void IpcRouter::handle(platform::IpcMessage message, platform::IpcReplyFn reply) {
  const std::string& command = message.command;
  if (starts_with(message.webview, kBrowserWindowLabelPrefix) ||
      starts_with(message.window, kBrowserWindowLabelPrefix)) {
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

  json::Value args;
  try {
    args = message.arguments.empty() ? json::Value(json::Object()) : json::parse(message.arguments);
  } catch (const json::DecodeError& e) {
    reply(app::error_reply(e.text()));
    return;
  }
  if (args.is_null()) args = json::Value(json::Object());

  switch (decision.verdict) {
    case AccessDecision::Verdict::Framework:
      handle_framework(command, args, message, std::move(reply));
      return;
    case AccessDecision::Verdict::Passthrough:
      // No channel ever streams through the fetch command: channel messages are delivered to the
      // page directly.
      reply(app::error_reply(context::not_found_text(command)));
      return;
    case AccessDecision::Verdict::Application:
      break;
    case AccessDecision::Verdict::Refused:  // answered above; kept so every path replies once
      reply(app::error_reply(decision.refusal));
      return;
  }

  if (!origin.is_local()) {
    const bool tab_command = std::find(std::begin(kTabResultCommands), std::end(kTabResultCommands),
                                       command) != std::end(kTabResultCommands);
    if (tab_command) {
      // A page answers only for the tab whose web view it is in.
      std::optional<std::string> tab = tab_of_webview(app_.state(), message.webview);
      if (!tab || !args.is_object()) {
        reply(app::error_reply(context::not_allowed_text(command)));
        return;
      }
      args.as_object().set("tabId", json::Value(*tab));
    }
  }

  app::InvokeRequest request;
  request.command = command;
  request.arguments = std::move(args);
  request.source = app::Source{message.window, message.webview, message.interface_top_frame};
  request.reply = std::move(reply);
  app_.dispatcher().invoke(std::move(request));
}

void IpcRouter::handle_framework(const std::string& command, const json::Value& args,
                                 const platform::IpcMessage& message, platform::IpcReplyFn reply) {
  try {
    if (command == "plugin:event|listen") {
      std::string event = required_string(command, args, "event");
      check_event_name(command, event);
      platform::ListenerTarget target = parse_target(command, args.find("target"));
      std::uint64_t handler = required_uint(command, args, "handler");
      std::uint64_t id =
          host_.listeners().listen(message.webview, std::move(event), std::move(target), handler);
      reply(app::success_reply(std::to_string(id)));
    } else if (command == "plugin:event|unlisten") {
      std::string event = required_string(command, args, "event");
      std::uint64_t id = required_uint(command, args, "eventId");
      host_.listeners().unlisten(message.webview, event, id);
      reply(app::success_reply("null"));
    } else if (command == "plugin:event|emit" || command == "plugin:event|emit_to") {
      std::string event = required_string(command, args, "event");
      check_event_name(command, event);
      const json::Value* payload = args.find("payload");
      std::string payload_text = payload ? json::write(*payload) : std::string("null");
      if (command == "plugin:event|emit") {
        host_.emit(event, std::move(payload_text));
      } else {
        platform::ListenerTarget target = parse_target(command, args.find("target"));
        if (target.kind == platform::ListenerTarget::Kind::Any) {
          host_.emit(event, std::move(payload_text));
        } else {
          host_.emit_to(target.label, event, std::move(payload_text));
        }
      }
      reply(app::success_reply("null"));
    } else if (command == "plugin:window|set_fullscreen") {
      std::string label = optional_string(command, args, "label").value_or(message.window);
      const json::Value& value = required(command, args, "value");
      if (!value.is_bool()) invalid_args(command, "value", "invalid type: expected a boolean");
      host_.set_fullscreen(label, value.as_bool());
      reply(app::success_reply("null"));
    } else if (command == "plugin:window|is_fullscreen") {
      std::string label = optional_string(command, args, "label").value_or(message.window);
      reply(app::success_reply(host_.is_fullscreen(label) ? "true" : "false"));
    } else if (command == "plugin:dialog|message") {
      platform::MessageDialogOptions options;
      options.window = message.window;
      options.message = required_string(command, args, "message");
      options.title =
          optional_string(command, args, "title").value_or(context_.config.product_name);
      std::string kind = optional_string(command, args, "kind").value_or("info");
      options.kind = kind == "error"     ? platform::MessageKind::Error
                     : kind == "warning" ? platform::MessageKind::Warning
                                         : platform::MessageKind::Info;
      options.ok_label = optional_string(command, args, "okLabel");
      host_.show_message_dialog(std::move(options),
                                [reply]() { reply(app::success_reply("null")); });
    } else if (command == "plugin:dialog|open") {
      const json::Value* raw = args.find("options");
      const json::Value options =
          raw != nullptr && raw->is_object() ? *raw : json::Value(json::Object());
      platform::OpenDialogOptions o;
      o.window = message.window;
      o.title = optional_string(command, options, "title").value_or("");
      o.directory = optional_bool(command, options, "directory", false);
      o.multiple = optional_bool(command, options, "multiple", false);
      o.default_path = optional_string(command, options, "defaultPath");
      o.filters = parse_filters(command, options);
      const bool multiple = o.multiple;
      host_.show_open_dialog(
          std::move(o), [reply, multiple](std::optional<std::vector<std::string>> picked) {
            if (!picked || picked->empty()) {
              reply(app::success_reply("null"));
            } else if (!multiple) {
              reply(app::success_reply(json_string(picked->front())));
            } else {
              json::Array list;
              for (auto& p : *picked) list.emplace_back(std::move(p));
              reply(app::success_reply(json::write(json::Value(std::move(list)))));
            }
          });
    } else if (command == "plugin:dialog|save") {
      const json::Value* raw = args.find("options");
      const json::Value options =
          raw != nullptr && raw->is_object() ? *raw : json::Value(json::Object());
      platform::SaveDialogOptions o;
      o.window = message.window;
      o.title = optional_string(command, options, "title").value_or("");
      o.default_path = optional_string(command, options, "defaultPath");
      o.filters = parse_filters(command, options);
      host_.show_save_dialog(std::move(o), [reply](std::optional<std::string> picked) {
        reply(app::success_reply(picked ? json_string(*picked) : std::string("null")));
      });
    } else if (command == "plugin:drag|start_drag") {
      const json::Value& item = required(command, args, "item");
      std::vector<std::string> paths;
      if (item.is_array()) {
        for (const json::Value& p : item.as_array()) {
          if (!p.is_string())
            invalid_args(command, "item", "invalid type: expected a list of paths");
          paths.push_back(p.as_string());
        }
      } else {
        invalid_args(command, "item", "invalid type: expected a list of paths");
      }
      if (paths.empty()) throw Error("nothing to drag");
      std::optional<std::uint64_t> channel = parse_channel(args.find("onEvent"));
      platform::Host* host = &host_;
      std::string webview = message.webview;
      host_.start_drag(message.window, std::move(paths),
                       [host, webview, channel](platform::DragResult r) {
                         if (!channel) return;
                         host->run_page_callback(webview, *channel,
                                                 r == platform::DragResult::Dropped
                                                     ? R"({"result":"Dropped"})"
                                                     : R"({"result":"Cancelled"})");
                       });
      reply(app::success_reply("null"));
    } else if (command == "plugin:path|resolve_directory") {
      std::uint64_t directory = required_uint(command, args, "directory");
      if (directory != kTempDirectory)
        throw Error(fmt::format("unsupported directory {}", directory));
      reply(app::success_reply(json_string(base::temp_directory().string())));
    } else if (command == "plugin:shell|open") {
      std::string target = required_string(command, args, "path");
      if (!shell_open_allowed(target)) {
        throw Error(fmt::format(
            "refused to open {}: only http, https, mailto and tel addresses are opened", target));
      }
      host_.open_url(target);
      reply(app::success_reply("null"));
    } else if (command == "plugin:app|name") {
      reply(app::success_reply(json_string(context_.package.name)));
    } else if (command == "plugin:app|version") {
      reply(app::success_reply(json_string(context_.config.version)));
    } else if (command == "plugin:app|identifier") {
      reply(app::success_reply(json_string(context_.config.identifier)));
    } else {
      reply(app::error_reply(context::not_found_text(command)));
    }
  } catch (const Error& e) {
    reply(app::error_reply(e.text()));
  } catch (...) {
    reply(app::error_reply(app_.panic_hook().report_current_exception()));
  }
}

}  // namespace tallow::desktop
