/*
 * Builds the table of grants for framework commands and decides whether a given call may run.
 * PermissionAuthority::build expands the static permission list into one Grant per command and
 * reference, keyed "plugin:<plugin>|<command>". check_command_access then sorts a command into one
 * of three paths: the channel fetch passes, application commands depend on the page's origin, and
 * the remaining plugin commands need a grant that fits both the origin and a label. A decision
 * starts as refused, so a path must set a verdict to let a call through.
 */
#include "context/capability.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

namespace tallow::context {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// One permission of a manifest: the commands it allows (a set is expanded into its members before
// it gets here).
struct Permission {
  // The bare plugin name; build() puts "plugin:" in front and "|" behind it to form the table key.
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The permission references of the capability, expanded. A command named by several references gets
// one grant per reference.
const std::vector<Permission>& capability_permissions() {
  // Filled on the first call and initialised once even if threads race for it. The views refer to
  // string literals, so they stay valid for the whole run.
  static const std::vector<Permission> permissions = {
      // core:default = core:{path,event,window,webview,app,image,resources,menu,tray}:default
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title"}},
      {"webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
        "framework_version"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"resources", {"close"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
        "set_visible"}},
      // core:window:allow-set-fullscreen
      {"window", {"set_fullscreen"}},
      // core:window:allow-inner-position, -inner-size, -outer-position, -is-fullscreen,
      // -scale-factor
      {"window", {"inner_position"}},
      {"window", {"inner_size"}},
      {"window", {"outer_position"}},
      {"window", {"is_fullscreen"}},
      {"window", {"scale_factor"}},
      // dialog:default = allow-message, allow-save, allow-open
      {"dialog", {"message"}},
      {"dialog", {"save"}},
      {"dialog", {"open"}},
      // dialog:allow-open
      {"dialog", {"open"}},
      // dialog:allow-message, allow-ask, allow-confirm (ask and confirm map to the message command)
      {"dialog", {"message"}},
      {"dialog", {"message"}},
      {"dialog", {"message"}},
      // drag:default = allow-start-drag
      {"drag", {"start_drag"}},
      // global-shortcut:allow-is-registered, allow-register, allow-unregister
      {"global-shortcut", {"is_registered"}},
      {"global-shortcut", {"register"}},
      {"global-shortcut", {"unregister"}},
  };
  return permissions;
}

// Sorting has to come first, because std::unique drops only neighbouring duplicates.
std::vector<std::string> sorted_unique(std::initializer_list<std::string_view> items) {
  std::vector<std::string> out(items.begin(), items.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

ScopeValue text_value(std::string_view s) {
  ScopeValue v;
  v.kind = ScopeValue::Kind::Text;
  v.text = std::string(s);
  return v;
}

ScopeValue url_map(std::string_view pattern) {
  ScopeValue v;
  v.kind = ScopeValue::Kind::Map;
  v.map.emplace("url", text_value(pattern));
  return v;
}

// An empty pattern list matches no label.
bool matches_any(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return label_matches(p, label); });
}

// Remote grants would match their URL pattern against the page URL; the capability has none, so
// only the origin kinds are compared.
bool origin_matches(const Grant& grant, const CallOrigin& origin) {
  // The two origin kinds never mix: a local grant does not serve a remote page, nor a remote grant
  // a local one.
  if (origin.is_local()) return grant.local;
  return !grant.local && label_matches(grant.remote_url_pattern, origin.url);
}

}  // namespace

// Walks both strings together. For "tab-window-*" and "tab-window-7" the first 11 characters
// match, the star is recorded at 11, the pattern runs out, and one retry lets the star take "7",
// which ends the label with the pattern used up. "main" against "main2" fails, as there is no star
// to fall back on.
bool label_matches(std::string_view pattern, std::string_view label) noexcept {
  // Iterative glob with backtracking to the last star: linear in practice for these short labels.
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    // Tested before the literal comparison, so a "*" in the pattern is a wildcard even where the
    // label has a "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (p < pattern.size() && pattern[p] == label[l]) {
      ++p;
      ++l;
    } else if (star != std::string_view::npos) {
      // Goes back to just behind the last star and lets it take one more character. `mark` grows
      // with every retry, so the loop must end.
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern text left over means the label was too short: "main2" does not match "main".
  return p == pattern.size();
}

const std::vector<std::string_view>& remote_application_commands() {
  static const std::vector<std::string_view> commands = {
      "browser_action_result",     "browser_text_result", "browser_snapshot_result",
      "browser_screenshot_result", "browser_wait_result", "browser_key_event",
  };
  return commands;
}

std::string not_allowed_text(std::string_view command) {
  return fmt::format("Command {} not allowed by ACL", command);
}

// References that name the same command add up instead of replacing each other:
// "plugin:dialog|message" ends with four grants and "plugin:window|inner_size" with two. Every
// grant made here is local, so a remote page obtains no plugin command through the table.
PermissionAuthority PermissionAuthority::build() {
  PermissionAuthority authority;
  const auto windows = sorted_unique({"main", "tab-window-*"});
  const auto webviews = sorted_unique({"main", "tab-window-*", "bv-*"});
  for (const Permission& permission : capability_permissions()) {
    for (std::string_view command : permission.commands) {
      Grant grant;
      grant.local = true;
      grant.windows = windows;
      grant.webviews = webviews;
      authority.allowed_[fmt::format("plugin:{}|{}", permission.plugin, command)].push_back(
          std::move(grant));
    }
  }
  // shell:allow-open carries a scope; the shell plugin's open never reads it.
  Grant shell_open;
  shell_open.windows = windows;
  shell_open.webviews = webviews;
  // The id must equal the key under which the scope is stored in scopes_ below; scope() finds the
  // entry by it.
  shell_open.scope_id = 1;
  authority.allowed_["plugin:shell|open"].push_back(std::move(shell_open));
  authority.scopes_[1].allow = {url_map("https://**"), url_map("http://**")};
  return authority;
}

// Null for an unknown id. Otherwise the pointer refers into this object and is valid only as long
// as the object lives.
const ScopeEntry* PermissionAuthority::scope(std::uint64_t id) const {
  auto it = scopes_.find(id);
  return it == scopes_.end() ? nullptr : &it->second;
}

AccessDecision PermissionAuthority::check_command_access(std::string_view command,
                                                         std::string_view window_label,
                                                         std::string_view webview_label,
                                                         const CallOrigin& origin) const {
  AccessDecision decision;
  // Must precede the prefix test: this command also starts with "plugin:" and would otherwise be
  // refused for want of a grant.
  if (command == kChannelFetchCommand) {
    decision.verdict = AccessDecision::Verdict::Passthrough;
    return decision;
  }
  // substr shortens the range for a command of fewer than seven characters, so short names simply
  // compare unequal.
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) {
    const auto& open = remote_application_commands();
    // Local pages may call any application command, even one that does not exist, since names are
    // not checked here; remote pages only those on the list. Window and webview labels play no
    // part.
    if (origin.is_local() || std::find(open.begin(), open.end(), command) != open.end()) {
      decision.verdict = AccessDecision::Verdict::Application;
    } else {
      decision.refusal = not_allowed_text(command);
    }
    return decision;
  }
  // Returns pointers to the grants in the table, not copies, so a decision must not outlive this
  // authority.
  auto matching = [&](const std::vector<Grant>& grants) {
    std::vector<const Grant*> out;
    for (const Grant& g : grants) {
      if (!origin_matches(g, origin)) continue;
      // One fitting label is enough: webview "bv-3" passes through "bv-*" even if its window's
      // label matches no pattern.
      if (matches_any(g.webviews, webview_label) || matches_any(g.windows, window_label))
        out.push_back(&g);
    }
    return out;
  };
  // Denials come first: one matching denied grant refuses the call, however many allowed grants
  // would match.
  if (auto it = denied_.find(command); it != denied_.end() && !matching(it->second).empty()) {
    decision.refusal = not_allowed_text(command);
    return decision;
  }
  if (auto it = allowed_.find(command); it != allowed_.end())
    decision.grants = matching(it->second);
  // An unknown command and a known one whose grants don't fit this caller both end here, with the
  // same text.
  if (decision.grants.empty()) {
    decision.refusal = not_allowed_text(command);
  } else {
    decision.verdict = AccessDecision::Verdict::Framework;
  }
  return decision;
}

}  // namespace tallow::context
