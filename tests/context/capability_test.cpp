/*
 * Checks which commands a web view may call, as decided by PermissionAuthority.
 * check_command_access takes the command name, the window and web view labels and the caller's
 * origin, and returns a verdict: Framework with the matching grants, Application, Passthrough, or
 * Refused with a text for the caller. Names starting with "plugin:" are looked up among the
 * grants, apart from the internal channel fetch, while other names are application commands judged
 * by caller and name. The tests go from the grant table to commands missing from it, then to
 * origins and labels, and last to the label patterns alone.
 */
#include "context/capability.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tallow::context {
namespace {

using Verdict = AccessDecision::Verdict;

const PermissionAuthority& authority() {
  // Built on first use and then shared by the tests, which can do no more than read it through the
  // const reference.
  static const PermissionAuthority a = PermissionAuthority::build();
  return a;
}

TEST(Capability, GrantTableHoldsEveryGrantOfTheCapability) {
  std::size_t grants = 0;
  // One command can hold several grants, so the sum exceeds the number of keys: message alone
  // brings four and open two.
  for (const auto& [key, list] : authority().allowed()) grants += list.size();
  EXPECT_EQ(authority().allowed().size(), 97u);
  EXPECT_EQ(grants, 106u);
  // With no deny entries, the refusals of framework commands in these tests come from a grant that
  // is missing or does not match.
  EXPECT_TRUE(authority().denied().empty());

  const auto& message = authority().allowed().at("plugin:dialog|message");
  ASSERT_EQ(message.size(), 4u);
  EXPECT_EQ(authority().allowed().at("plugin:dialog|open").size(), 2u);
  for (const Grant& g : message) {
    EXPECT_TRUE(g.local);
    // Comparing vectors makes the order of the patterns part of the check, here and for the web
    // views.
    EXPECT_EQ(g.windows, (std::vector<std::string>{"main", "tab-window-*"}));
    EXPECT_EQ(g.webviews, (std::vector<std::string>{"bv-*", "main", "tab-window-*"}));
    EXPECT_FALSE(g.scope_id.has_value());
  }

  const auto& shell_open = authority().allowed().at("plugin:shell|open");
  ASSERT_EQ(shell_open.size(), 1u);
  // A grant does not hold its address limits itself: it carries an id, and scope() turns that id
  // into the allow and deny lists.
  ASSERT_EQ(shell_open[0].scope_id, std::optional<std::uint64_t>(1));
  const ScopeEntry* scope = authority().scope(1);
  // Asserted because the pointer is dereferenced next.
  ASSERT_NE(scope, nullptr);
  ASSERT_EQ(scope->allow.size(), 2u);
  EXPECT_EQ(scope->allow[0].map.at("url").text, "https://**");
  EXPECT_EQ(scope->allow[1].map.at("url").text, "http://**");
  EXPECT_TRUE(scope->deny.empty());
}

// The framework commands the interface must never reach (the served ones are checked against the
// grants beside the framework's own registration).
TEST(Capability, RefusesTheFrameworkCommandsNotGranted) {
  // A grant covers one command and nothing related to it: dialog|ask and dialog|confirm are
  // refused although dialog|message is granted. The last entry names a plugin absent from the
  // table, which gets the same refusal as a known one.
  const std::vector<std::string> refused = {
      "app|app_hide",
      "app|default_window_icon",
      "app|set_app_theme",
      "webview|create_webview",
      "webview|print",
      "webview|set_webview_zoom",
      "webview|webview_close",
      "window|center",
      "window|close",
      "window|create",
      "window|maximize",
      "window|set_title",
      "window|set_size",
      "window|set_min_size",
      "window|toggle_maximize",
      "window|unmaximize",
      "window|start_dragging",
      "global-shortcut|register_all",
      "global-shortcut|unregister_all",
      "shell|execute",
      "shell|kill",
      "shell|spawn",
      "shell|stdin_write",
      "log|log",
      "dialog|ask",
      "dialog|confirm",
      "nosuchplugin|open",
  };
  for (const auto& r : refused) {
    // The full name is needed twice, for the lookup and inside the expected refusal text.
    const std::string name = "plugin:" + r;
    SCOPED_TRACE(name);
    // Asked from the main window with local origin, where granted commands such as
    // window|set_fullscreen pass, so the missing grant is what causes the refusal.
    AccessDecision d = authority().check_command_access(name, "main", "main", CallOrigin::local());
    EXPECT_EQ(d.verdict, Verdict::Refused);
    EXPECT_EQ(d.refusal, "Command " + name + " not allowed by ACL");
  }
}

TEST(Capability, DecidesByOriginAndLabels) {
  const CallOrigin local = CallOrigin::local();
  const CallOrigin remote = CallOrigin::remote("https://example.com/page");
  struct Case {
    const char* command;
    const char* window;
    const char* webview;
    CallOrigin origin;
    Verdict verdict;
  };
  // write_file_bytes is Application for the local page and Refused for the remote tab, so the name
  // alone does not settle it; a remote caller gets through with the browser_ reports listed here.
  // In the label rows, "bv-x" passes by its web view although the window "elsewhere" matches
  // nothing, and "tab-window-7" passes by its window although the web view "x" matches nothing.
  const Case cases[] = {
      {"plugin:window|set_fullscreen", "main", "main", local, Verdict::Framework},
      {"plugin:window|set_title", "main", "main", local, Verdict::Refused},
      // A browser tab: its labels match, but its origin is remote and every grant is local.
      {"plugin:event|emit", "main", "bv-tab1", remote, Verdict::Refused},
      {"plugin:dialog|message", "main", "bv-tab1", remote, Verdict::Refused},
      {"browser_action_result", "main", "bv-tab1", remote, Verdict::Application},
      {"browser_text_result", "main", "bv-tab1", remote, Verdict::Application},
      {"browser_snapshot_result", "main", "bv-tab1", remote, Verdict::Application},
      {"browser_screenshot_result", "main", "bv-tab1", remote, Verdict::Application},
      {"browser_wait_result", "main", "bv-tab1", remote, Verdict::Application},
      {"browser_key_event", "main", "bv-tab1", remote, Verdict::Application},
      {"write_file_bytes", "main", "bv-tab1", remote, Verdict::Refused},
      {"list_workspaces", "main", "bv-tab1", remote, Verdict::Refused},
      {"menu_overlay_action", "main", "__menu_overlay__", remote, Verdict::Refused},
      // The interface may call every application command, known or not (the dispatcher answers
      // unknown names).
      {"write_file_bytes", "main", "main", local, Verdict::Application},
      {"no_such_command", "main", "main", local, Verdict::Application},
      // Labels: either the web view or the window pattern suffices, compared case-sensitively.
      {"plugin:event|listen", "elsewhere", "bv-x", local, Verdict::Framework},
      {"plugin:event|listen", "elsewhere", "bv-", local, Verdict::Framework},
      {"plugin:event|listen", "tab-window-7", "x", local, Verdict::Framework},
      {"plugin:event|listen", "browser-window-1", "browser-window-1", local, Verdict::Refused},
      {"plugin:event|listen", "Main", "Main", local, Verdict::Refused},
      // The internal channel fetch is never checked.
      {"plugin:__channel__|fetch", "browser-window-1", "x", remote, Verdict::Passthrough},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " from " + c.webview);
    AccessDecision d = authority().check_command_access(c.command, c.window, c.webview, c.origin);
    EXPECT_EQ(d.verdict, c.verdict);
    if (c.verdict == Verdict::Refused) {
      EXPECT_EQ(d.refusal, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
  // The decision returns the four grants the table holds for this command and does not stop at the
  // first match, so a caller can look at the scope of each.
  EXPECT_EQ(authority()
                .check_command_access("plugin:dialog|message", "main", "main", local)
                .grants.size(),
            4u);
}

TEST(Capability, LabelPatterns) {
  // "*" stands for a run of characters that may be empty, and the pattern has to cover the whole
  // label, which rules out "mainx" and "xbv-1". For "a*b*c" the stars take X and Y in "aXbYc",
  // while "aXbY" leaves the final c unmatched. For "*-x" on "a-b-x" the star must take "a-b": a
  // matcher that settled on the first hyphen would compare x with b and fail.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "mainx", false},
      {"bv-*", "bv-", true},
      {"bv-*", "bv-abc-1", true},
      {"bv-*", "xbv-1", false},
      {"tab-window-*", "tab-window-", true},
      {"*", "", true},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},
      {"*-x", "a-b-x", true},
  };
  for (const auto& [pattern, label, expected] : cases) {
    SCOPED_TRACE(std::string(pattern) + " ~ " + label);
    EXPECT_EQ(label_matches(pattern, label), expected);
  }
}

}  // namespace
}  // namespace tallow::context
