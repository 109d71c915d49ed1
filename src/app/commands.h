#pragma once
// The command registry and its typed wrappers. Each subsystem declares its commands once, in its
// own `register_<area>_commands(app::CommandRegistry&)`:
//
//   r.add_sync("get_active_profile", &get_active_profile_cmd,
//              state<ProfileState>("profile_state"));
//   r.add_async("switch_data_profile", &switch_data_profile_cmd, state<DbState>("db"),
//               state<ProfileState>("profile"), arg<SwitchProfileRequest>("req"));
//
// The parameters after the body are fetched in the order given and passed to the body in that
// order: state<T>(field) passes T& (a managed state object), arg<T>(key) passes T decoded with
// json::from_value from the camelCase key `key` (std::optional<T>: a missing key or null is
// std::nullopt), app_handle() passes App&, calling_window() passes the request's Source,
// bound(object) passes the object given at registration (a registry whose commands serve one
// host), responder() passes the request's Responder. The first parameter that cannot be fetched
// answers its error and the body does not run. The body returns a value (answered as
// json::encode of it; void answers null; a json::Encoded is answered as its text, moved, for a
// large answer written by hand), returns Deferred (it has handed the responder to
// whatever answers later), or throws tallow::Error (its text is the error answer). Any other
// exception is a panic (app/panic.h, app/boundary.h).
//
// The JSON arguments of a command (key, shape, presence) are those of its arg<> parameters and its
// reply is the shape of the body's return type, so the declaration is the one source of the
// command's wire shape; tools/cmdtypes writes the interface's argument and reply types from it.
// Register everything before the first request arrives: dispatching reads the registry without a
// lock.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "app/reply.h"
#include "app/state.h"
#include "json/codec.h"
#include "json/encoded.h"
#include "json/error.h"
#include "json/value.h"

namespace tallow::app {

class App;

// Where a command runs: Sync on the command thread, in arrival order; Async on the async
// runtime; Blocking on the blocking pool, for long work that must hold up neither; Inline at once
// on the thread that delivered the request, for a command that only takes short locks and must
// never wait behind other work (the page scripts' answers, which page commands wait for).
enum class Mode : std::uint8_t { Sync, Async, Blocking, Inline };

using Bytes = std::vector<std::uint8_t>;

// Where a request came from.
struct Source {
  std::string window;   // label of the window
  std::string webview;  // label of the web view inside it
  // True only for the top frame of the interface's own pages (served from the app scheme); the
  // host's capability gate decides from it which commands the request may call.
  bool interface_top_frame = false;
};

struct InvokeRequest {
  std::string command;
  // Normally a JSON object of camelCase keys; the bridge can carry raw bytes instead.
  std::variant<json::Value, Bytes> arguments = json::Value(json::Object());
  Source source;
  // Answers exactly once, on whichever thread finishes the command.
  Responder reply;
};

// What a wrapper reads while it fetches parameters.
struct CommandCall {
  App& app;
  const InvokeRequest& request;
  std::string_view command;  // the name the command's error texts use
};

// What a body returns when it answers later, through the responder() it took.
struct Deferred {};

namespace detail {

AppState& state_of(App& app) noexcept;
[[noreturn]] void throw_state_not_managed(std::string_view field, std::string_view command);
[[noreturn]] void throw_invalid_args(std::string_view key, std::string_view command,
                                     std::string_view detail);
// The value under `key`, or nullptr when the arguments lack it (arguments that are not an object
// have no keys). A bytes payload throws the invalid-args error with the bytes-payload detail.
const json::Value* find_argument(const CommandCall& call, std::string_view key);
[[noreturn]] void throw_missing_key(std::string_view key, std::string_view command);

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <class T>
struct StateParam {
  std::string field;
  T& fetch(const CommandCall& call) const {
    if (T* object = detail::state_of(call.app).try_get<T>()) return *object;
    detail::throw_state_not_managed(field, call.command);
  }
};

template <class T>
struct ArgParam {
  std::string key;
  T fetch(const CommandCall& call) const {
    const json::Value* value = detail::find_argument(call, key);
    if constexpr (detail::IsOptional<T>::value) {
      if (value == nullptr || value->is_null()) return std::nullopt;
    } else {
      if (value == nullptr) detail::throw_missing_key(key, call.command);
    }
    try {
      return json::from_value<T>(*value);
    } catch (const json::DecodeError& e) {
      detail::throw_invalid_args(key, call.command, e.text());
    }
  }
};

struct AppHandleParam {
  App& fetch(const CommandCall& call) const noexcept { return call.app; }
};

struct WindowParam {
  const Source& fetch(const CommandCall& call) const noexcept { return call.request.source; }
};

struct ResponderParam {
  Responder fetch(const CommandCall& call) const noexcept { return call.request.reply; }
};

template <class T>
struct BoundParam {
  T* object;
  T& fetch(const CommandCall&) const noexcept { return *object; }
};

template <class T>
StateParam<T> state(std::string field) {
  return {std::move(field)};
}
template <class T>
ArgParam<T> arg(std::string key) {
  return {std::move(key)};
}
inline AppHandleParam app_handle() { return {}; }
inline WindowParam calling_window() { return {}; }
inline ResponderParam responder() { return {}; }
// `object` must outlive the registry.
template <class T>
BoundParam<T> bound(T& object) {
  return {&object};
}

// Runs a command's wrapper: fetches, calls the body and answers the encoded value, or nullopt when
// the body answers later itself (Deferred); throws on failure.
using CommandRunner = std::function<std::optional<std::string>(const CommandCall&)>;

// One JSON argument of a command, as its wrapper decodes it.
struct Argument {
  enum class Presence : std::uint8_t { Required, Optional };  // Optional: absent or null is none
  std::string key;
  json::ShapeFn shape = nullptr;
  Presence presence = Presence::Required;
};

// What a command answers, as its wrapper writes it.
struct ReplyShape {
  enum class Kind : std::uint8_t {
    Value,        // json::encode of the body's return value, whose shape is `shape`
    Null,         // a void body
    Undescribed,  // a body that answers later (Deferred) or writes its answer by hand
  };
  Kind kind = Kind::Undescribed;
  json::ShapeFn shape = nullptr;  // Value only
};

struct Command {
  std::string name;
  // The name its error texts use: the part after the last '|' of a framework command
  // ("plugin:event|listen" is "listen"), else the whole name.
  std::string text_name;
  Mode mode = Mode::Sync;
  std::vector<Argument> arguments;  // in the order the wrapper takes them
  ReplyShape reply;
  CommandRunner run;
};

class CommandRegistry {
 public:
  // Command names are 6 to 49 bytes long; a name outside that range, or one registered already,
  // throws std::invalid_argument.
  template <class Body, class... Params>
  void add_sync(std::string name, Body body, Params... params) {
    add(Mode::Sync, std::move(name), std::move(body), std::move(params)...);
  }
  template <class Body, class... Params>
  void add_async(std::string name, Body body, Params... params) {
    add(Mode::Async, std::move(name), std::move(body), std::move(params)...);
  }
  template <class Body, class... Params>
  void add_blocking(std::string name, Body body, Params... params) {
    add(Mode::Blocking, std::move(name), std::move(body), std::move(params)...);
  }
  template <class Body, class... Params>
  void add_inline(std::string name, Body body, Params... params) {
    add(Mode::Inline, std::move(name), std::move(body), std::move(params)...);
  }

  // Exact, case-sensitive lookup of the whole name.
  const Command* find(std::string_view name) const;
  // Every command, ordered by name.
  std::vector<const Command*> list() const;
  std::size_t size() const noexcept { return commands_.size(); }

  static constexpr std::size_t kMinNameBytes = 6;
  static constexpr std::size_t kMaxNameBytes = 49;

 private:
  template <class Body, class... Params>
  void add(Mode mode, std::string name, Body body, Params... params) {
    static_assert(std::is_invocable_v<const Body&, decltype(std::declval<const Params&>().fetch(
                                                       std::declval<const CommandCall&>()))...>,
                  "the command body does not take the declared parameters in this order");
    Command command{std::move(name), {}, mode, {}, reply_shape_of<Body, Params...>(), {}};
    (add_argument(command.arguments, params), ...);
    command.run = [body = std::move(body), ... params = std::move(params)](
                      const CommandCall& call) -> std::optional<std::string> {
      // Braced initialisation fetches left to right, in declaration order.
      std::tuple<decltype(params.fetch(call))...> values{params.fetch(call)...};
      using Result = decltype(std::apply(body, std::move(values)));
      if constexpr (std::is_void_v<Result>) {
        std::apply(body, std::move(values));
        return "null";
      } else if constexpr (std::is_same_v<Result, Deferred>) {
        std::apply(body, std::move(values));
        return std::nullopt;
      } else if constexpr (std::is_same_v<Result, json::Encoded>) {
        return std::apply(body, std::move(values)).text;
      } else {
        std::string out;
        out.reserve(128);
        json::encode(std::apply(body, std::move(values)), out);
        return out;
      }
    };
    insert(std::move(command));
  }

  template <class Body, class... Params>
  static ReplyShape reply_shape_of() {
    using Result = std::remove_cvref_t<std::invoke_result_t<
        const Body&, decltype(std::declval<const Params&>().fetch(std::declval<const CommandCall&>()))...>>;
    if constexpr (std::is_void_v<Result>)
      return {ReplyShape::Kind::Null, nullptr};
    else if constexpr (std::is_same_v<Result, Deferred> || std::is_same_v<Result, json::Encoded>)
      return {ReplyShape::Kind::Undescribed, nullptr};
    else
      return {ReplyShape::Kind::Value, &json::shape_of<Result>};
  }

  template <class P>
  static void add_argument(std::vector<Argument>& arguments, const P& param) {
    if constexpr (requires { param.key; }) {
      using T = decltype(param.fetch(std::declval<const CommandCall&>()));
      arguments.push_back({param.key, &json::shape_of<T>,
                           detail::IsOptional<T>::value ? Argument::Presence::Optional
                                                        : Argument::Presence::Required});
    }
  }

  void insert(Command command);

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
      return std::hash<std::string_view>{}(name);
    }
  };
  std::unordered_map<std::string, Command, NameHash, std::equal_to<>> commands_;
};

}  // namespace tallow::app
