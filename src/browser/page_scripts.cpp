#include "browser/page_scripts.h"

#include <utility>
#include <vector>

#include "browser/script_literal.h"
#include "page_script_texts.h"

namespace tallow::browser {
namespace {

using Fill = std::pair<std::string_view, std::string>;

// Replaces each placeholder of the template by its value in one pass, so a value can never be
// taken for a placeholder.
std::string fill(std::string_view tmpl, const std::vector<Fill>& fills) {
  std::string out;
  out.reserve(tmpl.size() + 64);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t at = tmpl.find("__velko_", pos);
    if (at == std::string_view::npos) break;
    const Fill* match = nullptr;
    for (const Fill& f : fills) {
      if (tmpl.substr(at, f.first.size()) == f.first &&
          (match == nullptr || f.first.size() > match->first.size()))
        match = &f;
    }
    if (match == nullptr) {
      out.append(tmpl.substr(pos, at + 8 - pos));
      pos = at + 8;
      continue;
    }
    out.append(tmpl.substr(pos, at - pos));
    out += match->second;
    pos = at + match->first.size();
  }
  out.append(tmpl.substr(pos));
  return out;
}

std::string optional_literal(const std::optional<std::string>& text) {
  return text ? single_quoted(*text) : std::string("null");
}

// Defines the function `name`(text), which hands the text to the result command `command` under
// `key`, with the tab id, through the bridge's IPC object when there is one. The tab id stays a
// placeholder for a later fill().
std::string send_function(std::string_view name, std::string_view command, std::string_view key) {
  return fill(scripts::send_function, {{"__velko_send_name__", std::string(name)},
                                       {"__velko_send_command__", std::string(command)},
                                       {"__velko_send_key__", std::string(key)}});
}

// The template with its "__velko_send__" line made the function `send` of that result command.
std::string with_send(std::string_view tmpl, std::string_view command, std::string_view key) {
  std::string out(tmpl);
  const std::size_t at = out.find("__velko_send__");
  out.replace(at, std::string_view("__velko_send__").size(), send_function("send", command, key));
  return out;
}

std::string action_script(std::string_view tab_id, std::string_view body, std::vector<Fill> fills) {
  // Our own parts first; the values from outside go in by a second fill, so they are never read
  // for placeholders.
  const std::string tmpl =
      fill(scripts::action,
           {{"__velko_send_function__", send_function("sendText", "browser_action_result", "json")},
            {"__velko_body__", std::string(body)}});
  fills.emplace_back("__velko_tab_id__", single_quoted(tab_id));
  return fill(tmpl, fills);
}

// The page part's answer goes into an attribute of the document element; the bridge part sends
// it on.
constexpr std::string_view kPageAnswer = scripts::page_answer;

constexpr std::string_view kBridgeRelay = scripts::bridge_relay;

PageScript relayed(std::string_view tab_id, std::string_view nonce, std::string body) {
  const std::string attr = single_quoted("data-velko-page-answer-" + std::string(nonce));
  PageScript s;
  s.page_part = fill(kPageAnswer, {{"__velko_attr__", attr}, {"__velko_body__", std::move(body)}});
  s.bridge_part = fill(with_send(kBridgeRelay, "browser_action_result", "json"),
                       {{"__velko_tab_id__", single_quoted(tab_id)}, {"__velko_attr__", attr}});
  return s;
}

// The element rule of focus and element info: a reference wins (leading "@" dropped), then the
// selector, then the focused element.
constexpr std::string_view kFindElement = scripts::find_element;

}  // namespace

const std::string& tab_init_page_script() {
  static const std::string script(scripts::tab_init_page);
  return script;
}

const std::string& tab_init_bridge_script() {
  static const std::string script(scripts::tab_init_bridge);
  return script;
}

std::string snapshot_script(std::string_view tab_id, std::uint64_t max_elements) {
  static constexpr std::string_view kTemplate = scripts::snapshot;
  return fill(with_send(kTemplate, "browser_snapshot_result", "json"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_max_elements__", std::to_string(max_elements)}});
}

std::string screenshot_script(std::string_view tab_id, bool full_page) {
  static constexpr std::string_view kTemplate = scripts::screenshot;
  return fill(with_send(kTemplate, "browser_screenshot_result", "base64"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_full_page__", full_page ? "true" : "false"}});
}

std::string text_script(std::string_view tab_id) {
  static constexpr std::string_view kTemplate = scripts::text;
  return fill(with_send(kTemplate, "browser_text_result", "text"),
              {{"__velko_tab_id__", single_quoted(tab_id)}});
}

namespace {
constexpr std::string_view kSplitCookies = scripts::cookies_split;
}

std::string cookies_get_all_script(std::string_view tab_id) {
  std::string body(kSplitCookies);
  body += scripts::cookies_get_all;
  return action_script(tab_id, body, {});
}

std::string cookies_get_script(std::string_view tab_id, std::string_view name) {
  std::string body(kSplitCookies);
  body += scripts::cookies_get;
  return action_script(tab_id, body, {{"__velko_name__", single_quoted(name)}});
}

std::string cookies_set_script(std::string_view tab_id, std::string_view name,
                               std::string_view cookie_text) {
  return action_script(
      tab_id, scripts::cookies_set,
      {{"__velko_cookie__", single_quoted(cookie_text)}, {"__velko_name__", single_quoted(name)}});
}

std::string cookies_delete_script(std::string_view tab_id, std::string_view name,
                                  std::string_view path, std::string_view domain_part) {
  return action_script(tab_id, scripts::cookies_delete,
                       {{"__velko_name__", single_quoted(name)},
                        {"__velko_path__", single_quoted(path)},
                        {"__velko_domain__", single_quoted(domain_part)}});
}

std::string storage_script(std::string_view tab_id, std::string_view store, std::string_view action,
                           std::optional<std::string_view> key, std::string_view value) {
  std::string_view body;
  if (action == "get_all") {
    body = scripts::storage_get_all;
  } else if (action == "get") {
    body = scripts::storage_get;
  } else if (action == "set") {
    body = scripts::storage_set;
  } else if (action == "delete") {
    body = scripts::storage_delete;
  } else {
    body = scripts::storage_clear;
  }
  std::string full(scripts::storage_head);
  full += body;
  return action_script(tab_id, full,
                       {{"__velko_store_name__", single_quoted(store)},
                        {"__velko_store__", std::string(store)},
                        {"__velko_key__", key ? single_quoted(*key) : std::string("null")},
                        {"__velko_value__", single_quoted(value)}});
}

std::string count_script(std::string_view tab_id, std::string_view selector) {
  return action_script(tab_id, scripts::count, {{"__velko_selector__", single_quoted(selector)}});
}

std::string focus_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                         const std::optional<std::string>& selector) {
  std::string body(kFindElement);
  body += scripts::focus;
  return action_script(tab_id, body,
                       {{"__velko_ref__", optional_literal(ref_id)},
                        {"__velko_selector__", optional_literal(selector)}});
}

std::string element_info_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector) {
  std::string body(kFindElement);
  body += scripts::element_info;
  return action_script(tab_id, body,
                       {{"__velko_ref__", optional_literal(ref_id)},
                        {"__velko_selector__", optional_literal(selector)}});
}

PageScript console_script(std::string_view tab_id, std::string_view action,
                          std::string_view nonce) {
  std::string body;
  if (action == "capture") {
    body = scripts::console_capture;
  } else if (action == "get") {
    body = scripts::console_get;
  } else {
    body = scripts::console_clear;
  }
  return relayed(tab_id, nonce, std::move(body));
}

PageScript dialog_script(std::string_view tab_id, std::string_view action, std::string_view text,
                         std::string_view nonce) {
  // The page's own functions are kept the first time, so restore always puts them back.
  std::string body(scripts::dialog_keep_saved);
  if (action == "dismiss") {
    body += scripts::dialog_dismiss;
  } else if (action == "accept") {
    body += scripts::dialog_accept;
  } else {
    body += scripts::dialog_restore;
  }
  return relayed(tab_id, nonce, fill(body, {{"__velko_text__", single_quoted(text)}}));
}

const std::string& menu_overlay_html() {
  static const std::string html =
      fill(scripts::menu_overlay, {{"__velko_prefix__", std::string(kMenuActionUrlPrefix)}});
  return html;
}

}  // namespace tallow::browser
