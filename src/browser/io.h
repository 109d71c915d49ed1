#pragma once
// The five result commands through which page scripts answer: each hands its payload to the
// request waiting for that tab in its map. Only the tab's own web view can answer for it; an
// answer from anywhere else, or with no request waiting, is dropped. Each replies null; the only
// error is the poisoned-lock text.
#include <string>

#include "app/commands.h"
#include "browser/page_answers.h"
#include "browser/tabs_state.h"

namespace tallow::browser {

void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload);

}  // namespace tallow::browser
