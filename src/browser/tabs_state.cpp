/*
 * Looks up the tab registry in both directions under its lock and words the two not-found
 * messages.
 */
#include "browser/tabs_state.h"

namespace tallow::browser {

std::string tab_not_found_text(std::string_view tab_id) {
  return "浏览器 Tab " + std::string(tab_id) + " 未找到";
}

std::string webview_not_found_text(std::string_view label) {
  return "Webview " + std::string(label) + " 未找到";
}

std::optional<std::string> registered_label(BrowserTabsState& tabs, std::string_view tab_id) {
  auto guard = tabs.tabs.lock();
  auto it = guard->find(tab_id);
  if (it == guard->end()) return std::nullopt;
  // The label is copied while the guard still holds the lock, so no reference into the map
  // escapes.
  return it->second;
}

std::optional<std::string> registered_tab(BrowserTabsState& tabs, std::string_view label) {
  auto guard = tabs.tabs.lock();
  // The map is keyed by tab id, so finding a label takes a scan; the smallest matching id wins.
  for (const auto& [tab, view] : *guard) {
    if (view == label) return tab;
  }
  return std::nullopt;
}

}  // namespace tallow::browser
