#pragma once
// HTML by the HTML standard's parsing rules (gumbo): whole documents and body-context fragments,
// the standard serialisation of an element's contents, the text below a node, and a small CSS
// selector matcher (type, universal, class, id and attribute selectors, descendant and child
// combinators, comma lists).
#include <gumbo.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallow::web {

class HtmlTree {
 public:
  // Parses a whole document; any text parses. Markup no real page needs (nesting past the
  // converter's bound, thousands of attributes on one tag) is dropped first, so parsing stays
  // linear. Never fails.
  static HtmlTree parse_document(std::string_view text);
  // Parses a fragment as the contents of a body element. Never fails.
  static HtmlTree parse_body_fragment(std::string_view text);

  // The document node, or for a fragment the element whose children are the fragment's nodes.
  const GumboNode* root() const noexcept { return root_; }

 private:
  // The parser's memory; the whole tree goes with it at once.
  struct Arena;
  struct ArenaDeleter {
    void operator()(Arena* arena) const;
  };
  std::string text_;  // the parser's tree points into it
  std::unique_ptr<Arena, ArenaDeleter> arena_;
  const GumboNode* root_ = nullptr;
};

// A parsed selector list.
class Selector {
 public:
  // None when the text is not a selector this matcher understands.
  static std::optional<Selector> parse(std::string_view text);
  bool matches(const GumboNode* element) const;

  struct Compound {
    std::string tag;  // empty: any
    std::vector<std::string> classes;
    std::vector<std::string> ids;
    struct Attribute {
      std::string name;
      std::optional<std::string> value;  // none: presence only
    };
    std::vector<Attribute> attributes;
    enum class Combinator { None, Descendant, Child } combinator = Combinator::None;  // to the left
  };

 private:
  std::vector<std::vector<Compound>> alternatives_;  // each: compounds left to right
};

// The elements below `scope` (not `scope` itself) that match, in document order.
std::vector<const GumboNode*> select_all(const GumboNode* scope, const Selector& selector);
const GumboNode* select_first(const GumboNode* scope, const Selector& selector);

// The value of an attribute of an element, or none.
std::optional<std::string_view> attribute_of(const GumboNode* element, std::string_view name);

// Every text node below `node`, concatenated in document order.
std::string text_content(const GumboNode* node);

// Calls `f` with the text of every text node below `node`, in document order.
template <class F>
void for_each_text(const GumboNode* node, F&& f) {
  std::vector<const GumboNode*> stack{node};
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
        n->type == GUMBO_NODE_CDATA) {
      f(std::string_view(n->v.text.text));
      continue;
    }
    const GumboVector* children = nullptr;
    if (n->type == GUMBO_NODE_DOCUMENT) children = &n->v.document.children;
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
      children = &n->v.element.children;
    if (children == nullptr) continue;
    for (unsigned i = children->length; i-- > 0;)
      stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
}

// The standard HTML serialisation of the element's child nodes (not its own tags).
std::string serialize_children(const GumboNode* element);

// The name an element's tags carry in that serialisation. Never fails.
std::string serialized_name(const GumboNode* element);

// Whether that serialisation writes the element's text children as they are, unescaped (script,
// style and the other raw-text elements of the HTML namespace).
bool serializes_text_raw(const GumboNode* element);

}  // namespace tallow::web
