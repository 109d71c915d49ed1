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

// --- fixed scripts ---
inline constexpr std::string_view kResizeScript = "window.dispatchEvent(new Event('resize'))";

// --- the menu overlay ---
// The reserved address the overlay's page navigates to for an action: this prefix + the action.
inline constexpr std::string_view kMenuActionUrlPrefix = "https://tallowmere-menu.invalid/";
const std::string& menu_overlay_html();

}  // namespace tallow::browser
