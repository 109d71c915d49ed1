/*
 * Builds a flat list of sections from headings and the body text between them, and derives a
 * joined text or a title from such a list. Body text is held back until the next heading or finish
 * closes it.
 */
#include "docparse/sections.h"

#include "base/unicode.h"
#include "docparse/text.h"

namespace tallow::docparse {

void SectionBuilder::open_heading(std::string title, std::uint8_t level) {
  close();
  pending_ = DocumentSection{level, std::move(title), {}};
}

std::vector<DocumentSection> SectionBuilder::finish() {
  close();
  // Moves the list out, so finish is meant as the last call on a builder.
  return std::move(sections_);
}

void SectionBuilder::close() {
  if (pending_) {
    pending_->text = collapse_whitespace(body_);
    // A heading yields a section even when no body follows it.
    sections_.push_back(std::move(*pending_));
    pending_.reset();
  } else {
    const bool has_body = rules_.keep_blank_body ? !body_.empty() : !base::trim(body_).empty();
    if (has_body) sections_.push_back({0, rules_.untitled_title, collapse_whitespace(body_)});
  }
  body_.clear();
}

std::string join_section_texts(const std::vector<DocumentSection>& sections) {
  std::string joined;
  for (const DocumentSection& section : sections) {
    joined.push_back(' ');  // the collapse drops the leading one
    if (section.title && !section.title->empty()) {
      joined.append(*section.title);
      joined.push_back(' ');
    }
    joined.append(section.text);
  }
  return collapse_whitespace(joined);
}

std::optional<std::string> first_level_one_title(const std::vector<DocumentSection>& sections) {
  for (const DocumentSection& section : sections) {
    // A level 1 section without a title gives an empty string, which differs from having no such
    // section.
    if (section.level == 1) return section.title.value_or(std::string());
  }
  return std::nullopt;
}

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(base::cut_to_code_points(text, count));
}

}  // namespace tallow::docparse
