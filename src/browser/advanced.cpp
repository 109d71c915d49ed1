/*
 * Builds a script for one tab from the caller's arguments and passes it, with a time limit and the
 * responder, to a shared helper, so neither command holds the page's answer itself.
 */
#include "browser/advanced.h"

namespace tallow::browser {

app::Deferred browser_find(
    PageContext page, app::Responder reply, const std::string& tab_id,
    const std::optional<std::string>& role, const std::optional<std::string>& text,
    const std::optional<std::string>& label, const std::optional<std::string>& placeholder,
    const std::optional<std::string>& alt, const std::optional<std::string>& title,
    const std::optional<std::string>& testid, const std::optional<std::string>& action,
    const std::optional<std::string>& value) {
  // Filled by position: every value is a string, so two swapped entries would still compile and
  // search by the wrong criterion.
  const FindCriteria criteria{role.value_or(""),        text.value_or(""),   label.value_or(""),
                              placeholder.value_or(""), alt.value_or(""),    title.value_or(""),
                              testid.value_or(""),      action.value_or(""), value.value_or("")};
  // The responder is moved away here, so nothing after this call may reply through it.
  eval_in_tab_and_wait_for_action_result(page, tab_id,
                                         PageScript{{}, find_script(tab_id, criteria)},
                                         std::chrono::seconds(8), std::move(reply));
  return {};
}

app::Deferred browser_get_html(PageContext page, app::Responder reply, const std::string& tab_id,
                               const std::optional<std::string>& ref_id,
                               const std::optional<std::string>& selector) {
  // Both optionals go on unflattened, which keeps an empty reference distinct from an absent one.
  eval_in_tab_and_wait_for_action_result(page, tab_id,
                                         PageScript{{}, get_html_script(tab_id, ref_id, selector)},
                                         std::chrono::seconds(5), std::move(reply));
  return {};
}

}  // namespace tallow::browser
