/*
 * Converts Markdown into titled sections, plain text and a few counts. The text is parsed by cmark
 * into a node tree, and MarkdownWalk goes over that tree once, feeding a SectionBuilder as it
 * meets headings and text. The tree must outlive the walk, which reads literals straight out of
 * the nodes. run() has to come before finish(), which turns what was gathered into the document.
 */
#include "docparse/markdown.h"

#include <cmark.h>

#include <memory>
#include <string>

#include "base/unicode.h"
#include "docparse/sections.h"
#include "docparse/text.h"

namespace tallow::docparse {
namespace {

constexpr std::size_t kTitleChars = 80;

struct NodeFree {
  void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct IterFree {
  void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// The view points into the node, so it is good only while the tree lives. Nodes without a literal
// give an empty view.
std::string_view literal_of(cmark_node* node) {
  const char* literal = cmark_node_get_literal(node);
  return literal == nullptr ? std::string_view() : std::string_view(literal);
}

// The walk over the parser's events: heading text goes to the heading, everything else that is
// text (inline code and code blocks included) to the body, each piece followed by a space.
class MarkdownWalk {
 public:
  void run(cmark_node* document) {
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document));
    cmark_event_type event;
    while ((event = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
      visit(cmark_iter_get_node(iter.get()), event == CMARK_EVENT_ENTER);
    }
  }

  // The title is the first level-one heading, or else the opening characters of the plain text, so
  // the text must be joined first. An empty document gets no title.
  ParsedDocument finish() {
    ParsedDocument doc;
    doc.mime = "text/markdown";
    doc.kind = DocumentKind::Markdown;
    doc.sections = sections_.finish();
    doc.plain_text = join_section_texts(doc.sections);
    doc.title = first_level_one_title(doc.sections);
    if (!doc.title && !doc.plain_text.empty()) doc.title = first_chars(doc.plain_text, kTitleChars);
    doc.metadata["heading_count"] = std::to_string(heading_count_);
    doc.metadata["code_block_count"] = std::to_string(code_block_count_);
    return doc;
  }

 private:
  void visit(cmark_node* node, bool entering) {
    switch (cmark_node_get_type(node)) {
      case CMARK_NODE_HEADING:
        if (entering) {
          ++heading_count_;
          heading_level_ = static_cast<std::uint8_t>(cmark_node_get_heading_level(node));
          heading_.clear();
          in_heading_ = true;
        } else {
          // The section opens when the heading ends, since its title arrives as separate inline
          // pieces: "A `b` c" comes as three and is joined to "A b c".
          sections_.open_heading(std::string(base::trim(heading_)), heading_level_);
          heading_.clear();
          in_heading_ = false;
        }
        break;
      case CMARK_NODE_CODE_BLOCK:
        // cmark reports leaf nodes such as this one on entry only, so each block is counted once
        // without testing `entering`.
        ++code_block_count_;
        text(literal_of(node));
        break;
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        text(literal_of(node));
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        if (!in_heading_) sections_.append(" ");
        break;
      default:
        break;  // structure, raw HTML and thematic breaks give nothing
    }
  }

  // Body pieces get a space so that neighbouring blocks do not run together. This is why text
  // nodes are merged before the walk: "a*b" split at the delimiter would otherwise read "a * b".
  void text(std::string_view piece) {
    if (in_heading_) {
      heading_.append(piece);
    } else {
      sections_.append(piece);
      sections_.append(" ");
    }
  }

  SectionBuilder sections_;
  std::string heading_;
  std::uint8_t heading_level_ = 0;
  bool in_heading_ = false;
  std::uint64_t heading_count_ = 0;
  std::uint64_t code_block_count_ = 0;
};

}  // namespace

ParsedDocument parse_markdown_text(std::string_view text) {
  std::unique_ptr<cmark_node, NodeFree> document(
      cmark_parse_document(text.data(), text.size(), CMARK_OPT_DEFAULT));
  // Adjacent text pieces (split by the parser at delimiters that turned out plain) become one.
  cmark_consolidate_text_nodes(document.get());
  MarkdownWalk walk;
  walk.run(document.get());
  return walk.finish();
}

ParsedDocument parse_markdown(const std::filesystem::path& path) {
  const std::string bytes = read_whole_file(path);
  // parse_markdown_text does not check its input, so its UTF-8 precondition is enforced here.
  if (!base::is_valid_utf8(bytes)) {
    throw DocParseError(DocParseErrorKind::Io, "stream did not contain valid UTF-8");
  }
  return parse_markdown_text(bytes);
}

}  // namespace tallow::docparse
