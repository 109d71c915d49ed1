/*
 * Answers the framework's plugin commands by turning a page's JSON arguments into calls on the
 * host. Codecs check event names and listener targets while the arguments are decoded, so a bad
 * one fails before its handler runs. The dialog handlers take a responder and answer from the
 * host's callback once the dialog is done, while the other handlers answer by returning or
 * throwing. A drag does both: its command returns once the drag is handed to the host, and the
 * outcome goes to a page callback if a channel was passed. The registration at the end ties
 * command names, handlers and argument keys together.
 */
#include "desktop/framework_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "json/codec.h"
#include "json/writer.h"

namespace tallow::desktop {
namespace {

using app::Deferred;
using app::Responder;
using app::Source;
using context::ApplicationContext;
using platform::Host;
using platform::ListenerTarget;

// The prefix that marks a channel passed as an argument value: "__CHANNEL__:<callback id>".
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// The temporary directory in the framework's directory numbering.
constexpr std::uint64_t kTempDirectory = 12;

// An event name, of the characters the framework allows.
struct EventName {
  std::string text;
};

// The empty name needs its own test, as all_of is true for an empty range. "tab:1/open_x" passes,
// while "a.b" fails on the dot.
bool is_event_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

// Which emits a listener hears, as the page sends it: {"kind":"Any"}, or another kind with the
// label it names ({"kind":"AnyLabel","label":"main"}).
struct EventTargetArgs {
  std::string kind = "Any";
  std::optional<std::string> label;
};
TALLOW_JSON_RECORD(EventTargetArgs, "EventTarget", defaulted("kind", &EventTargetArgs::kind),
                   optional("label", &EventTargetArgs::label))

struct FileFilterArgs {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> extensions;  // without the dot
};
TALLOW_JSON_RECORD(FileFilterArgs, "DialogFilter", optional("name", &FileFilterArgs::name),
                   optional("extensions", &FileFilterArgs::extensions))

struct OpenDialogArgs {
  // Each field may be missing from the page's object; open_dialog turns a missing title into ""
  // and a missing flag into false, and passes a missing default path on as it is.
  std::optional<std::string> title;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::string> default_path;
  std::optional<std::vector<FileFilterArgs>> filters;
};
TALLOW_JSON_RECORD(OpenDialogArgs, "OpenDialogOptions", optional("title", &OpenDialogArgs::title),
                   optional("directory", &OpenDialogArgs::directory),
                   optional("multiple", &OpenDialogArgs::multiple),
                   optional("defaultPath", &OpenDialogArgs::default_path),
                   optional("filters", &OpenDialogArgs::filters))

struct SaveDialogArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<std::vector<FileFilterArgs>> filters;
};
TALLOW_JSON_RECORD(SaveDialogArgs, "SaveDialogOptions", optional("title", &SaveDialogArgs::title),
                   optional("defaultPath", &SaveDialogArgs::default_path),
                   optional("filters", &SaveDialogArgs::filters))

}  // namespace
}  // namespace tallow::desktop

namespace tallow::json {

// The name is checked as it is decoded, so listen, emit and emit_to, which take an EventName, need
// no check of their own. unlisten takes its event as plain text and skips this check.
template <>
struct Codec<desktop::EventName> {
  static void decode(const Value& v, desktop::EventName& out) {
    Codec<std::string>::decode(v, out.text);
    if (!desktop::is_event_name(out.text)) {
      throw DecodeError("only alphanumeric, '-', '/', ':', '_' permitted for event names");
    }
  }
};

// Reduces the page's target kinds to the two the host knows. "Any" ignores a label, and each other
// kind becomes Label: {"kind":"AnyLabel","label":"main"} gives Label "main", as would a different
// kind with the same label.
template <>
struct Codec<platform::ListenerTarget> {
  static void decode(const Value& v, platform::ListenerTarget& out) {
    const auto target = from_value<desktop::EventTargetArgs>(v);
    if (target.kind == "Any") {
      out = platform::ListenerTarget{};
      return;
    }
    // The label is dereferenced next, so a kind other than "Any" has to bring one.
    if (!target.label) detail::missing_field("label");
    out = platform::ListenerTarget{platform::ListenerTarget::Kind::Label, *target.label};
  }
};

}  // namespace tallow::json

namespace tallow::desktop {
namespace {

// The host takes the payload as JSON text, so a missing payload is sent as the JSON null rather
// than as an empty string.
std::string payload_text(const std::optional<json::Value>& payload) {
  return payload ? json::write(*payload) : std::string("null");
}

// Keeps the order of the page's filters. No list at all gives an empty vector, and a filter
// without a name or extensions is still passed on, with "" or an empty list in that place.
std::vector<platform::FileFilter> file_filters(
    const std::optional<std::vector<FileFilterArgs>>& filters) {
  std::vector<platform::FileFilter> out;
  for (const FileFilterArgs& f : filters.value_or(std::vector<FileFilterArgs>{})) {
    out.push_back({f.name.value_or(""), f.extensions.value_or(std::vector<std::string>{})});
  }
  return out;
}

// Reads the callback id out of a channel argument: "__CHANNEL__:42" leaves the digits "42", which
// build up as 0, 4, 42. A missing value, another prefix or a character that is no digit gives
// nullopt instead of an error, so the caller decides what a missing channel means.
std::optional<std::uint64_t> channel_id(const std::optional<std::string>& value) {
  if (!value || !std::string_view(*value).starts_with(kChannelPrefix)) return std::nullopt;
  const std::string_view digits = std::string_view(*value).substr(kChannelPrefix.size());
  // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
  // 18446744073709551615, so the sum below cannot wrap round. A twentieth digit could.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t id = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// Takes an unsigned char because a plain char may be signed, and a byte from 0x80 up would then
// compare as negative. Those bytes count as word characters, so a non-ASCII letter in UTF-8 passes
// by its first byte.
bool is_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c >= 0x80;
}

// The shell plugin's default open policy: ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+
bool shell_open_allowed(std::string_view target) {
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (!target.starts_with(prefix)) continue;
    const std::size_t p = prefix.size();
    // The length test comes first because both target[p] and target[p + 1] are read. For "tel:5" p
    // is 4 and the size 5 is not above 5, so it is refused; "tel:55" has size 6 and passes.
    if (target.size() > p + 1 && is_word_char(static_cast<unsigned char>(target[p])) &&
        target[p + 1] != '\n') {
      return true;
    }
  }
  return false;
}

// ---- event ---------------------------------------------------------------------------------

std::uint64_t listen(Host& host, const Source& from, EventName event,
                     std::optional<ListenerTarget> target, std::uint64_t handler) {
  // The listener is registered under the calling web view, not under a label from the arguments.
  // Without a target it gets the default ListenerTarget, the same value that "Any" decodes to.
  return host.listeners().listen(from.webview, std::move(event.text),
                                 std::move(target).value_or(ListenerTarget{}), handler);
}

void unlisten(Host& host, const Source& from, const std::string& event, std::uint64_t event_id) {
  // The web view is again the caller's own, so a page cannot name another web view when it removes
  // a listener.
  host.listeners().unlisten(from.webview, event, event_id);
}

void emit(Host& host, const EventName& event, const std::optional<json::Value>& payload) {
  host.emit(event.text, payload_text(payload));
}

void emit_to(Host& host, const EventName& event, const std::optional<ListenerTarget>& target,
             const std::optional<json::Value>& payload) {
  // A missing target is treated like Any and goes out as a plain emit. Testing for it first also
  // keeps the kind from being read out of an empty optional.
  if (!target || target->kind == ListenerTarget::Kind::Any) {
    host.emit(event.text, payload_text(payload));
  } else {
    host.emit_to(target->label, event.text, payload_text(payload));
  }
}

// ---- window --------------------------------------------------------------------------------

void set_fullscreen(Host& host, const Source& from, const std::optional<std::string>& label,
                    bool value) {
  // Without a label the window the call came from is meant; a label in the arguments takes its
  // place.
  host.set_fullscreen(label.value_or(from.window), value);
}

bool is_fullscreen(Host& host, const Source& from, const std::optional<std::string>& label) {
  return host.is_fullscreen(label.value_or(from.window));
}

// ---- dialog --------------------------------------------------------------------------------

platform::MessageKind message_kind(const std::optional<std::string>& kind) {
  // An empty optional equals neither string, so a missing kind falls through to Info together with
  // the unknown ones.
  if (kind == "error") return platform::MessageKind::Error;
  if (kind == "warning") return platform::MessageKind::Warning;
  return platform::MessageKind::Info;
}

// Returns before the user has answered: the empty Deferred leaves the reply to the callback, which
// holds its own copy of the responder because this call's parameters are gone by then. The answer
// is null, as a message has no result to report.
Deferred message_dialog(Host& host, const ApplicationContext& context, const Source& from,
                        Responder reply, std::string message,
                        const std::optional<std::string>& title,
                        const std::optional<std::string>& kind,
                        std::optional<std::string> ok_label) {
  platform::MessageDialogOptions options;
  options.window = from.window;
  options.message = std::move(message);
  options.title = title.value_or(context.config.product_name);
  options.kind = message_kind(kind);
  options.ok_label = std::move(ok_label);
  host.show_message_dialog(std::move(options), [reply]() { reply(app::success_reply("null")); });
  return {};
}

Deferred open_dialog(Host& host, const Source& from, Responder reply,
                     const std::optional<OpenDialogArgs>& args) {
  const OpenDialogArgs a = args.value_or(OpenDialogArgs{});
  platform::OpenDialogOptions options;
  options.window = from.window;
  options.title = a.title.value_or("");
  options.directory = a.directory.value_or(false);
  options.multiple = a.multiple.value_or(false);
  options.default_path = a.default_path;
  options.filters = file_filters(a.filters);
  // Copied out before the options are moved into the host call, since the callback needs it to
  // choose the shape of the reply.
  const bool multiple = options.multiple;
  host.show_open_dialog(std::move(options),
                        [reply, multiple](std::optional<std::vector<std::string>> picked) {
                          // A cancelled dialog and an empty selection both answer null. Otherwise
                          // the shape follows what was asked for, not how many were picked: one
                          // file "a" answers "a" in single mode but ["a"] in multiple mode.
                          if (!picked || picked->empty()) {
                            reply(app::success_reply("null"));
                          } else if (!multiple) {
                            reply(app::success_reply(json::to_text(picked->front())));
                          } else {
                            reply(app::success_reply(json::to_text(*picked)));
                          }
                        });
  return {};
}

Deferred save_dialog(Host& host, const Source& from, Responder reply,
                     const std::optional<SaveDialogArgs>& args) {
  const SaveDialogArgs a = args.value_or(SaveDialogArgs{});
  platform::SaveDialogOptions options;
  options.window = from.window;
  options.title = a.title.value_or("");
  options.default_path = a.default_path;
  options.filters = file_filters(a.filters);
  // The answer is the chosen path as a JSON string, or null when the dialog gave none.
  host.show_save_dialog(std::move(options), [reply](std::optional<std::string> picked) {
    reply(app::success_reply(picked ? json::to_text(*picked) : std::string("null")));
  });
  return {};
}

// ---- drag, path, shell, app ----------------------------------------------------------------

void start_drag(Host& host, const Source& from, std::vector<std::string> item,
                const std::optional<std::string>& on_event) {
  if (item.empty()) throw Error("nothing to drag");
  // A missing or malformed channel does not stop the drag; its result is just not reported.
  const std::optional<std::uint64_t> channel = channel_id(on_event);
  // The web view label is copied into the callback because the source belongs to this call, while
  // the result may come after it has returned. The host is captured by reference, which relies on
  // it outliving the drag.
  host.start_drag(from.window, std::move(item),
                  [&host, webview = from.webview, channel](platform::DragResult r) {
                    // Tested before the dereference below; the id is the page callback that
                    // receives the result object.
                    if (!channel) return;
                    host.run_page_callback(webview, *channel,
                                           r == platform::DragResult::Dropped
                                               ? R"({"result":"Dropped"})"
                                               : R"({"result":"Cancelled"})");
                  });
}

// Only the temporary directory's number, 12, is answered; another number, such as 11, throws with
// that number in the text.
std::string resolve_directory(std::uint64_t directory) {
  if (directory != kTempDirectory) throw Error(fmt::format("unsupported directory {}", directory));
  return base::temp_directory().string();
}

void shell_open(Host& host, const std::string& path) {
  // The address is checked before the host sees it, so a local path or another scheme ends in an
  // error and nothing is opened.
  if (!shell_open_allowed(path)) {
    throw Error(fmt::format(
        "refused to open {}: only http, https, mailto and tel addresses are opened", path));
  }
  host.open_url(path);
}

// This is the package's name, whereas the message dialog's default title is the configured product
// name, so the two can differ.
std::string app_name(const ApplicationContext& context) { return context.package.name; }
std::string app_version(const ApplicationContext& context) { return context.config.version; }
std::string app_identifier(const ApplicationContext& context) { return context.config.identifier; }

}  // namespace

void register_framework_commands(app::CommandRegistry& r, Host& host,
                                 const ApplicationContext& context) {
  using app::arg;
  using app::bound;
  using app::calling_window;
  using app::responder;
  using OptionalText = std::optional<std::string>;
  using OptionalTarget = std::optional<ListenerTarget>;
  using OptionalValue = std::optional<json::Value>;

  // The argument makers stand in the order of the handler's parameters, so a parameter added to a
  // handler needs its maker at the same place. The quoted names are the keys the page sends.
  r.add_sync("plugin:event|listen", &listen, bound(host), calling_window(), arg<EventName>("event"),
             arg<OptionalTarget>("target"), arg<std::uint64_t>("handler"));
  r.add_sync("plugin:event|unlisten", &unlisten, bound(host), calling_window(),
             arg<std::string>("event"), arg<std::uint64_t>("eventId"));
  r.add_sync("plugin:event|emit", &emit, bound(host), arg<EventName>("event"),
             arg<OptionalValue>("payload"));
  r.add_sync("plugin:event|emit_to", &emit_to, bound(host), arg<EventName>("event"),
             arg<OptionalTarget>("target"), arg<OptionalValue>("payload"));
  r.add_sync("plugin:window|set_fullscreen", &set_fullscreen, bound(host), calling_window(),
             arg<OptionalText>("label"), arg<bool>("value"));
  r.add_sync("plugin:window|is_fullscreen", &is_fullscreen, bound(host), calling_window(),
             arg<OptionalText>("label"));
  // The three dialog commands also get a responder, which they need to answer after their handler
  // has returned.
  r.add_sync("plugin:dialog|message", &message_dialog, bound(host), bound(context),
             calling_window(), responder(), arg<std::string>("message"), arg<OptionalText>("title"),
             arg<OptionalText>("kind"), arg<OptionalText>("okLabel"));
  r.add_sync("plugin:dialog|open", &open_dialog, bound(host), calling_window(), responder(),
             arg<std::optional<OpenDialogArgs>>("options"));
  r.add_sync("plugin:dialog|save", &save_dialog, bound(host), calling_window(), responder(),
             arg<std::optional<SaveDialogArgs>>("options"));
  r.add_sync("plugin:drag|start_drag", &start_drag, bound(host), calling_window(),
             arg<std::vector<std::string>>("item"), arg<OptionalText>("onEvent"));
  r.add_sync("plugin:path|resolve_directory", &resolve_directory, arg<std::uint64_t>("directory"));
  r.add_sync("plugin:shell|open", &shell_open, bound(host), arg<std::string>("path"));
  r.add_sync("plugin:app|name", &app_name, bound(context));
  r.add_sync("plugin:app|version", &app_version, bound(context));
  r.add_sync("plugin:app|identifier", &app_identifier, bound(context));
}

}  // namespace tallow::desktop
