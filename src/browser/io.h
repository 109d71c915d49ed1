#pragma once
// The five result commands through which page scripts answer, and the pointer, key-release,
// clipboard, list-box and style commands.
//
// Result commands: each hands its payload to the request waiting for that tab in its map. Only
// the tab's own web view can answer for it; an answer from anywhere else, or with no request
// waiting, is dropped. Each replies null; the only error is the poisoned-lock text.
//
// The page commands reply the page's answer text as a JSON string, or {"ok":false,"error":
// "操作超时"} when the page does not answer within 5 s; errors: those of the tab lookup and the
// host's refusal of the script.
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "browser/page_answers.h"
#include "browser/query.h"
#include "browser/tabs_state.h"
#include "platform/system/file_clipboard.h"

namespace tallow::browser {

void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload);

// "middle" gives 1, "right" 2, anything else (or none) 0.
int mouse_button_number(const std::optional<std::string>& button);
app::Deferred browser_mouse(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& action, std::optional<double> x,
                            std::optional<double> y, const std::optional<std::string>& button,
                            std::optional<double> delta_x, std::optional<double> delta_y);
app::Deferred browser_key_release(PageContext page, app::Responder reply,
                                  const std::string& tab_id, const std::string& key);
// "read" answers from the desktop clipboard's text, never through the page:
// {"ok":true,"text":…} or {"ok":false,"error":"读取剪贴板失败: " + the platform's text}; it still
// needs the tab to exist. Every other action writes through the page (5 s).
app::Deferred browser_clipboard(PageContext page, platform::FileClipboard& clipboard,
                                app::Responder reply, const std::string& tab_id,
                                const std::string& action, const std::optional<std::string>& text);
app::Deferred browser_multiselect(PageContext page, app::Responder reply,
                                  const std::string& tab_id, const std::string& ref_id,
                                  const std::vector<std::string>& values);
// Without `id` the style id is "velko-style-" + the milliseconds since 1970 (0 before that).
app::Deferred browser_add_style(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& css, const std::optional<std::string>& id);

}  // namespace tallow::browser
