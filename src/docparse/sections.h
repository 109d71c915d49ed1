#pragma once
// The section list of a document walked in reading order, shared by the Markdown, DOCX and HTML
// converters: each heading opens a section of its own (kept even when no text follows it), and
// text before the first heading forms one untitled level-0 section when there is any.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docparse/document.h"

namespace tallow::docparse {

struct SectionRules {
  // The title of the section before the first heading (none: untitled).
  std::optional<std::string> untitled_title;
  // Whether body text of only white space still makes that section.
  bool keep_blank_body = true;
};

class SectionBuilder {
 public:
  explicit SectionBuilder(SectionRules rules = {}) : rules_(std::move(rules)) {}

  // Appends to the current section's text, as is.
  void append(std::string_view piece) { body_.append(piece); }
  // Closes the current section; the next text belongs to this heading.
  void open_heading(std::string title, std::uint8_t level);
  // Closes the last section and hands over the list.
  std::vector<DocumentSection> finish();

 private:
  void close();

  SectionRules rules_;
  std::vector<DocumentSection> sections_;
  std::optional<DocumentSection> pending_;
  std::string body_;
};

// Every section's title (followed by a space when not empty) and text, joined by spaces, then
// collapsed.
std::string join_section_texts(const std::vector<DocumentSection>& sections);

// The title of the first level-1 section (possibly empty), or none.
std::optional<std::string> first_level_one_title(const std::vector<DocumentSection>& sections);

// The first `count` characters of `text` (Unicode scalar values, no ellipsis).
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace tallow::docparse
