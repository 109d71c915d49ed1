/*
 * Builds the script text that the tab commands run in a page, from the templates in scripts:: and
 * the values of one call. Text is made a string literal by single_quoted, while numbers, JSON and
 * element expressions go in as bare source; fill() then puts them in place of the __velko_
 * placeholders. action_script serves the commands that answer through browser_action_result, and
 * with_send the ones with a result command of their own. relayed() splits a script into a page
 * part and a bridge part joined by one attribute. No web view is touched here; the functions
 * return text for others to evaluate.
 */
#include "browser/page_scripts.h"

#include <charconv>
#include <utility>
#include <vector>

#include "base/unicode.h"

#include "browser/script_literal.h"
#include "page_script_texts.h"

namespace tallow::browser {
namespace {

using Fill = std::pair<std::string_view, std::string>;

// Replaces each placeholder of the template by its value in one pass, so a value can never be
// taken for a placeholder.
std::string fill(std::string_view tmpl, const std::vector<Fill>& fills) {
  // Room for each value once: a large value (an upload's files) is copied a single time.
  std::size_t size = tmpl.size();
  for (const Fill& f : fills) size += f.second.size();
  std::string out;
  out.reserve(size);
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t at = tmpl.find("__velko_", pos);
    if (at == std::string_view::npos) break;
    const Fill* match = nullptr;
    // The longest matching name wins, so a name that begins with another one is not cut short and
    // the order of the list does not matter. Of two equal names the first is used.
    for (const Fill& f : fills) {
      if (tmpl.substr(at, f.first.size()) == f.first &&
          (match == nullptr || f.first.size() > match->first.size()))
        match = &f;
    }
    if (match == nullptr) {
      // An unknown placeholder is left standing: only its first 8 characters, "__velko_", are
      // copied and the search goes on behind them. This is how __velko_tab_id__ survives an early
      // fill and is replaced by a later one.
      out.append(tmpl.substr(pos, at + 8 - pos));
      pos = at + 8;
      continue;
    }
    // With x given as "1", "a__velko_x__b" copies "a", adds "1", moves pos from 1 past the 11
    // characters of the name to 12, and ends as "a1b".
    out.append(tmpl.substr(pos, at - pos));
    out += match->second;
    pos = at + match->first.size();
  }
  // Copies what follows the last placeholder. When the template ends with one, pos equals its size
  // and substr gives an empty view rather than throwing.
  out.append(tmpl.substr(pos));
  return out;
}

std::string optional_literal(const std::optional<std::string>& text) {
  // A missing value becomes the bare word null, while a present but empty one is still a string
  // literal, so a script can tell the two apart.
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
  // The template must contain this mark: without it find gives npos and replace throws
  // std::out_of_range. Just the first occurrence is replaced.
  const std::size_t at = out.find("__velko_send__");
  out.replace(at, std::string_view("__velko_send__").size(), send_function("send", command, key));
  return out;
}

bool is_ascii(std::string_view text) {
  // The cast matters where char is signed: a byte from 0x80 up would be negative there and pass
  // for ASCII.
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Every character beyond ASCII as its \uXXXX escape (a surrogate pair beyond the BMP), which
// script source reads as the same character in string literals and comments.
std::string ascii_source(std::string_view source) {
  std::string out;
  out.reserve(source.size());
  const auto unit = [&out](unsigned value) {
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  for (std::size_t pos = 0; pos < source.size();) {
    // ASCII is copied untouched, backslashes included, so escapes already in the source keep their
    // meaning.
    if (static_cast<unsigned char>(source[pos]) < 0x80) {
      out += source[pos++];
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(source, pos);
    pos += step.length;
    const auto code_point = static_cast<unsigned>(step.code_point);
    if (code_point < 0x10000) {
      unit(code_point);
    } else {
      unit(0xD800 + ((code_point - 0x10000) >> 10));
      unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// How the script's own text reaches the page: as written, or with every character beyond ASCII
// escaped (for scripts that carry large ASCII payloads).
enum class SourceText { AsWritten, Ascii };

std::string action_script(std::string_view tab_id, std::string_view body, std::vector<Fill> fills,
                          SourceText text = SourceText::AsWritten) {
  // Our own parts first; the values from outside go in by a second fill, so they are never read
  // for placeholders.
  std::string tmpl =
      fill(scripts::action,
           {{"__velko_send_function__", send_function("sendText", "browser_action_result", "json")},
            {"__velko_body__", std::string(body)}});
  std::string tab = single_quoted(tab_id);
  // Only the template and the tab id are escaped here. In this mode the caller's fills must
  // already be ASCII, which spares a large value another pass.
  if (text == SourceText::Ascii) {
    tmpl = ascii_source(tmpl);
    tab = ascii_source(tab);
  }
  // Added for the second fill because the placeholder stands inside the send function, which the
  // first fill has just inserted.
  fills.emplace_back("__velko_tab_id__", std::move(tab));
  return fill(tmpl, fills);
}

// The page part's answer goes into an attribute of the document element; the bridge part sends
// it on.
constexpr std::string_view kPageAnswer = scripts::page_answer;

constexpr std::string_view kBridgeRelay = scripts::bridge_relay;

PageScript relayed(std::string_view tab_id, std::string_view nonce, std::string body) {
  // Both parts get the same literal, which is what lets the bridge part find the page part's
  // answer. The nonce "7" gives the name data-velko-page-answer-7, so requests are kept apart only
  // as far as their nonces differ.
  const std::string attr = single_quoted("data-velko-page-answer-" + std::string(nonce));
  PageScript s;
  // The body goes in as a value and is not searched for placeholders, so callers must have filled
  // it before they pass it.
  s.page_part = fill(kPageAnswer, {{"__velko_attr__", attr}, {"__velko_body__", std::move(body)}});
  // with_send has to run first, since the function it inserts brings a __velko_tab_id__ of its own
  // for this fill.
  s.bridge_part = fill(with_send(kBridgeRelay, "browser_action_result", "json"),
                       {{"__velko_tab_id__", single_quoted(tab_id)}, {"__velko_attr__", attr}});
  return s;
}

// The element rule of focus and element info: a reference wins (leading "@" dropped), then the
// selector, then the focused element.
constexpr std::string_view kFindElement = scripts::find_element;

}  // namespace

const std::string& tab_init_page_script() {
  // Made on the first call and kept to the end of the program, so the returned reference stays
  // valid; C++ makes this first call thread-safe.
  static const std::string script(scripts::tab_init_page);
  return script;
}

const std::string& tab_init_bridge_script() {
  static const std::string script(scripts::tab_init_bridge);
  return script;
}

std::string snapshot_script(std::string_view tab_id, std::uint64_t max_elements) {
  static constexpr std::string_view kTemplate = scripts::snapshot;
  // The element limit goes in as bare digits, so the script reads a number and not a string.
  return fill(with_send(kTemplate, "browser_snapshot_result", "json"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_max_elements__", std::to_string(max_elements)}});
}

std::string screenshot_script(std::string_view tab_id, bool full_page) {
  static constexpr std::string_view kTemplate = scripts::screenshot;
  // The last argument of with_send is the field that carries the text to the result command,
  // "base64" here and "json" for the snapshot. It must match what that command reads.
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
// Placed ahead of the bodies that read cookies, get_all and get; the ones that set and delete do
// without it.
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
  // The path and the domain are quoted even when empty, so the script receives an empty string and
  // never a gap in its source.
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
    // The last branch takes whatever is not one of the four words above, so callers must pass only
    // actions they have checked.
    body = scripts::storage_clear;
  }
  std::string full(scripts::storage_head);
  full += body;
  // The store goes in twice, once as a string literal and once as bare source that names the
  // object, so it must be a known object name and not text from outside. A missing key becomes
  // null, which differs from an empty key.
  return action_script(tab_id, full,
                       {{"__velko_store_name__", single_quoted(store)},
                        {"__velko_store__", std::string(store)},
                        {"__velko_key__", key ? single_quoted(*key) : std::string("null")},
                        {"__velko_value__", single_quoted(value)}});
}

std::string count_script(std::string_view tab_id, std::string_view selector) {
  // The selector is quoted, so one such as a[title='x'] stays a single string in the script.
  return action_script(tab_id, scripts::count, {{"__velko_selector__", single_quoted(selector)}});
}

std::string focus_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                         const std::optional<std::string>& selector) {
  // The reference keeps its "@" here, because the shared find_element part drops it itself. With
  // neither value given both literals are null and that part falls back to the focused element.
  std::string body(kFindElement);
  body += scripts::focus;
  return action_script(tab_id, body,
                       {{"__velko_ref__", optional_literal(ref_id)},
                        {"__velko_selector__", optional_literal(selector)}});
}

std::string element_info_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector) {
  // Begins with the same part as focus_script, so both commands pick the same element for the same
  // arguments.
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
    // Reached for every action other than "capture" and "get".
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
    // Any action except "dismiss" and "accept" ends here and gives the page its functions back.
    body += scripts::dialog_restore;
  }
  // The text is offered for all three actions; a fill whose placeholder does not occur in the body
  // changes nothing.
  return relayed(tab_id, nonce, fill(body, {{"__velko_text__", single_quoted(text)}}));
}

namespace {

// The element helpers (byRef, tagOf, fire, centre, setValue) ahead of a command's own part.
std::string with_helpers(std::string_view body) {
  // The helpers come first, so the command's part can call them by name.
  std::string full(scripts::element_helpers);
  full += body;
  return full;
}

std::string by_ref(std::string_view ref_id) {
  // The result is a script expression and not a string: "@e5" becomes a call of byRef with the
  // literal e5.
  return "byRef(" + single_quoted(bare_ref(ref_id)) + ")";
}

// The script expression of the element a command names: a reference (even empty) first, then a
// selector, then the fallback.
std::string locate(const std::optional<std::string>& ref_id,
                   const std::optional<std::string>& selector, NoElementGiven fallback) {
  if (ref_id) return by_ref(*ref_id);
  if (selector) return "document.querySelector(" + single_quoted(*selector) + ")";
  // get_html asks for the body, while value, attribute, double click and select-all ask for the
  // focused element.
  return fallback == NoElementGiven::Focused ? "document.activeElement" : "document.body";
}

std::string element_script(std::string_view tab_id, std::string_view body, std::string locate_expr,
                           std::vector<Fill> fills = {}) {
  // The expression goes in unquoted, as the text inside it was quoted when it was built. It joins
  // the second fill, so a selector that contains "__velko_" is not taken for a placeholder.
  fills.emplace_back("__velko_locate__", std::move(locate_expr));
  return action_script(tab_id, with_helpers(body), std::move(fills));
}

// The key, its code text ("Key" + the key upper-cased) and its number (the first code point).
std::vector<Fill> key_fills(std::string_view key) {
  // The key "a" gives the code KeyA and the number 97. An empty key gets 0 without decoding, as
  // there is no character at position 0.
  const std::uint32_t number = key.empty() ? 0 : base::decode_utf8(key, 0).code_point;
  return {{"__velko_key__", single_quoted(key)},
          {"__velko_code__", single_quoted("Key" + base::to_upper(key))},
          {"__velko_key_code__", std::to_string(number)}};
}

std::string key_event_script(std::string_view tab_id, std::string_view key, std::string target,
                             std::string_view event_type, std::string_view message) {
  std::vector<Fill> fills = key_fills(key);
  // The target is bare source, an expression the script evaluates; the event type and the message
  // are strings.
  fills.emplace_back("__velko_target__", std::move(target));
  fills.emplace_back("__velko_event_type__", single_quoted(event_type));
  fills.emplace_back("__velko_message__", single_quoted(message));
  return action_script(tab_id, with_helpers(scripts::key_event), std::move(fills));
}

// A missing number becomes null, so the script can tell it from a real 0.
std::string literal_or_null(std::optional<double> v) { return v ? plain_number(*v) : "null"; }

}  // namespace

std::string bare_ref(std::string_view ref_id) {
  // Drops every leading '@', so "@@e5" gives "e5" and "@" alone gives an empty string; an '@'
  // further in, as in "a@b", stays.
  const std::size_t first = ref_id.find_first_not_of('@');
  return first == std::string_view::npos ? std::string() : std::string(ref_id.substr(first));
}

std::string plain_number(double value) {
  // Fixed notation writes large values in full, so 1e21 becomes 22 digits with no exponent. The
  // longest finite double needs fewer than 340 characters, so the buffer holds each of them and
  // the error code can go unread.
  char buf[400];
  const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

std::string element_action_script(std::string_view tab_id, std::string_view record_json) {
  std::string body(scripts::fill_click);
  body += scripts::element_action;
  // The record is JSON, which is valid script source as it stands, so it goes in unquoted and must
  // be well formed.
  return action_script(tab_id, body, {{"__velko_action__", std::string(record_json)}});
}

std::string check_script(std::string_view tab_id, std::string_view ref, bool checked) {
  // One flag sets both the wanted state and the word for the message, so the two cannot disagree:
  // true goes with 勾选 and false with 取消勾选.
  return action_script(tab_id, scripts::check,
                       {{"__velko_ref__", single_quoted(ref)},
                        {"__velko_checked__", checked ? "true" : "false"},
                        {"__velko_word__", single_quoted(checked ? "勾选" : "取消勾选")}});
}

std::string type_script(std::string_view tab_id, std::string_view ref_id, std::string_view text,
                        std::uint64_t delay_ms) {
  // The delay is written as bare digits and the text as a string literal, so typed text cannot end
  // the string early or run as script.
  return element_script(
      tab_id, scripts::type_text, by_ref(ref_id),
      {{"__velko_text__", single_quoted(text)}, {"__velko_delay__", std::to_string(delay_ms)}});
}

std::string set_value_script(std::string_view tab_id, std::string_view ref_id,
                             std::string_view text) {
  return element_script(tab_id, scripts::set_value, by_ref(ref_id),
                        {{"__velko_text__", single_quoted(text)}});
}

std::string get_value_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                             const std::optional<std::string>& selector) {
  // With neither a reference nor a selector this reads the element that has the focus.
  return element_script(tab_id, scripts::get_value,
                        locate(ref_id, selector, NoElementGiven::Focused));
}

std::string get_attr_script(std::string_view tab_id, std::string_view attr,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector) {
  return element_script(tab_id, scripts::get_attr,
                        locate(ref_id, selector, NoElementGiven::Focused),
                        {{"__velko_attr_name__", single_quoted(attr)}});
}

std::string dispatch_script(std::string_view tab_id, std::string_view ref_id,
                            std::string_view event_type,
                            const std::optional<std::string>& event_data) {
  // The event data reaches the script as a string, or as null when absent, and not as source. The
  // reference goes in twice, inside the locating expression and as a plain name.
  return element_script(tab_id, scripts::dispatch, by_ref(ref_id),
                        {{"__velko_event_type__", single_quoted(event_type)},
                         {"__velko_event_data__", optional_literal(event_data)},
                         {"__velko_bare__", single_quoted(bare_ref(ref_id))}});
}

std::string dblclick_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector) {
  return element_script(tab_id, scripts::dblclick,
                        locate(ref_id, selector, NoElementGiven::Focused));
}

std::string drag_script(std::string_view tab_id, std::string_view from_ref,
                        std::string_view to_ref) {
  // A drag needs two elements and element_script carries one expression, so the helpers are added
  // here and both references are passed as plain strings.
  return action_script(tab_id, with_helpers(scripts::drag),
                       {{"__velko_from__", single_quoted(bare_ref(from_ref))},
                        {"__velko_to__", single_quoted(bare_ref(to_ref))}});
}

std::string scroll_into_view_script(std::string_view tab_id, std::string_view ref_id) {
  return element_script(tab_id, scripts::scroll_into_view, by_ref(ref_id));
}

std::string highlight_script(std::string_view tab_id, std::string_view ref_id,
                             std::uint64_t duration_ms) {
  return element_script(tab_id, scripts::highlight, by_ref(ref_id),
                        {{"__velko_duration__", std::to_string(duration_ms)},
                         {"__velko_bare__", single_quoted(bare_ref(ref_id))}});
}

std::string page_info_script(std::string_view tab_id) {
  // The empty list still leaves one fill to do, as action_script adds the tab id itself.
  return action_script(tab_id, scripts::page_info, {});
}

PageScript push_state_script(std::string_view tab_id, std::string_view url,
                             std::string_view nonce) {
  // Goes through relayed() because the history change is made in the page's own world, and the
  // bridge part then reports the outcome.
  return relayed(tab_id, nonce, fill(scripts::push_state, {{"__velko_url__", single_quoted(url)}}));
}

std::string clear_script(std::string_view tab_id, std::string_view ref_id) {
  return element_script(tab_id, scripts::clear, by_ref(ref_id));
}

std::string key_hold_script(std::string_view tab_id, std::string_view key,
                            const std::optional<std::string>& ref_id) {
  // Without a reference the key goes to the focused element.
  return key_event_script(tab_id, key, ref_id ? by_ref(*ref_id) : "document.activeElement",
                          "keydown", "已按住 ");
}

std::string key_release_script(std::string_view tab_id, std::string_view key) {
  // A release takes no reference, so it goes to whatever has the focus at that moment, or to the
  // body when nothing has.
  return key_event_script(tab_id, key, "document.activeElement || document.body", "keyup",
                          "已释放 ");
}

std::string tap_script(std::string_view tab_id, std::string_view ref_id, std::optional<double> x,
                       std::optional<double> y) {
  // Each coordinate can be missing on its own and then arrives as null.
  return element_script(tab_id, scripts::tap, by_ref(ref_id),
                        {{"__velko_x__", literal_or_null(x)}, {"__velko_y__", literal_or_null(y)}});
}

std::string select_all_script(std::string_view tab_id, const std::optional<std::string>& ref_id) {
  // The selector is passed as absent, so this command knows just a reference or the focused
  // element.
  return element_script(tab_id, scripts::select_all,
                        locate(ref_id, std::nullopt, NoElementGiven::Focused));
}

std::string mouse_script(std::string_view tab_id, std::string_view action, double x, double y,
                         int button, double delta_x, double delta_y) {
  // One template serves every mouse action, so all six values are filled in whichever action is
  // named. The action is a string and the other five are bare numbers.
  return action_script(tab_id, scripts::mouse,
                       {{"__velko_action__", single_quoted(action)},
                        {"__velko_x__", plain_number(x)},
                        {"__velko_y__", plain_number(y)},
                        {"__velko_button__", std::to_string(button)},
                        {"__velko_delta_x__", plain_number(delta_x)},
                        {"__velko_delta_y__", plain_number(delta_y)}});
}

std::string clipboard_write_script(std::string_view tab_id, std::string_view text) {
  return action_script(tab_id, scripts::clipboard_write, {{"__velko_text__", single_quoted(text)}});
}

std::string multiselect_script(std::string_view tab_id, std::string_view ref_id,
                               std::string_view values_json) {
  // The values go in as JSON source, so the script gets the structure itself and not its text;
  // they must be well-formed JSON.
  return action_script(tab_id, with_helpers(scripts::multiselect),
                       {{"__velko_bare__", single_quoted(bare_ref(ref_id))},
                        {"__velko_values__", std::string(values_json)}});
}

std::string add_style_script(std::string_view tab_id, std::string_view css,
                             std::string_view style_id) {
  return action_script(
      tab_id, scripts::add_style,
      {{"__velko_style_id__", single_quoted(style_id)}, {"__velko_css__", single_quoted(css)}});
}

std::string get_html_script(std::string_view tab_id, const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector) {
  // With no element named this returns the HTML of the body, unlike get_value_script, which falls
  // back to the focused element.
  return element_script(tab_id, scripts::get_html, locate(ref_id, selector, NoElementGiven::Body));
}

std::string find_script(std::string_view tab_id, const FindCriteria& c) {
  // Criteria left empty arrive as empty strings and not as null, so that is what the script has to
  // test for.
  return action_script(tab_id, with_helpers(scripts::find),
                       {{"__velko_role__", single_quoted(c.role)},
                        {"__velko_text__", single_quoted(c.text)},
                        {"__velko_label__", single_quoted(c.label)},
                        {"__velko_placeholder__", single_quoted(c.placeholder)},
                        {"__velko_alt__", single_quoted(c.alt)},
                        {"__velko_title__", single_quoted(c.title)},
                        {"__velko_testid__", single_quoted(c.testid)},
                        {"__velko_action__", single_quoted(c.action)},
                        {"__velko_value__", single_quoted(c.value)}});
}

std::string wait_script(std::string_view tab_id, std::string_view condition_json,
                        std::uint64_t timeout_ms) {
  // The time-out is the one the script keeps inside the page. The limit PageAnswers keeps for the
  // waiting command is a separate value, which the caller sets in PageRequest.
  return fill(with_send(scripts::wait, "browser_wait_result", "json"),
              {{"__velko_tab_id__", single_quoted(tab_id)},
               {"__velko_condition__", std::string(condition_json)},
               {"__velko_timeout__", std::to_string(timeout_ms)}});
}

std::string upload_script(std::string_view tab_id, std::string_view ref, std::string files_json) {
  // WebKit holds a script with any character beyond Latin-1 at two bytes a character, in each of
  // its copies; the Base64 is ASCII, so the rest is made ASCII too.
  if (!is_ascii(files_json)) files_json = ascii_source(files_json);
  std::vector<Fill> fills;
  fills.emplace_back("__velko_ref__", ascii_source(single_quoted(ref)));
  fills.emplace_back("__velko_files__", std::move(files_json));
  // Asks for ASCII so that the template and tab id match the two values already converted above; a
  // single character beyond Latin-1 would widen the whole script.
  return action_script(tab_id, scripts::upload, std::move(fills), SourceText::Ascii);
}

std::string state_save_script(std::string_view tab_id) {
  return action_script(tab_id, scripts::state_save, {});
}

std::string state_load_script(std::string_view tab_id, const SavedStateParts& state) {
  // All four parts of the saved state are handed over as string literals, so the script has to
  // parse whatever structure they hold.
  return action_script(tab_id, scripts::state_load,
                       {{"__velko_cookies__", single_quoted(state.cookies)},
                        {"__velko_url__", single_quoted(state.url)},
                        {"__velko_local__", single_quoted(state.local_storage)},
                        {"__velko_session__", single_quoted(state.session_storage)}});
}

std::string auth_login_script(std::string_view tab_id, const LoginFill& login) {
  // The same leading part as in element_action_script, so a change to it affects both commands.
  std::string body(scripts::fill_click);
  body += scripts::auth_login;
  // These values go in by the second fill and are never searched: a password that reads
  // "__velko_url__" is typed exactly so and is not replaced by the address.
  return action_script(tab_id, body,
                       {{"__velko_url__", single_quoted(login.url)},
                        {"__velko_username__", single_quoted(login.username)},
                        {"__velko_password__", single_quoted(login.password)},
                        {"__velko_username_selector__", single_quoted(login.username_selector)},
                        {"__velko_password_selector__", single_quoted(login.password_selector)},
                        {"__velko_submit_selector__", single_quoted(login.submit_selector)},
                        {"__velko_stem__", single_quoted(login.stem)}});
}

const std::string& menu_overlay_html() {
  // Filled once and then shared by reference. The prefix comes from kMenuActionUrlPrefix and goes
  // in unquoted, so the overlay follows that constant and its text must suit the place it has in
  // the template.
  static const std::string html =
      fill(scripts::menu_overlay, {{"__velko_prefix__", std::string(kMenuActionUrlPrefix)}});
  return html;
}

}  // namespace tallow::browser
