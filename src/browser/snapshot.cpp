/*
 * Answers the page-reading commands by running a script in the tab and waiting for what it sends
 * back. Snapshot, screenshot and text go through wait_for(), which hands script, time limit,
 * time-out reply and finishing function to the page's answer registry; the reply then leaves
 * through the responder, not the return value. browser_eval() waits for no answer.
 */
#include "browser/snapshot.h"

#include "base/error.h"
#include "browser/lifecycle.h"
#include "browser/page_scripts.h"
#include "json/codec.h"

namespace tallow::browser {
namespace {

constexpr std::string_view kErrorPrefix = "ERROR:";

// Encodes the text once more as a JSON string. A snapshot is JSON text already, so the caller
// decodes twice: {"a":1} travels as "{\"a\":1}".
app::Reply as_json_string(const std::string& text) {
  std::string out;
  json::encode(text, out);
  return app::success_reply(std::move(out));
}

void wait_for(PageContext page, const std::string& tab_id, AnswerMap map,
              std::chrono::milliseconds limit, std::string_view timeout_reply,
              std::function<app::Reply(std::string)> finish, std::string script,
              app::Responder reply) {
  PageRequest request;
  request.map = map;
  request.limit = limit;
  request.timeout_reply = std::string(timeout_reply);
  request.finish = std::move(finish);
  // The script builder captures by reference and moves the script out, so it may run only once and
  // only before wait_for() returns.
  page.answers.request(
      page.host, page.tabs, tab_id,
      [&] {
        return PageScript{{}, std::move(script)};
      },
      std::move(request), std::move(reply));
}

}  // namespace

app::Deferred browser_snapshot(PageContext page, app::Responder reply, const std::string& tab_id,
                               std::optional<std::uint64_t> max_elements) {
  wait_for(
      page, tab_id, AnswerMap::Snapshot, std::chrono::seconds(10), kSnapshotTimeoutReply,
      [](std::string answer) {
        // "ERROR:boom" loses its first 6 characters and is thrown as the failure text followed by
        // "boom".
        if (answer.starts_with(kErrorPrefix))
          throw Error("快照生成失败: " + answer.substr(kErrorPrefix.size()));
        return as_json_string(answer);
      },
      snapshot_script(tab_id, max_elements.value_or(200)), std::move(reply));
  return {};
}

app::Deferred browser_screenshot(PageContext page, app::Responder reply, const std::string& tab_id,
                                 bool full_page) {
  // The time-out reply carries the error prefix itself, so the finishing function turns it into a
  // thrown error like one from the page.
  wait_for(
      page, tab_id, AnswerMap::Screenshot, std::chrono::seconds(15), "ERROR:超时",
      [](std::string answer) {
        if (answer.starts_with(kErrorPrefix)) throw Error(answer.substr(kErrorPrefix.size()));
        return as_json_string(answer);
      },
      screenshot_script(tab_id, full_page), std::move(reply));
  return {};
}

app::Deferred browser_get_text(PageContext page, app::Responder reply, const std::string& tab_id) {
  // With an empty finishing function, an answer that starts with "ERROR:" is not turned into an
  // exception here, unlike in the two commands above.
  wait_for(page, tab_id, AnswerMap::Text, std::chrono::seconds(5), "(超时)", {},
           text_script(tab_id), std::move(reply));
  return {};
}

std::string browser_eval(platform::WebHost& host, BrowserTabsState& tabs, const std::string& tab_id,
                         const std::string& script) {
  const std::string label = resolve_tab_webview(host, tabs, tab_id);
  host.evaluate_in_child_view(label, script, platform::ScriptWorld::Page);
  return "ok";
}

}  // namespace tallow::browser
