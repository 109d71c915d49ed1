/*
 * Turns the caller's cookie, storage, console, element and dialog requests into page scripts and
 * sends them to a tab. Each command checks its words, throwing Error before anything reaches the
 * page, builds its script as text and passes it to ask. From there
 * eval_in_tab_and_wait_for_action_result registers the request with PageAnswers, which gets the
 * Responder for the later reply. Nothing is kept here between calls; the shared state is the host,
 * tabs and answers that PageContext refers to.
 */
#include "browser/query.h"

#include <array>

#include "base/error.h"
#include "base/hash.h"
#include "base/ids.h"
#include "browser/page_scripts.h"

namespace tallow::browser {
namespace {

// Applies to every request sent through ask; direct callers of
// eval_in_tab_and_wait_for_action_result choose their own limit.
constexpr std::chrono::milliseconds kQueryLimit{5000};

// The match is exact and case-sensitive, so "Get" is refused where "get" is listed.
bool one_of(const std::string& word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (word == w) return true;
  return false;
}

app::Deferred ask(PageContext page, const std::string& tab_id, PageScript script,
                  app::Responder reply) {
  eval_in_tab_and_wait_for_action_result(page, tab_id, std::move(script), kQueryLimit,
                                         std::move(reply));
  // The empty Deferred carries no answer; that travels through the Responder handed on above.
  return {};
}

// For scripts that need no page-world step: the empty page_part leaves just the bridge part to
// run.
app::Deferred ask(PageContext page, const std::string& tab_id, std::string bridge_script,
                  app::Responder reply) {
  return ask(page, tab_id, PageScript{{}, std::move(bridge_script)}, std::move(reply));
}

}  // namespace

// Names the answer attribute of a page-world part; the page cannot guess it.
std::string page_answer_nonce() {
  // 12 random bytes become 24 hex digits. Each call draws new ones, so two requests don't share an
  // attribute name.
  std::array<std::uint8_t, 12> bytes{};
  base::fill_random(bytes);
  return base::to_hex(bytes);
}

void eval_in_tab_and_wait_for_action_result(PageContext page, const std::string& tab_id,
                                            PageScript script, std::chrono::milliseconds limit,
                                            app::Responder reply) {
  PageRequest request;
  request.map = AnswerMap::Action;
  request.limit = limit;
  request.timeout_reply = std::string(kActionTimeoutReply);
  // The lambda moves the script out of this function's own parameter, which it captures by
  // reference. It may therefore be called at most once, and only before this function returns.
  page.answers.request(
      page.host, page.tabs, tab_id, [&] { return std::move(script); }, std::move(request),
      std::move(reply));
}

std::string cookie_text(const std::string& name, const std::optional<std::string>& value,
                        const std::optional<std::string>& domain,
                        const std::optional<std::string>& path, std::optional<std::int64_t> max_age,
                        std::optional<bool> secure) {
  // A missing value gives "name=", the same as an empty one. Example: name "a", value "1", path
  // "/", max_age 60 and secure true give "a=1; path=/; max-age=60; secure".
  std::string text = name + "=" + value.value_or("");
  if (domain) text += "; domain=" + *domain;
  if (path) text += "; path=" + *path;
  // Tests for presence, not for non-zero: a max_age of 0 is still written, and it makes the
  // browser expire the cookie at once.
  if (max_age) text += "; max-age=" + std::to_string(*max_age);
  if (secure.value_or(false)) text += "; secure";
  return text;
}

app::Deferred browser_cookies(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& action, const std::optional<std::string>& name,
                              const std::optional<std::string>& value,
                              const std::optional<std::string>& domain,
                              const std::optional<std::string>& path,
                              std::optional<std::int64_t> max_age, std::optional<bool> secure) {
  if (!one_of(action, {"get_all", "get", "set", "delete"}))
    throw Error("不支持的操作: " + action + ". 支持: get_all, get, set, delete");
  // Must come before the name check, because listing all cookies needs no name.
  if (action == "get_all") return ask(page, tab_id, cookies_get_all_script(tab_id), reply);
  // Refuses just an absent name; an empty string passes.
  if (!name) throw Error("Cookie 名称不能为空");
  if (action == "get") return ask(page, tab_id, cookies_get_script(tab_id, *name), reply);
  if (action == "set") {
    return ask(
        page, tab_id,
        cookies_set_script(tab_id, *name, cookie_text(*name, value, domain, path, max_age, secure)),
        reply);
  }
  // Browsers tell cookies apart by name, domain and path, so a delete has to carry the same domain
  // and path as the stored cookie. A missing path becomes "/", a missing domain adds no attribute.
  const std::string domain_part = domain ? "; domain=" + *domain : std::string();
  return ask(page, tab_id, cookies_delete_script(tab_id, *name, path.value_or("/"), domain_part),
             reply);
}

app::Deferred browser_storage(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& storage_type, const std::string& action,
                              const std::optional<std::string>& key,
                              const std::optional<std::string>& value) {
  std::string_view store;
  if (storage_type == "local") {
    store = "localStorage";
  } else if (storage_type == "session") {
    store = "sessionStorage";
  } else {
    throw Error("不支持的存储类型: " + storage_type + ". 支持: local, session");
  }
  if (!one_of(action, {"get_all", "get", "set", "delete", "clear"}))
    throw Error("不支持的操作: " + action + ". 支持: get_all, get, set, delete, clear");
  // get_all and clear work on the whole store, so a key given with them is dropped rather than
  // refused.
  const bool needs_key = one_of(action, {"get", "set", "delete"});
  if (needs_key && !key) throw Error("key 不能为空");
  std::optional<std::string_view> key_text;
  // Safe to dereference, since a missing key has thrown above. The view points into the caller's
  // string, which outlives the building of the script below.
  if (needs_key) key_text = *key;
  // A missing value is passed as empty text, so set can't tell the two apart.
  return ask(page, tab_id, storage_script(tab_id, store, action, key_text, value.value_or("")),
             reply);
}

app::Deferred browser_console(PageContext page, app::Responder reply, const std::string& tab_id,
                              const std::string& action) {
  if (!one_of(action, {"capture", "get", "clear"}))
    throw Error("不支持的操作: " + action + ". 支持: capture, get, clear");
  // The nonce is baked into both parts of this one script, so the bridge part looks for the same
  // attribute the page part writes.
  return ask(page, tab_id, console_script(tab_id, action, page_answer_nonce()), reply);
}

app::Deferred browser_count(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& selector) {
  return ask(page, tab_id, count_script(tab_id, selector), reply);
}

app::Deferred browser_focus(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector) {
  // Both optionals go on unchanged, even when neither is given; choosing between them is left to
  // the script builder.
  return ask(page, tab_id, focus_script(tab_id, ref_id, selector), reply);
}

app::Deferred browser_element_info(PageContext page, app::Responder reply,
                                   const std::string& tab_id,
                                   const std::optional<std::string>& ref_id,
                                   const std::optional<std::string>& selector) {
  return ask(page, tab_id, element_info_script(tab_id, ref_id, selector), reply);
}

app::Deferred browser_dialog(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::string& action, const std::optional<std::string>& text) {
  if (!one_of(action, {"dismiss", "accept", "restore"}))
    throw Error("不支持的操作: " + action + ". 支持: dismiss, accept, restore");
  // Missing text becomes the empty string whatever the action, so accept without text answers a
  // prompt with "".
  return ask(page, tab_id, dialog_script(tab_id, action, text.value_or(""), page_answer_nonce()),
             reply);
}

}  // namespace tallow::browser
