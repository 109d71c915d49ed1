/*
 * Turns the JSON properties of a set into checked, typed values and holds what the editors of the
 * three document kinds have in common. parse_set_props walks the object once, reads each value
 * through number_of, parse_color or parse_align, and throws ToolError at the first one it can't
 * take, so a caller gets a complete SetProps or none. The Editor methods defined here are the
 * refusals a kind inherits when it doesn't override an operation. make_editor picks the editor
 * from the package's kind, and PageSet turns a page list into inclusive ranges that the views then
 * ask about page by page.
 */
#include "editor.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/markup_escape.h"
#include "base/unicode.h"
#include "json/writer.h"

namespace tallow::ploverkit {

namespace {

struct NamedColor {
  std::string_view name;
  std::string_view rgb;
};
// The names are lower case because parse_color lowers its input before comparing, and the values
// are already in the upper-case form it returns.
constexpr NamedColor kBasicColors[] = {
    {"black", "000000"}, {"silver", "C0C0C0"}, {"gray", "808080"},   {"white", "FFFFFF"},
    {"maroon", "800000"}, {"red", "FF0000"},   {"purple", "800080"}, {"fuchsia", "FF00FF"},
    {"green", "008000"}, {"lime", "00FF00"},   {"olive", "808000"},  {"yellow", "FFFF00"},
    {"navy", "000080"},  {"blue", "0000FF"},   {"teal", "008080"},   {"aqua", "00FFFF"},
};

std::optional<Align> parse_align(std::string_view text) {
  const std::string t = base::ascii_lower(text);
  if (t == "left") return Align::Left;
  if (t == "center") return Align::Center;
  if (t == "right") return Align::Right;
  if (t == "justify") return Align::Justify;
  return std::nullopt;
}

bool is_empty_string(const json::Value& v) { return v.is_string() && v.as_string().empty(); }

// The value as JSON, for error messages: a string shows with its quotes, so the text "12" and the
// number 12 can be told apart.
std::string shown(const json::Value& v) { return json::write(v); }

}  // namespace

std::optional<std::string> parse_color(std::string_view text) {
  std::string_view t = text;
  if (t.starts_with('#')) t.remove_prefix(1);
  // Exactly six hex digits are taken, with or without the #; the short form "#abc" falls through
  // to the names and ends as none.
  if (t.size() == 6 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
    std::string out(t);
    for (char& c : out)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // The names are matched against the whole input, # included, so "Red" gives "FF0000" while
  // "#red" gives none.
  const std::string lower = base::ascii_lower(text);
  for (const NamedColor& c : kBasicColors)
    if (lower == c.name) return std::string(c.rgb);
  if (lower == "grey") return std::string("808080");
  return std::nullopt;
}

std::optional<double> number_of(const json::Value& v) {
  if (v.is_number()) return v.as_double();
  if (!v.is_string()) return std::nullopt;
  const std::string_view s = base::trim(v.as_string());
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // The whole trimmed string must be consumed: " 12.5 " gives 12.5, "12pt" gives none. from_chars
  // also reads "inf" and "nan", so callers that need a finite number check for it themselves.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return d;
}

std::optional<std::string> text_of(const json::Value& v) {
  if (v.is_string()) return std::string(v.as_string());
  if (v.is_number() || v.is_bool()) return json::write(v);
  return std::nullopt;
}

std::optional<std::string> paragraph_text_of(const SetProps& parsed) {
  // A "text" that is present wins even when it is null; null has no text form, so it throws rather
  // than falling back to "value".
  const std::optional<json::Value>& text = parsed.text ? parsed.text : parsed.value;
  if (!text) return std::nullopt;
  std::optional<std::string> t = text_of(*text);
  if (!t) throw ToolError("text must be a string");
  return t;
}

SetProps parse_set_props(const json::Value& props, Target target) {
  if (!props.is_object()) throw ToolError("props must be an object");
  SetProps out;
  for (const auto& [key, v] : props.as_object()) {
    if (key == "text") {
      out.text = v;
    } else if (key == "value") {
      out.value = v;
    } else if (key == "fontSize") {
      // An empty string skips the property before any check, so the optional in Format stays unset
      // and the editor leaves that format alone.
      if (is_empty_string(v)) continue;
      const std::optional<double> size = number_of(v);
      // The finite test comes first because number_of can return NaN, for which both range
      // comparisons are false and the size would pass.
      if (!size || !std::isfinite(*size) || *size < 1 || *size > 409)
        throw ToolError(fmt::format("invalid fontSize: {}", shown(v)));
      out.format.font_size = *size;
    } else if (key == "fontColor") {
      if (is_empty_string(v)) continue;
      std::optional<std::string> rgb;
      if (v.is_string()) rgb = parse_color(v.as_string());
      if (!rgb) throw ToolError(fmt::format("invalid fontColor: {}", shown(v)));
      out.format.font_color = std::move(rgb);
    } else if (key == "alignment" || key == "horizontalAlignment") {
      if (is_empty_string(v)) continue;
      std::optional<Align> align;
      if (v.is_string()) align = parse_align(v.as_string());
      if (!align)
        throw ToolError(fmt::format("invalid {}: {} (left, center, right or justify)",
                                    key.as_string(), shown(v)));
      // Both spellings fill the same field, so when an object carries the two, the one read later
      // wins.
      out.format.alignment = align;
    } else if (key == "numberFormat") {
      // The target is checked before the empty-string skip, so numberFormat on a paragraph is
      // refused even when its value is "".
      if (target != Target::Cell) throw ToolError("property numberFormat applies to a cell only");
      if (is_empty_string(v)) continue;
      if (!v.is_string() || v.as_string().size() > 255)
        throw ToolError(fmt::format("invalid numberFormat: {}", shown(v)));
      out.format.number_format = std::string(v.as_string());
    } else if (key == "lineSpacing") {
      if (target == Target::Cell)
        throw ToolError("property lineSpacing does not apply to a cell");
      if (is_empty_string(v)) continue;
      const std::optional<double> m = number_of(v);
      if (!m || !std::isfinite(*m) || *m <= 0 || *m > 100)
        throw ToolError(fmt::format("invalid lineSpacing: {}", shown(v)));
      out.format.line_spacing = *m;
    } else {
      throw ToolError(fmt::format("unknown property {}", key.as_string()));
    }
  }
  return out;
}

std::string Editor::add(std::string_view, std::string_view type, const json::Value&) {
  throw ToolError(fmt::format("add {} is not supported for this document", type));
}

std::string Editor::move(std::string_view, Place, std::string_view) {
  throw ToolError("move is not supported for this document");
}

json::Value Editor::dump(std::string_view) {
  throw ToolError("dump rebuilds Word documents and presentations, not workbooks");
}

json::Value Editor::svg(const PageSet&) {
  throw ToolError("svg draws the slides of a presentation");
}

void Editor::swap(std::string_view, std::string_view) {
  throw ToolError("swap is not supported for this document");
}

void append_html_text(std::string& out, std::string_view text) {
  std::size_t at = 0;
  while (true) {
    const std::size_t nl = text.find('\n', at);
    // With no line feed left, npos as the length takes the rest of the text. A text ending in a
    // line feed makes one last pass over an empty piece, so "a\n" becomes "a<br>".
    base::append_markup_escaped(out, text.substr(at, nl == std::string_view::npos ? nl : nl - at));
    if (nl == std::string_view::npos) return;
    out += "<br>";
    at = nl + 1;
  }
}

bool contains_folded(std::string_view text, std::string_view find_lowered) {
  if (find_lowered.empty()) return true;
  // Only `text` is lowered here. The caller lowers `find` once and reuses it for each element; an
  // unlowered "Total" would find nothing.
  return base::to_lower(text).find(find_lowered) != std::string::npos;
}

std::unique_ptr<Editor> make_editor(Package& package) {
  switch (package.kind()) {
    case DocKind::Word: return make_word_editor(package);
    case DocKind::Excel: return make_excel_editor(package);
    case DocKind::PowerPoint: return make_powerpoint_editor(package);
  }
  // Reached only when kind() holds a value outside the three enumerators.
  return nullptr;
}

}  // namespace tallow::ploverkit

namespace tallow::ploverkit {

PageSet PageSet::parse(std::string_view text) {
  PageSet set;
  const auto bad = [&] { return ToolError(fmt::format("invalid page list: {}", text)); };
  const auto number = [&](std::string_view s) {
    s = base::trim(s);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    // Demanding that the digits run to the end of the piece also rejects "1-2-3": it is cut at the
    // first dash, and "2-3" is not a number.
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n == 0) throw bad();
    return n;
  };
  if (base::trim(text).empty()) throw bad();
  std::size_t from = 0;
  // `<=` gives a trailing comma one more, empty item, which number() refuses: for "1," the second
  // pass starts at 2, the text's size. "2-5, 8" yields the ranges 2 to 5 and 8 to 8.
  while (from <= text.size()) {
    std::size_t comma = text.find(',', from);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(from, comma - from);
    const std::size_t dash = item.find('-');
    const std::size_t first = number(item.substr(0, dash));
    const std::size_t last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
    if (last < first) throw bad();
    set.ranges_.emplace_back(first, last);
    from = comma + 1;
  }
  return set;
}

bool PageSet::contains(std::size_t number) const noexcept {
  // parse() refuses a blank list, so a set without ranges is a default-constructed one and stands
  // for all pages.
  if (ranges_.empty()) return true;
  for (const auto& [first, last] : ranges_)
    if (number >= first && number <= last) return true;
  return false;
}

}  // namespace tallow::ploverkit
