/*
 * Builds the outline, stats, issues and forms views of a document as JSON. structure_view picks a
 * reader by document kind, and each reader walks what the Editor answers through small helpers
 * that give empty or 0 for a missing member. The Word and Excel readers return early for the modes
 * they test and end with the issues scan, while the PowerPoint reader gathers everything in one
 * pass and ends with the outline. A new mode therefore needs its own test in each reader.
 */
#include "structure.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "docparse/xml.h"

namespace tallow::ploverkit {

namespace {

using docparse::xml::local_name;

// A missing member and one that is not a string both read as empty. The view points into `v`,
// which has to outlive it.
std::string_view text_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_string() ? std::string_view(m->as_string()) : std::string_view();
}

std::int64_t int_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m && m->is_number() ? m->as_int() : 0;
}

// Answers values instead of references, so a caller may pass a temporary, as excel_view does with
// editor.get.
std::vector<json::Value> children_of(const json::Value& v) {
  std::vector<json::Value> out;
  if (const json::Value* c = v.find("children"); c && c->is_array())
    for (const json::Value& x : c->as_array()) out.push_back(x);
  return out;
}

// Counts the steps from space to non-space, so runs of spaces add nothing: " a  b " has 2 words.
// Only the four characters tested separate words; a no-break space does not.
std::size_t word_count(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

struct Issues {
  json::Array list;
  void add(std::string_view path, std::string_view kind, std::string text) {
    json::Object o;
    o.set("path", path);
    o.set("kind", kind);
    o.set("text", std::move(text));
    list.push_back(json::Value(std::move(o)));
  }
};

// The closing braces are sought after the first "{{", so "}} {{" is no placeholder. A text gives
// at most one issue, however many placeholders it holds.
void placeholder_issues(Issues& issues, std::string_view path, std::string_view text) {
  const std::size_t open = text.find("{{");
  if (open != std::string_view::npos && text.find("}}", open) != std::string_view::npos)
    issues.add(path, "placeholder", fmt::format("unfilled placeholder in: {}", text));
}

json::Value word_view(Editor& editor, std::string_view mode) {
  // Kept for the whole function, because the string views taken from its paragraphs point into it.
  const json::Value content = editor.annotated(PageSet());
  const json::ArrayRef paragraphs = content.find("paragraphs")->as_array();
  if (mode == "outline") {
    json::Array headings;
    for (const json::Value& p : paragraphs) {
      const std::int64_t level = int_member(p, "heading_level");
      // Level 0 stands for body text, and also for a paragraph without the member.
      if (level == 0) continue;
      json::Object h;
      h.set("level", level);
      h.set("text", text_member(p, "text"));
      h.set("path", text_member(p, "path"));
      headings.push_back(json::Value(std::move(h)));
    }
    json::Object o;
    o.set("headings", std::move(headings));
    return json::Value(std::move(o));
  }
  if (mode == "forms") {
    // Each control as the annotated view gives it, with the label a reader shows for it: its
    // alias (the title Word shows), else its tag.
    json::Array controls;
    for (const json::Value& c : content.find("sdts")->as_array()) {
      json::Object control;
      for (const json::Member& m : c.as_object()) control.set(m.key.as_string(), m.value);
      const std::string_view alias = text_member(c, "alias");
      control.set("label", std::string(alias.empty() ? text_member(c, "tag") : alias));
      controls.push_back(json::Value(std::move(control)));
    }
    json::Object o;
    o.set("controls", std::move(controls));
    return json::Value(std::move(o));
  }
  std::string text;
  editor.write_text(text, PageSet());
  if (mode == "stats") {
    std::int64_t headings = 0;
    // The comparison adds 1 for a heading and 0 for anything else.
    for (const json::Value& p : paragraphs) headings += int_member(p, "heading_level") > 0;
    json::Object o;
    o.set("paragraphs", static_cast<std::int64_t>(paragraphs.size()));
    o.set("tables", static_cast<std::int64_t>(content.find("tables")->as_array().size()));
    o.set("headings", headings);
    o.set("content_controls", static_cast<std::int64_t>(content.find("sdts")->as_array().size()));
    o.set("words", static_cast<std::int64_t>(word_count(text)));
    // Code points, not bytes: "é" as one code point counts 1, though UTF-8 stores it in two bytes.
    o.set("characters", static_cast<std::int64_t>(base::code_point_count(text)));
    return json::Value(std::move(o));
  }
  Issues issues;
  // Starting at 0 makes the first heading subject to the skip test: a document that opens with
  // level 2 is reported as following level 0.
  std::int64_t last_level = 0;
  std::size_t blank_run = 0;
  std::string blank_from;
  for (const json::Value& p : paragraphs) {
    const std::string_view path = text_member(p, "path"), t = text_member(p, "text");
    const std::int64_t level = int_member(p, "heading_level");
    const bool blank = base::trim(t).empty();
    // Only body paragraphs build a run. A blank heading ends it and is reported as an empty
    // heading instead.
    if (blank && level == 0) {
      if (blank_run++ == 0) blank_from = std::string(path);
      continue;
    }
    // A run is judged when the next other paragraph arrives: two blanks pass, three give one issue
    // at the path of the first.
    if (blank_run >= 3)
      issues.add(blank_from, "blank_paragraphs", fmt::format("{} empty paragraphs in a row", blank_run));
    blank_run = 0;
    if (level > 0 && blank) issues.add(path, "empty_heading", "a heading without text");
    // Only a jump deeper counts: 1 to 3 is reported, 3 to 1 is not. last_level then takes the new
    // level, so 1, 3, 4 gives one issue and not two. Body text, at level 0, cannot meet the test.
    if (level > last_level + 1)
      issues.add(path, "heading_skip",
                 fmt::format("heading level {} follows level {}", level, last_level));
    if (level > 0) last_level = level;
    placeholder_issues(issues, path, t);
  }
  // A run that reaches the end of the document has no later paragraph to report it, so it is
  // checked once more here.
  if (blank_run >= 3)
    issues.add(blank_from, "blank_paragraphs", fmt::format("{} empty paragraphs in a row", blank_run));
  json::Object o;
  o.set("issues", std::move(issues.list));
  return json::Value(std::move(o));
}

json::Value excel_view(Editor& editor, std::string_view mode) {
  const json::Value book = editor.get("/", 1);
  if (mode == "forms") throw ToolError("a workbook has no form fields: forms reads Word documents");
  if (mode == "outline" || mode == "stats") {
    json::Array sheets;
    std::int64_t cells = 0;
    for (const json::Value& s : children_of(book)) {
      json::Object o;
      o.set("name", text_member(s, "name"));
      o.set("path", text_member(s, "path"));
      o.set("rows", int_member(s, "rows"));
      o.set("columns", int_member(s, "columns"));
      o.set("cells", int_member(s, "cells"));
      cells += int_member(s, "cells");
      sheets.push_back(json::Value(std::move(o)));
    }
    json::Object o;
    if (mode == "stats") {
      o.set("sheet_count", static_cast<std::int64_t>(sheets.size()));
      o.set("cells", cells);
    }
    // Both modes carry the sheet list; stats only puts the totals before it.
    o.set("sheets", std::move(sheets));
    return json::Value(std::move(o));
  }
  Issues issues;
  for (const json::Value& s : children_of(book)) {
    // The first get is read only for the sheets; the cells come from a further get for each
    // sheet's path.
    for (const json::Value& c : children_of(editor.get(text_member(s, "path"), 1))) {
      const std::string_view path = text_member(c, "path"), value = text_member(c, "value");
      // An error cell is reported with its formula when it has one, such as "#DIV/0! from =A1/B1",
      // and is not searched for placeholders.
      if (text_member(c, "value_type") == "error")
        issues.add(path, "error_value",
                   fmt::format("{}{}", value, c.find("formula") ? fmt::format(" from ={}", text_member(c, "formula")) : ""));
      else
        placeholder_issues(issues, path, value);
    }
  }
  json::Object o;
  o.set("issues", std::move(issues.list));
  return json::Value(std::move(o));
}

json::Value powerpoint_view(Editor& editor, std::string_view mode) {
  if (mode == "forms")
    throw ToolError("a presentation has no form fields: forms reads Word documents");
  const json::Value deck = editor.get("/", 2);
  json::Array slides;
  Issues issues;
  std::int64_t shapes = 0, characters = 0;
  for (const json::Value& slide : children_of(deck)) {
    // Has to live as long as `title`, which is a view into one of these members.
    const std::vector<json::Value> members = children_of(slide);
    std::string_view title;
    std::string all;
    for (const json::Value& m : members) {
      const std::string_view kind = text_member(m, "kind"), t = text_member(m, "text");
      // The first title with text wins; an empty one leaves the way open for a later title
      // placeholder.
      if (title.empty() && (kind == "title" || kind == "ctrTitle")) title = t;
      all += t;
      if (text_member(m, "type") == "shape") placeholder_issues(issues, text_member(m, "path"), t);
    }
    // Without a title the slide goes by its first member whose text is not blank.
    if (title.empty())
      for (const json::Value& m : members)
        if (!base::trim(text_member(m, "text")).empty()) {
          title = text_member(m, "text");
          break;
        }
    // `all` joins the texts without separators, so the character count below takes in nothing but
    // the texts. Blanks alone still make an empty slide.
    if (base::trim(all).empty()) issues.add(text_member(slide, "path"), "empty_slide", "a slide without text");
    shapes += static_cast<std::int64_t>(members.size());
    characters += static_cast<std::int64_t>(base::code_point_count(all));
    json::Object o;
    o.set("path", text_member(slide, "path"));
    // Keeps the first line: "Results\nQ1" gives "Results". Without a newline, find answers npos
    // and substr takes the whole title.
    o.set("title", std::string(title.substr(0, title.find('\n'))));
    o.set("members", static_cast<std::int64_t>(members.size()));
    slides.push_back(json::Value(std::move(o)));
  }
  json::Object o;
  if (mode == "issues") {
    o.set("issues", std::move(issues.list));
    return json::Value(std::move(o));
  }
  if (mode == "stats") {
    o.set("slide_count", static_cast<std::int64_t>(slides.size()));
    o.set("members", shapes);
    o.set("characters", characters);
    return json::Value(std::move(o));
  }
  o.set("slides", std::move(slides));
  return json::Value(std::move(o));
}

}  // namespace

json::Value structure_view(Package& package, Editor& editor, std::string_view mode) {
  // With no default case, a compiler can warn when DocKind gains a value that is not handled here.
  // The empty value below answers for a kind outside these three.
  switch (package.kind()) {
    case DocKind::Word: return word_view(editor, mode);
    case DocKind::Excel: return excel_view(editor, mode);
    case DocKind::PowerPoint: return powerpoint_view(editor, mode);
  }
  return {};
}

}  // namespace tallow::ploverkit
