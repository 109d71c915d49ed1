/*
 * Turns page commands into scripts, runs them in a tab and hands the page's answer, or a time-out,
 * to the responder. Element actions build a JSON record and share one generic action script, while
 * the other commands pass a script of their own to `ask`. Form filling chains action runs one
 * field at a time through an object kept alive by its pending callbacks. Waiting for a condition
 * goes to the answer registry directly, since it needs its own map, limit and time-out reply.
 * Commands return an empty `Deferred` and reply through the responder they were given.
 */
#include "browser/interaction.h"

#include <limits>
#include <memory>

#include "base/error.h"
#include "browser/page_scripts.h"
#include "json/codec.h"
#include "json/reader.h"

namespace tallow::browser {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kActionLimit{8000};
constexpr milliseconds kElementLimit{5000};

// The result is empty because the answer comes through `reply`. An error raised while starting the
// script is not caught here, so it reaches the command's caller.
app::Deferred ask(PageContext page, const std::string& tab_id, std::string script,
                  milliseconds limit, app::Responder reply) {
  eval_in_tab_and_wait_for_action_result(page, tab_id, PageScript{{}, std::move(script)}, limit,
                                         std::move(reply));
  return {};
}

// Gives the script the 5-second limit; commands that need longer, such as typing and checking,
// call the other overload.
app::Deferred ask(PageContext page, const std::string& tab_id, std::string script,
                  app::Responder reply) {
  return ask(page, tab_id, std::move(script), kElementLimit, std::move(reply));
}

// An absent option is sent as an explicit null, so a record has the same keys whichever options
// the caller gave.
json::Value text_or_null(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value number_or_null(std::optional<double> n) { return n ? json::Value(*n) : json::Value(); }

// The action record as compact JSON, keys in byte order.
app::Deferred act(PageContext page, app::Responder reply, const std::string& tab_id,
                  json::Object record) {
  run_page_action_script(page, tab_id, json::to_text(json::Value(std::move(record))),
                         std::move(reply));
  return {};
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Divides rather than multiplies, because the product itself could already have wrapped. The
  // test for zero keeps the division valid.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // `max - a` cannot wrap, while testing `a + b` would come too late: the sum would already have
  // wrapped to a small number.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Milliseconds as a duration, capped at the longest page wait (so no count overflows).
milliseconds capped_ms(std::uint64_t ms) {
  // The cap is applied while the number is still unsigned; a count beyond the signed range could
  // otherwise turn negative in the cast.
  const auto cap = static_cast<std::uint64_t>(kMaxPageWait.count());
  return milliseconds(static_cast<std::int64_t>(ms > cap ? cap : ms));
}

// One browser_form_fill run: fills field `next`, then continues from a timer with the one after.
class FormFill : public std::enable_shared_from_this<FormFill> {
 public:
  FormFill(PageContext page, std::string tab_id, app::Responder reply)
      : page_(page), tab_id_(std::move(tab_id)), reply_(std::move(reply)) {}

  // Fields are added before the first `step`, which takes the number of fields as the end of the
  // run. A malformed field is still run, with empty text for whatever is missing or not a string.
  void add_field(const json::Value& field) {
    fields_.push_back({string_member(field, "ref"), string_member(field, "value")});
  }

  // Starts the field at `next_`, or sends the summary when none is left. With no fields at all,
  // the summary is sent from within the command's own call.
  void step() {
    if (next_ == fields_.size()) {
      finish();
      return;
    }
    const Field& field = fields_[next_];
    json::Object record;
    record.set("ref", field.ref);
    record.set("type", "fill");
    record.set("value", field.value);
    // This copy outlives a refused request, so the refusal, not "no answer", ends the field.
    auto self = shared_from_this();
    app::Responder next([self](app::Reply r) { self->answered(std::move(r)); });
    try {
      run_page_action_script(page_, tab_id_, json::to_text(json::Value(std::move(record))), next);
    } catch (const Error& e) {
      // The refusal takes the same path as a page's answer, so counting and moving on are done in
      // one place.
      next(app::error_reply(e.text()));
    }
  }

 private:
  struct Field {
    std::string ref;
    std::string value;
  };

  static std::string string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m && m->is_string() ? std::string(m->as_string()) : std::string();
  }

  // A reply's JSON is itself a string, so it is unwrapped first: on success it holds the page's
  // own answer, still JSON text for `count` to parse, and on failure the error's text. If
  // unwrapping fails, the text stays empty.
  void answered(app::Reply r) {
    std::string text;
    try {
      text = json::from_text<std::string>(r.json);
    } catch (const Error&) {}
    if (!r.ok) {
      fail(text);
    } else {
      count(text);
    }
    // Reached after success and failure alike, so one bad field does not stop the ones behind it.
    continue_later();
  }

  // An answer that is not JSON counts neither way.
  void count(const std::string& text) {
    json::Value answer;
    try {
      answer = json::parse(text);
    } catch (const Error&) {
      return;
    }
    // {"ok":true} counts as filled and {"ok":false,"error":"x"} as failed with "x". Anything else
    // that parses, such as an array or {"ok":1}, fails with its own error text if it has one, else
    // with the default.
    const json::Value* ok = answer.is_object() ? answer.find("ok") : nullptr;
    if (ok && ok->is_bool() && ok->as_bool()) {
      ++filled_;
      return;
    }
    const json::Value* error = answer.is_object() ? answer.find("error") : nullptr;
    fail(error && error->is_string() ? std::string(error->as_string()) : "未知错误");
  }

  // Must be called before `next_` moves on, because the entry takes the field's ref from that
  // index.
  void fail(std::string error) {
    ++failed_;
    json::Object entry;
    entry.set("error", std::move(error));
    entry.set("ref", fields_[next_].ref);
    errors_.emplace_back(std::move(entry));
  }

  // Off the answering thread, so a field never starts inside the request that ended the last.
  void continue_later() {
    // The index moves before the timer is queued, as `step` may then run on another thread at
    // once.
    ++next_;
    // From here the timer's closure holds the run, taking over from the responder's.
    auto self = shared_from_this();
    page_.answers.after(milliseconds(0), [self] { self->step(); });
  }

  // Called once, at the end of the run, as it moves the collected errors out. Two fields filled
  // and one failed give "2/3" in the message and `ok` false; an answer that was not JSON is
  // missing from both numbers.
  void finish() {
    json::Object summary;
    summary.set("errors", json::Value(std::move(errors_)));
    summary.set("failed", json::Value(static_cast<std::uint64_t>(failed_)));
    summary.set("filled", json::Value(static_cast<std::uint64_t>(filled_)));
    summary.set("message", "已填写 " + std::to_string(filled_) + "/" +
                               std::to_string(filled_ + failed_) + " 个字段");
    summary.set("ok", failed_ == 0);
    std::string text;
    // Encoded twice: the summary becomes JSON text, and that text becomes a JSON string, the same
    // shape in which the other commands reply a page's answer.
    json::encode(json::to_text(json::Value(std::move(summary))), text);
    reply_(app::success_reply(std::move(text)));
  }

  PageContext page_;
  std::string tab_id_;
  app::Responder reply_;
  std::vector<Field> fields_;
  // Index of the field being filled; equal to the number of fields once the run is over.
  std::size_t next_ = 0;
  std::uint32_t filled_ = 0;
  std::uint32_t failed_ = 0;
  json::Array errors_;
};

// An unsigned decimal integer with an optional leading "+", or none.
std::optional<std::uint64_t> pause_ms(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view digits(*value);
  // "+250" reads as 250, while "", "+", "++5", "-5" and "2.5" give none.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps: 18446744073709551615 is still accepted, and
    // 18446744073709551616 gives none.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

// Shared by the single element actions and by the form filler, which passes a responder of its own
// to learn when a field is done.
void run_page_action_script(PageContext page, const std::string& tab_id, std::string record_json,
                            app::Responder reply) {
  eval_in_tab_and_wait_for_action_result(page, tab_id,
                                         PageScript{{}, element_action_script(tab_id, record_json)},
                                         kActionLimit, std::move(reply));
}

// Builds the same record as one step of a form fill, so both act on the page in the same way.
app::Deferred browser_fill(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& ref_id, const std::string& value) {
  json::Object record;
  record.set("ref", ref_id);
  record.set("type", "fill");
  record.set("value", value);
  return act(page, std::move(reply), tab_id, std::move(record));
}

app::Deferred browser_scroll(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::optional<std::string>& ref_id, std::optional<double> x,
                             std::optional<double> y) {
  json::Object record;
  record.set("ref", text_or_null(ref_id));
  record.set("type", "scroll");
  record.set("x", number_or_null(x));
  record.set("y", number_or_null(y));
  return act(page, std::move(reply), tab_id, std::move(record));
}

app::Deferred browser_press_key(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& key,
                                const std::optional<std::vector<std::string>>& modifiers) {
  json::Object record;
  record.set("key", key);
  // Modifiers that are given but empty are sent as an empty array, and absent ones as null.
  if (modifiers) {
    json::Array names(modifiers->begin(), modifiers->end());
    record.set("modifiers", json::Value(std::move(names)));
  } else {
    record.set("modifiers", json::Value());
  }
  record.set("type", "press_key");
  return act(page, std::move(reply), tab_id, std::move(record));
}

app::Deferred browser_click(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector,
                            const std::optional<std::string>& text) {
  json::Object record;
  record.set("ref", text_or_null(ref_id));
  record.set("selector", text_or_null(selector));
  record.set("text", text_or_null(text));
  record.set("type", "click");
  return act(page, std::move(reply), tab_id, std::move(record));
}

app::Deferred browser_hover(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::optional<std::string>& ref_id,
                            const std::optional<std::string>& selector) {
  json::Object record;
  record.set("ref", text_or_null(ref_id));
  record.set("selector", text_or_null(selector));
  record.set("type", "hover");
  return act(page, std::move(reply), tab_id, std::move(record));
}

app::Deferred browser_select(PageContext page, app::Responder reply, const std::string& tab_id,
                             const std::string& ref_id, const std::string& value) {
  json::Object record;
  record.set("ref", ref_id);
  record.set("type", "select");
  record.set("value", value);
  return act(page, std::move(reply), tab_id, std::move(record));
}

// Has a script of its own instead of an action record, yet keeps the 8-second limit of the record
// actions.
app::Deferred browser_check(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& ref_id, bool checked) {
  return ask(page, tab_id, check_script(tab_id, ref_id, checked), kActionLimit, std::move(reply));
}

app::Deferred browser_form_fill(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::vector<json::Value>& fields) {
  // The run must be owned by a shared pointer before `step`, which calls `shared_from_this`. It
  // copies what it needs from the fields, so the caller's vector may go away after this call.
  auto run = std::make_shared<FormFill>(page, tab_id, std::move(reply));
  for (const json::Value& field : fields) run->add_field(field);
  run->step();
  return {};
}

// 50 ms a key over 300 bytes is 15 seconds of typing, so the wait is 17 seconds; over 20 bytes it
// is 1 second, raised to 8, so the wait is 10. Counting bytes rather than characters makes the
// wait longer for text outside ASCII.
milliseconds typing_limit(std::uint64_t delay_ms, std::uint64_t text_bytes) {
  std::uint64_t seconds = saturating_mul(delay_ms, text_bytes) / 1000;
  if (seconds < 8) seconds = 8;
  // A product that saturated above stays far beyond the cap after the division, so extreme input
  // ends at the longest page wait instead of wrapping to a short one.
  return capped_ms(saturating_mul(saturating_add(seconds, 2), 1000));
}

app::Deferred browser_type(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& ref_id, const std::string& value,
                           std::optional<std::uint64_t> delay_ms) {
  // Without a delay the wait is 10 seconds however long the text is, since 0 is raised to 8 before
  // the 2 are added.
  const std::uint64_t delay = delay_ms.value_or(0);
  return ask(page, tab_id, type_script(tab_id, ref_id, value, delay),
             typing_limit(delay, value.size()), std::move(reply));
}

app::Deferred browser_set_value(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& ref_id, const std::string& value) {
  return ask(page, tab_id, set_value_script(tab_id, ref_id, value), std::move(reply));
}

app::Deferred browser_get_value(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::optional<std::string>& ref_id,
                                const std::optional<std::string>& selector) {
  return ask(page, tab_id, get_value_script(tab_id, ref_id, selector), std::move(reply));
}

app::Deferred browser_get_attr(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& attr, const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector) {
  return ask(page, tab_id, get_attr_script(tab_id, attr, ref_id, selector), std::move(reply));
}

app::Deferred browser_dispatch(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& ref_id, const std::string& event_type,
                               const std::optional<std::string>& event_data) {
  return ask(page, tab_id, dispatch_script(tab_id, ref_id, event_type, event_data),
             std::move(reply));
}

app::Deferred browser_dblclick(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector) {
  return ask(page, tab_id, dblclick_script(tab_id, ref_id, selector), std::move(reply));
}

app::Deferred browser_drag(PageContext page, app::Responder reply, const std::string& tab_id,
                           const std::string& from_ref, const std::string& to_ref) {
  return ask(page, tab_id, drag_script(tab_id, from_ref, to_ref), std::move(reply));
}

app::Deferred browser_scroll_into_view(PageContext page, app::Responder reply,
                                       const std::string& tab_id, const std::string& ref_id) {
  return ask(page, tab_id, scroll_into_view_script(tab_id, ref_id), std::move(reply));
}

app::Deferred browser_highlight(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& ref_id,
                                std::optional<std::uint64_t> duration_ms) {
  // An absent duration becomes 2000 ms. The wait for the page's answer stays at 5 seconds whatever
  // duration is asked for.
  return ask(page, tab_id, highlight_script(tab_id, ref_id, duration_ms.value_or(2000)),
             std::move(reply));
}

app::Deferred browser_page_info(PageContext page, app::Responder reply, const std::string& tab_id) {
  return ask(page, tab_id, page_info_script(tab_id), std::move(reply));
}

app::Deferred browser_push_state(PageContext page, app::Responder reply, const std::string& tab_id,
                                 const std::string& url) {
  // Does not go through `ask`, which wraps plain script text: this builder takes a nonce and
  // yields a value that is passed on whole.
  eval_in_tab_and_wait_for_action_result(page, tab_id,
                                         push_state_script(tab_id, url, page_answer_nonce()),
                                         kElementLimit, std::move(reply));
  return {};
}

app::Deferred browser_clear(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& ref_id) {
  return ask(page, tab_id, clear_script(tab_id, ref_id), std::move(reply));
}

app::Deferred browser_key_hold(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::string& key, const std::optional<std::string>& ref_id) {
  return ask(page, tab_id, key_hold_script(tab_id, key, ref_id), std::move(reply));
}

app::Deferred browser_tap(PageContext page, app::Responder reply, const std::string& tab_id,
                          const std::string& ref_id, std::optional<double> x,
                          std::optional<double> y) {
  // Absent coordinates are passed on as absent, so any default is the script builder's to choose.
  return ask(page, tab_id, tap_script(tab_id, ref_id, x, y), std::move(reply));
}

app::Deferred browser_select_all(PageContext page, app::Responder reply, const std::string& tab_id,
                                 const std::optional<std::string>& ref_id) {
  return ask(page, tab_id, select_all_script(tab_id, ref_id), std::move(reply));
}

// The value "1500" gives `ms` 1500 beside `value` "1500", while "#done" gives `ms` null. The
// number is worked out whatever the condition type is, and the type itself is not checked here.
std::string wait_condition_json(const std::string& condition_type,
                                const std::optional<std::string>& value) {
  json::Object condition;
  const std::optional<std::uint64_t> ms = pause_ms(value);
  condition.set("ms", ms ? json::Value(*ms) : json::Value());
  condition.set("type", condition_type);
  condition.set("value", text_or_null(value));
  return json::to_text(json::Value(std::move(condition)));
}

app::Deferred wait_for_page_condition(PageContext page, app::Responder reply,
                                      const std::string& tab_id, const std::string& condition_type,
                                      const std::optional<std::string>& value,
                                      std::optional<std::uint64_t> timeout_ms) {
  const std::uint64_t timeout = timeout_ms.value_or(5000);
  PageRequest request;
  request.map = AnswerMap::Wait;
  // The page gets `timeout` and the core waits 2 seconds longer, 7000 ms for the default 5000, so
  // an answer the page sends when its own time runs out can still arrive.
  request.limit = capped_ms(saturating_add(timeout, 2000));
  request.timeout_reply = std::string(kWaitTimeoutReply);
  const std::string condition = wait_condition_json(condition_type, value);
  // The lambda borrows this function's locals by reference, so it may be called only until the
  // function returns.
  page.answers.request(
      page.host, page.tabs, tab_id,
      [&] {
        return PageScript{{}, wait_script(tab_id, condition, timeout)};
      },
      std::move(request), std::move(reply));
  return {};
}

}  // namespace tallow::browser
