#pragma once
// The one capability the application ships, in resolved form, and the check that every IPC message
// passes before anything runs: framework commands ("plugin:<plugin>|<command>") need a grant of the
// table; the application's own commands are vetted by the origin of the calling page alone.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::context {

// Where the calling page came from. Local: served by the app scheme (or, in a development build, by
// the development server), top frame. Everything else is remote, with the page's URL.
struct CallOrigin {
  enum class Kind { Local, Remote };
  Kind kind = Kind::Remote;
  std::string url;

  static CallOrigin local() { return {Kind::Local, {}}; }
  static CallOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
  bool is_local() const noexcept { return kind == Kind::Local; }
};

// A label pattern: "*" matches any run of characters (also none); everything else matches itself,
// case-sensitively, over the whole label.
bool label_matches(std::string_view pattern, std::string_view label) noexcept;

struct Grant {
  bool local = true;                  // origin kind; a remote grant carries its URL pattern
  std::string remote_url_pattern;     // empty for local grants
  std::vector<std::string> windows;   // sorted, unique
  std::vector<std::string> webviews;  // sorted, unique
  std::optional<std::uint64_t> scope_id;

  friend bool operator==(const Grant&, const Grant&) = default;
};

// One value of a scope entry: null, boolean, number, text, list or map.
struct ScopeValue {
  enum class Kind { Null, Bool, Number, Text, List, Map };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<ScopeValue> list;
  std::map<std::string, ScopeValue> map;
};

struct ScopeEntry {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
};

// The outcome of one check.
struct AccessDecision {
  enum class Verdict {
    Framework,    // a framework command with its matching grants
    Application,  // an application command the caller may call
    Passthrough,  // the internal channel-fetch command: never checked
    Refused,      // `refusal` holds the text the invocation fails with
  };
  Verdict verdict = Verdict::Refused;
  std::vector<const Grant*> grants;
  std::string refusal;

  bool allowed() const noexcept { return verdict != Verdict::Refused; }
};

// The internal command that streams channel data back to scripts; no check applies to it.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// The application commands that remote pages may call: the page scripts' hand-back commands.
const std::vector<std::string_view>& remote_application_commands();

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view command);

// The resolved capability: grant table, denied table, scope store. Built once with the application
// context and never changed; every member is read-only, so concurrent checks need no lock.
class PermissionAuthority {
 public:
  // The application's capability.
  static PermissionAuthority build();

  AccessDecision check_command_access(std::string_view command, std::string_view window_label,
                                      std::string_view webview_label,
                                      const CallOrigin& origin) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<Grant>, std::less<>>& denied() const { return denied_; }
  const ScopeEntry* scope(std::uint64_t id) const;

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> allowed_;
  std::map<std::string, std::vector<Grant>, std::less<>> denied_;
  std::map<std::uint64_t, ScopeEntry> scopes_;
};

}  // namespace tallow::context
