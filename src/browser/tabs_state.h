#pragma once
// The browser tab registry: tab id -> label of the tab's child web view. Managed state, created
// empty at start-up; only browser_create and browser_destroy change it, and every other tab
// command holds its lock just long enough to copy one label out.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/guarded.h"

namespace tallow::browser {

using BrowserTabMap = std::map<std::string, std::string, std::less<>>;

struct BrowserTabsState {
  app::Guarded<BrowserTabMap> tabs;
};

// "浏览器 Tab {} 未找到" and "Webview {} 未找到".
std::string tab_not_found_text(std::string_view tab_id);
std::string webview_not_found_text(std::string_view label);

// The label registered for the tab, or none. Throws app::PoisonError.
std::optional<std::string> registered_label(BrowserTabsState& tabs, std::string_view tab_id);
// The tab whose web view has the label, or none. Throws app::PoisonError.
std::optional<std::string> registered_tab(BrowserTabsState& tabs, std::string_view label);

}  // namespace tallow::browser
