/*
 * Rebuilds a field comment from newly typed text and the strategy line of the comment it replaces.
 * The new text is cut into trimmed segments with marked ones removed, so a strategy line pasted
 * into it cannot appear twice. The line itself comes only from the existing comment and is placed
 * last, on its own line.
 */
#include "data_table/comment_merge.h"

#include <vector>

#include "base/unicode.h"

namespace tallow::data_table {

namespace {

constexpr std::string_view kAiLine = "【AI提取】";
constexpr std::string_view kAiSuggestion = "[AI建议]";

std::string unify_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops only a "\r" directly before "\n"; a lone "\r" stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Calls `each` with every piece of `text` between the separator `sep`.
template <class F>
void split(std::string_view text, char sep, F&& each) {
  // An empty text gives one empty piece, and a trailing separator gives an empty last piece.
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find(sep, at);
    each(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
    if (end == std::string_view::npos) return;
    at = end + 1;
  }
}

std::string clean_comment_text(std::string_view text) {
  const std::string unified = unify_line_breaks(text);
  std::vector<std::string_view> kept;
  split(unified, '\n', [&](std::string_view line) {
    // The whole line is tested before it is cut at ";". Otherwise "【AI提取】x;y" would lose its first
    // segment but leave "y" behind as human text.
    if (base::trim(line).starts_with(kAiLine)) return;
    split(line, ';', [&](std::string_view segment) {
      const std::string_view s = base::trim(segment);
      if (s.empty() || s.starts_with(kAiLine) || s.starts_with(kAiSuggestion)) return;
      // The views point into `unified`, which must live until they are joined.
      kept.push_back(s);
    });
  });
  std::string out;
  for (std::string_view s : kept) {
    if (!out.empty()) out += "; ";
    out += s;
  }
  return out;
}

std::optional<std::string> ai_strategy_line(const std::optional<std::string>& comment) {
  if (!comment) return std::nullopt;
  const std::string unified = unify_line_breaks(*comment);
  std::optional<std::string> found;
  split(unified, '\n', [&](std::string_view line) {
    const std::string_view t = base::trim(line);
    // The first match wins; later strategy lines are ignored.
    if (!found && t.starts_with(kAiLine)) found = std::string(t);
  });
  return found;
}

}  // namespace

std::optional<std::string> merge_comment_with_ai_strategy_line(
    const std::optional<std::string>& existing, std::string_view new_text) {
  std::string cleaned = clean_comment_text(new_text);
  const std::optional<std::string> ai = ai_strategy_line(existing);
  if (!cleaned.empty() && ai) return cleaned + "\n" + *ai;
  if (!cleaned.empty()) return cleaned;
  return ai;
}

}  // namespace tallow::data_table
