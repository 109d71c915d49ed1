/*
 * Ties browser command names to the functions that run them and lists, for each function, the
 * sources its parameters are filled from: managed state, named call arguments, the app handle, the
 * responder. A page question gets the web host, the tabs and the waiting answers through
 * PageParam. The page's script replies with a separate result command, which deliver passes on to
 * the same tabs and answers objects. manage_browser_state creates those two shared objects, so it
 * has to run before the first browser command. release_page_waiters empties the waits at closing.
 */
#include "commands/browser/register.h"

#include <memory>

#include "browser/advanced.h"
#include "browser/display.h"
#include "browser/interaction.h"
#include "browser/io.h"
#include "browser/lifecycle.h"
#include "browser/query.h"
#include "browser/snapshot.h"

namespace tallow::commands::browser {

using namespace ::tallow::browser;

namespace {

// Fetches the three state objects every page question needs.
struct PageParam {
  // Having fetch(call), like the objects state() returns, lets PageParam stand in a registration
  // as one source that fills one PageContext parameter. The braces run the three fetches in
  // written order and fill PageContext by position, so the order here must follow its fields.
  PageContext fetch(const app::CommandCall& call) const {
    return PageContext{app::state<platform::WebHost>("host").fetch(call),
                       app::state<BrowserTabsState>("tabs").fetch(call),
                       app::state<PageAnswers>("answers").fetch(call)};
  }
};

// The map is a template argument so that each answer kind gets its own plain function with the
// same signature: deliver<AnswerMap::Text> and deliver<AnswerMap::Wait> differ only in the map
// they hand on, and one helper can register both.
template <AnswerMap map>
void deliver(BrowserTabsState& tabs, PageAnswers& answers, const app::Source& source,
             const std::string& tab_id, std::string payload) {
  // The payload was taken by value and is moved on, so a long one such as a base64 screenshot is
  // not copied again at this step.
  deliver_result(map, tabs, answers, source, tab_id, std::move(payload));
}

}  // namespace

// Sources match the function's parameters by position, while the quoted key only says which call
// argument to read. Two neighbours of the same type can therefore be swapped without a compile
// error, so check the function's declaration before reordering anything here.
void register_browser_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::responder;
  using app::state;
  using Text = std::string;
  using OptText = std::optional<std::string>;
  // These small lambdas build a fresh source for each registration and keep the type and key of a
  // shared parameter in one place.
  const auto host = [] { return state<platform::WebHost>("host"); };
  const auto tabs = [] { return state<BrowserTabsState>("tabs"); };
  const auto answers = [] { return state<PageAnswers>("answers"); };
  // Renaming this key changes the call format of every command that uses tab(), including the
  // result commands that the page scripts call.
  const auto tab = [] { return arg<Text>("tabId"); };

  // Tabs and their navigation.
  r.add_async("browser_create", &browser_create, app_handle(), host(), tabs(), tab(),
              arg<Text>("url"), arg<double>("x"), arg<double>("y"), arg<double>("width"),
              arg<double>("height"));
  r.add_async("browser_navigate", &browser_navigate, host(), tabs(), tab(), arg<Text>("url"));
  r.add_async("browser_go_back", &browser_go_back, host(), tabs(), tab());
  r.add_async("browser_go_forward", &browser_go_forward, host(), tabs(), tab());
  r.add_async("browser_reload", &browser_reload, host(), tabs(), tab());
  r.add_async("browser_get_url", &browser_get_url, host(), tabs(), tab());
  // Besides the tabs, this one is handed PageAnswers, where requests to a page wait for their
  // reply; the navigation commands above do without it.
  r.add_async("browser_destroy", &browser_destroy, host(), tabs(), answers(), tab());
  r.add_async("browser_create_window", &browser_create_window, host(), arg<Text>("url"),
              arg<Text>("title"));
  // The four flags are neighbours of one type, so their order (ctrl, meta, shift, alt) is the only
  // thing that keeps them apart.
  r.add_async("browser_key_event", &browser_key_event, app_handle(), arg<Text>("key"),
              arg<bool>("ctrlKey"), arg<bool>("metaKey"), arg<bool>("shiftKey"),
              arg<bool>("altKey"));

  // Display and the menu overlay.
  r.add_async("browser_show", &browser_show, host(), tabs(), tab());
  r.add_async("browser_hide_in_place", &browser_hide_in_place, host(), tabs(), tab());
  r.add_async("browser_hide", &browser_hide, host(), tabs(), tab());
  // Four doubles in a row: exchanging "width" and "height" would still compile and give the tab
  // the wrong shape.
  r.add_async("browser_set_bounds", &browser_set_bounds, host(), tabs(), tab(), arg<double>("x"),
              arg<double>("y"), arg<double>("width"), arg<double>("height"));
  r.add_async("menu_overlay_show", &menu_overlay_show, app_handle(), host(), answers(),
              arg<double>("x"), arg<double>("y"));
  r.add_async("menu_overlay_hide", &menu_overlay_hide, host());
  r.add_async("menu_overlay_action", &menu_overlay_action, app_handle(), host(),
              arg<Text>("action"));

  // Page questions.
  r.add_async("browser_cookies", &browser_cookies, PageParam{}, responder(), tab(),
              arg<Text>("action"), arg<OptText>("name"), arg<OptText>("value"),
              arg<OptText>("domain"), arg<OptText>("path"),
              arg<std::optional<std::int64_t>>("maxAge"), arg<std::optional<bool>>("secure"));
  r.add_async("browser_storage", &browser_storage, PageParam{}, responder(), tab(),
              arg<Text>("storageType"), arg<Text>("action"), arg<OptText>("key"),
              arg<OptText>("value"));
  r.add_async("browser_console", &browser_console, PageParam{}, responder(), tab(),
              arg<Text>("action"));
  r.add_async("browser_count", &browser_count, PageParam{}, responder(), tab(),
              arg<Text>("selector"));
  // Both ways of naming the element are optional, so a call with neither is not ruled out by these
  // types; handling that case falls to the function. The same holds for the other commands that
  // take an optional refId and selector.
  r.add_async("browser_focus", &browser_focus, PageParam{}, responder(), tab(),
              arg<OptText>("refId"), arg<OptText>("selector"));
  r.add_async("browser_element_info", &browser_element_info, PageParam{}, responder(), tab(),
              arg<OptText>("refId"), arg<OptText>("selector"));
  r.add_async("browser_dialog", &browser_dialog, PageParam{}, responder(), tab(),
              arg<Text>("action"), arg<OptText>("text"));
  r.add_async("browser_snapshot", &browser_snapshot, PageParam{}, responder(), tab(),
              arg<std::optional<std::uint64_t>>("maxElements"));
  r.add_async("browser_screenshot", &browser_screenshot, PageParam{}, responder(), tab(),
              arg<bool>("fullPage"));
  r.add_async("browser_get_text", &browser_get_text, PageParam{}, responder(), tab());
  // Takes the host and tabs directly, with no PageAnswers and no responder, so it does not have
  // the parameters the page questions above use to wait for a script's answer.
  r.add_async("browser_eval", &browser_eval, host(), tabs(), tab(), arg<Text>("script"));

  // Acting on pages.
  using OptNumber = std::optional<double>;
  using OptCount = std::optional<std::uint64_t>;
  // Reads the same key as opt_ref. The choice between them decides whether the function can be
  // told that no reference was given: a plain string has no such state.
  const auto ref = [] { return arg<Text>("refId"); };
  const auto opt_ref = [] { return arg<OptText>("refId"); };
  const auto selector = [] { return arg<OptText>("selector"); };
  // Puts the three leading sources before the command's own, so a function registered through it
  // must take the page context, the responder and the tab id first. For example,
  // page("browser_clear", &browser_clear, ref()) becomes add_async with PageParam{}, responder(),
  // tab(), ref().
  const auto page = [&](const char* name, auto body, auto... args) {
    r.add_async(name, body, PageParam{}, responder(), tab(), args...);
  };
  page("browser_click", &browser_click, opt_ref(), selector(), arg<OptText>("text"));
  page("browser_hover", &browser_hover, opt_ref(), selector());
  page("browser_select", &browser_select, ref(), arg<Text>("value"));
  page("browser_check", &browser_check, ref(), arg<bool>("checked"));
  page("browser_fill", &browser_fill, ref(), arg<Text>("value"));
  page("browser_scroll", &browser_scroll, opt_ref(), arg<OptNumber>("x"), arg<OptNumber>("y"));
  page("browser_press_key", &browser_press_key, arg<Text>("key"),
       arg<std::optional<std::vector<std::string>>>("modifiers"));
  // The fields stay raw JSON values here, so the shape of each entry is for the function to check.
  page("browser_form_fill", &browser_form_fill, arg<std::vector<json::Value>>("fields"));
  page("browser_type", &browser_type, ref(), arg<Text>("value"), arg<OptCount>("delayMs"));
  page("browser_set_value", &browser_set_value, ref(), arg<Text>("value"));
  page("browser_get_value", &browser_get_value, opt_ref(), selector());
  page("browser_get_attr", &browser_get_attr, arg<Text>("attr"), opt_ref(), selector());
  page("browser_dispatch", &browser_dispatch, ref(), arg<Text>("eventType"),
       arg<OptText>("eventData"));
  page("browser_dblclick", &browser_dblclick, opt_ref(), selector());
  // Both references are strings; swapped, the drag would run the other way.
  page("browser_drag", &browser_drag, arg<Text>("fromRef"), arg<Text>("toRef"));
  page("browser_scroll_into_view", &browser_scroll_into_view, ref());
  page("browser_highlight", &browser_highlight, ref(), arg<OptCount>("durationMs"));
  // With no extra sources the pack is empty and the function gets just the three leading ones.
  page("browser_page_info", &browser_page_info);
  page("browser_push_state", &browser_push_state, arg<Text>("url"));
  page("browser_clear", &browser_clear, ref());
  page("browser_key_hold", &browser_key_hold, arg<Text>("key"), opt_ref());
  page("browser_tap", &browser_tap, ref(), arg<OptNumber>("x"), arg<OptNumber>("y"));
  page("browser_select_all", &browser_select_all, opt_ref());
  // The command and its function have different names here, so a search for browser_wait does not
  // lead to the function by name.
  page("browser_wait", &wait_for_page_condition, arg<Text>("conditionType"), arg<OptText>("value"),
       arg<OptCount>("timeout"));
  // Nine optional strings follow one another, so a new one must go in at the same position here
  // and in the function's parameters.
  page("browser_find", &browser_find, arg<OptText>("role"), arg<OptText>("text"),
       arg<OptText>("label"), arg<OptText>("placeholder"), arg<OptText>("alt"),
       arg<OptText>("title"), arg<OptText>("testid"), arg<OptText>("action"),
       arg<OptText>("value"));
  page("browser_get_html", &browser_get_html, opt_ref(), selector());
  page("browser_mouse", &browser_mouse, arg<Text>("action"), arg<OptNumber>("x"),
       arg<OptNumber>("y"), arg<OptText>("button"), arg<OptNumber>("deltaX"),
       arg<OptNumber>("deltaY"));
  page("browser_key_release", &browser_key_release, arg<Text>("key"));
  page("browser_multiselect", &browser_multiselect, ref(), arg<std::vector<std::string>>("values"));
  page("browser_add_style", &browser_add_style, arg<Text>("css"), arg<OptText>("id"));
  // Saved page states and site logins.
  const auto profile = [] { return state<db::ProfileState>("profile"); };
  const auto data_root = [] { return state<data_root::DataRootState>("dataRoot"); };
  const auto name = [] { return arg<Text>("name"); };
  // Cannot go through page(): the profile stands between the page context and the responder, where
  // that helper has no room for another source.
  r.add_async("browser_upload", &browser_upload, PageParam{}, profile(), responder(), tab(), ref(),
              arg<std::vector<std::string>>("filePaths"));
  r.add_async("browser_state_save", &browser_state_save, PageParam{}, profile(), responder(), tab(),
              name());
  r.add_async("browser_state_load", &browser_state_load, PageParam{}, profile(), responder(), tab(),
              name());
  // Listing and deleting saved states take only the profile, with no tab or page context, so they
  // need no open page.
  r.add_async("browser_state_list", &browser_state_list, profile());
  r.add_async("browser_state_delete", &browser_state_delete, profile(), name());
  r.add_async("browser_auth_save", &browser_auth_save, profile(), data_root(), name(),
              arg<Text>("url"), arg<Text>("username"), arg<Text>("password"),
              arg<OptText>("usernameSelector"), arg<OptText>("passwordSelector"),
              arg<OptText>("submitSelector"));
  r.add_async("browser_auth_delete", &browser_auth_delete, profile(), name());
  r.add_async("browser_auth_list", &browser_auth_list, profile(), data_root());
  // Here the name comes before the tab id, the reverse of browser_state_save and
  // browser_state_load. Both are strings, so copying the order from those would compile and mix
  // them up.
  r.add_async("browser_auth_login", &browser_auth_login, PageParam{}, profile(), data_root(),
              responder(), name(), tab());
  r.add_async("browser_clipboard", &browser_clipboard, PageParam{},
              state<platform::FileClipboard>("clipboard"), responder(), tab(), arg<Text>("action"),
              arg<OptText>("text"));

  // The page scripts' answers: inline, so a page command's wait never queues behind other work.
  const auto result = [&](const char* name, const char* key, auto body) {
    // The sources follow deliver's parameters: tabs, answers, calling window, tab id, payload. The
    // window goes along so that deliver_result has the actual caller as well as the tab id named
    // in the call. Only the payload's key varies: browser_text_result reads "text",
    // browser_screenshot_result reads "base64", and both arrive as strings.
    r.add_inline(name, body, tabs(), answers(), app::calling_window(), tab(), arg<Text>(key));
  };
  result("browser_action_result", "json", &deliver<AnswerMap::Action>);
  result("browser_text_result", "text", &deliver<AnswerMap::Text>);
  result("browser_snapshot_result", "json", &deliver<AnswerMap::Snapshot>);
  result("browser_screenshot_result", "base64", &deliver<AnswerMap::Screenshot>);
  result("browser_wait_result", "json", &deliver<AnswerMap::Wait>);
}

// Questions and result commands must meet in the same PageAnswers, so one instance is managed and
// each command fetches it from there. As an example of the scale, 0.1 turns a limit of 10 s into 1
// s.
void manage_browser_state(app::App& app, double time_scale) {
  app.state().manage(std::make_shared<BrowserTabsState>());
  app.state().manage(std::make_shared<PageAnswers>(app.async_runtime(), time_scale));
}

// If no PageAnswers was ever managed, try_get gives null and there is nothing to release, so this
// can also run when set-up did not get that far.
void release_page_waiters(app::AppState& state) {
  if (PageAnswers* answers = state.try_get<PageAnswers>()) answers->release_all();
}

}  // namespace tallow::commands::browser
