#pragma once
// The scripts the browser commands place into tab pages, filled from fixed templates (the files
// of resources/page_scripts, compiled in; a placeholder there is a name __velko_<what>__): every
// text from outside enters as a single-quoted literal through escape_js_string_literal, numbers
// as decimal literals, flags as true or false. Answering scripts run in the bridge world, the only
// one that can reach the core; the parts that must touch the page's own script objects (its
// console, its dialog functions, window.open) run in the page world and leave their answer in a
// DOM attribute with an unguessable name, which the bridge part reads, removes and sends.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallow::browser {

// One request's scripts: `page_part` (may be empty) runs first in the page world, then
// `bridge_part` in the bridge world.
struct PageScript {
  std::string page_part;
  std::string bridge_part;
};

// --- the tab initialisation scripts, run first in every top-frame document of a tab ---
// Page world: window.open navigates the tab itself and opens nothing.
const std::string& tab_init_page_script();
// Bridge world: the guarded invoke, links and forms aimed at new windows kept in the tab, and the
// key bridge (trusted key events only).
const std::string& tab_init_bridge_script();

// --- answering scripts ---
std::string snapshot_script(std::string_view tab_id, std::uint64_t max_elements);
std::string screenshot_script(std::string_view tab_id, bool full_page);
std::string text_script(std::string_view tab_id);

std::string cookies_get_all_script(std::string_view tab_id);
std::string cookies_get_script(std::string_view tab_id, std::string_view name);
std::string cookies_set_script(std::string_view tab_id, std::string_view name,
                               std::string_view cookie_text);
std::string cookies_delete_script(std::string_view tab_id, std::string_view name,
                                  std::string_view path, std::string_view domain_part);

// `store` is "localStorage" or "sessionStorage".
std::string storage_script(std::string_view tab_id, std::string_view store, std::string_view action,
                           std::optional<std::string_view> key, std::string_view value);

std::string count_script(std::string_view tab_id, std::string_view selector);
std::string focus_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                         const std::optional<std::string>& selector);
std::string element_info_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector);

// `action` is "capture", "get" or "clear"; `nonce` names the answer attribute.
PageScript console_script(std::string_view tab_id, std::string_view action, std::string_view nonce);
// `action` is "dismiss", "accept" or "restore"; `text` is prompt's answer under accept.
PageScript dialog_script(std::string_view tab_id, std::string_view action, std::string_view text,
                         std::string_view nonce);

// --- element actions and page interaction ---
// The reference with every leading "@" removed (the snapshot writes "@" + this).
std::string bare_ref(std::string_view ref_id);

// Where a command without a reference or selector looks for its element.
enum class NoElementGiven { Focused, Body };

// The generic action script: `record_json` is the action record's JSON text; a reference in it is
// matched as given.
std::string element_action_script(std::string_view tab_id, std::string_view record_json);
// Ticks or unticks the element carrying `ref` exactly as given.
std::string check_script(std::string_view tab_id, std::string_view ref, bool checked);

std::string type_script(std::string_view tab_id, std::string_view ref_id, std::string_view text,
                        std::uint64_t delay_ms);
std::string set_value_script(std::string_view tab_id, std::string_view ref_id,
                             std::string_view text);
// A reference (even empty) wins over the selector; with neither, the focused element.
std::string get_value_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                             const std::optional<std::string>& selector);
std::string get_attr_script(std::string_view tab_id, std::string_view attr,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector);

std::string dispatch_script(std::string_view tab_id, std::string_view ref_id,
                            std::string_view event_type,
                            const std::optional<std::string>& event_data);
std::string dblclick_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector);
std::string drag_script(std::string_view tab_id, std::string_view from_ref,
                        std::string_view to_ref);
std::string scroll_into_view_script(std::string_view tab_id, std::string_view ref_id);
std::string highlight_script(std::string_view tab_id, std::string_view ref_id,
                             std::uint64_t duration_ms);

std::string page_info_script(std::string_view tab_id);
// Runs in the page world (its router object is the page's own).
PageScript push_state_script(std::string_view tab_id, std::string_view url, std::string_view nonce);

std::string clear_script(std::string_view tab_id, std::string_view ref_id);
// keydown without keyup, on the referenced element or the focused one.
std::string key_hold_script(std::string_view tab_id, std::string_view key,
                            const std::optional<std::string>& ref_id);
// keyup on the focused element or the body.
std::string key_release_script(std::string_view tab_id, std::string_view key);
std::string tap_script(std::string_view tab_id, std::string_view ref_id, std::optional<double> x,
                       std::optional<double> y);
std::string select_all_script(std::string_view tab_id, const std::optional<std::string>& ref_id);

std::string mouse_script(std::string_view tab_id, std::string_view action, double x, double y,
                         int button, double delta_x, double delta_y);
std::string clipboard_write_script(std::string_view tab_id, std::string_view text);
// `values_json` is a compact JSON array of strings.
std::string multiselect_script(std::string_view tab_id, std::string_view ref_id,
                               std::string_view values_json);
std::string add_style_script(std::string_view tab_id, std::string_view css,
                             std::string_view style_id);
// A reference (even empty) wins over the selector; with neither, the body.
std::string get_html_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector);

// What browser_find looks for; empty texts are not given.
struct FindCriteria {
  std::string role, text, label, placeholder, alt, title, testid, action, value;
};
std::string find_script(std::string_view tab_id, const FindCriteria& criteria);

// Answers through browser_wait_result; `condition_json` is the condition object's JSON text.
std::string wait_script(std::string_view tab_id, std::string_view condition_json,
                        std::uint64_t timeout_ms);

// Puts the files of `files_json` ([{"data": Base64, "name"}…]) into the file input carrying `ref`
// exactly as given, else the page's first file input. The script is ASCII: every other character
// (of the template, the names, the reference and the tab id) is written as its \u escape.
std::string upload_script(std::string_view tab_id, std::string_view ref, std::string files_json);

// --- saved page states and site logins ---
// Answers the page's url, title, cookies, both storages (as JSON texts) and its clock.
std::string state_save_script(std::string_view tab_id);
struct SavedStateParts {
  std::string url, cookies, local_storage, session_storage;
};
// Writes the cookies (for the whole site path) and the storage items into the page.
std::string state_load_script(std::string_view tab_id, const SavedStateParts& state);
// What the login script fills; empty selectors are skipped.
struct LoginFill {
  std::string url, username, password, username_selector, password_selector, submit_selector, stem;
};
// Fills and submits only when the page's origin is the login url's.
std::string auth_login_script(std::string_view tab_id, const LoginFill& login);

// The decimal form of a number without exponent, the shortest that reads back as the same value
// (100.0 gives 100).
std::string plain_number(double value);

// --- fixed scripts ---
inline constexpr std::string_view kResizeScript = "window.dispatchEvent(new Event('resize'))";

// --- the menu overlay ---
// The reserved address the overlay's page navigates to for an action: this prefix + the action.
inline constexpr std::string_view kMenuActionUrlPrefix = "https://tallowmere-menu.invalid/";
const std::string& menu_overlay_html();

}  // namespace tallow::browser
