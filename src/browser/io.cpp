#include "browser/io.h"

namespace tallow::browser {

void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload) {
  const std::optional<std::string> label = registered_label(tabs, tab_id);
  if (!label || *label != source.webview) return;
  answers.deliver(map, tab_id, std::move(payload));
}

}  // namespace tallow::browser
