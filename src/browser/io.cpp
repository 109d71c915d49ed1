#include "browser/io.h"

#include <chrono>

#include "base/error.h"
#include "browser/page_scripts.h"
#include "json/codec.h"

namespace tallow::browser {
namespace {

constexpr std::chrono::milliseconds kLimit{5000};

app::Deferred ask(PageContext page, const std::string& tab_id, std::string script,
                  app::Responder reply) {
  eval_in_tab_and_wait_for_action_result(page, tab_id, PageScript{{}, std::move(script)}, kLimit,
                                         std::move(reply));
  return {};
}

// The reply of a clipboard read, in the page answers' key order.
std::string clipboard_answer(platform::FileClipboard& clipboard) {
  std::string answer;
  try {
    const std::string text = clipboard.read_text();
    answer = R"({"ok":true,"text":)";
    json::encode(text, answer);
  } catch (const Error& e) {
    answer = R"({"ok":false,"error":)";
    json::encode("读取剪贴板失败: " + e.text(), answer);
  }
  answer += '}';
  return answer;
}

}  // namespace

void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload) {
  const std::optional<std::string> label = registered_label(tabs, tab_id);
  if (!label || *label != source.webview) return;
  answers.deliver(map, tab_id, std::move(payload));
}

int mouse_button_number(const std::optional<std::string>& button) {
  if (button == "middle") return 1;
  if (button == "right") return 2;
  return 0;
}

app::Deferred browser_mouse(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& action, std::optional<double> x,
                            std::optional<double> y, const std::optional<std::string>& button,
                            std::optional<double> delta_x, std::optional<double> delta_y) {
  return ask(page, tab_id,
             mouse_script(tab_id, action, x.value_or(0), y.value_or(0), mouse_button_number(button),
                          delta_x.value_or(0), delta_y.value_or(0)),
             std::move(reply));
}

app::Deferred browser_key_release(PageContext page, app::Responder reply,
                                  const std::string& tab_id, const std::string& key) {
  return ask(page, tab_id, key_release_script(tab_id, key), std::move(reply));
}

app::Deferred browser_clipboard(PageContext page, platform::FileClipboard& clipboard,
                                app::Responder reply, const std::string& tab_id,
                                const std::string& action, const std::optional<std::string>& text) {
  if (action != "read")
    return ask(page, tab_id, clipboard_write_script(tab_id, text.value_or("")), std::move(reply));
  const std::optional<std::string> label = registered_label(page.tabs, tab_id);
  if (!label) throw Error(tab_not_found_text(tab_id));
  if (!page.host.has_child_view(*label)) throw Error(webview_not_found_text(*label));
  std::string out;
  json::encode(clipboard_answer(clipboard), out);
  reply(app::success_reply(std::move(out)));
  return {};
}

app::Deferred browser_multiselect(PageContext page, app::Responder reply,
                                  const std::string& tab_id, const std::string& ref_id,
                                  const std::vector<std::string>& values) {
  return ask(page, tab_id, multiselect_script(tab_id, ref_id, json::to_text(values)),
             std::move(reply));
}

app::Deferred browser_add_style(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& css, const std::optional<std::string>& id) {
  std::string style_id;
  if (id) {
    style_id = *id;
  } else {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    style_id = "velko-style-" + std::to_string(since < 0 ? 0 : since);
  }
  return ask(page, tab_id, add_style_script(tab_id, css, style_id), std::move(reply));
}

}  // namespace tallow::browser
