/*
 * Turns a page into sections, plain text and counts. The file is decoded, its markup bounded by
 * bound_html_markup, and Gumbo builds a tree whose memory all comes from an Arena local to the
 * conversion. Title and language are looked up in the tree, then HtmlWalk goes through the body,
 * writing each piece both to the open section and to the whole document's text. Its finish()
 * assembles the record once the walk is over. Tree traversals keep their own stacks, so deep
 * nesting uses heap memory, not call stack.
 */
#include "docparse/html.h"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/unicode.h"
#include "docparse/html_guard.h"
#include "docparse/sections.h"
#include "docparse/text.h"

namespace tallow::docparse {
namespace {

constexpr std::size_t kMaxSections = 200;

// Every node of one parse comes from here and is freed at once at the end: faster than one free
// per node, and no recursion over a deeply nested tree to tear it down.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // Static because Gumbo takes plain function pointers; it passes the `userdata` option, here the
  // arena, as the first argument.
  static void* allocate(void* self, std::size_t size) {
    return static_cast<Arena*>(self)->take(size);
  }
  // Does nothing: memory the parser gives back, such as an outgrown buffer, stays held until the
  // arena goes.
  static void release(void*, void*) {}

 private:
  static constexpr std::size_t kBlock = 256 * 1024;
  static constexpr std::size_t kAlign = alignof(std::max_align_t);

  void* take(std::size_t size) {
    // Rounds up to a multiple of the alignment, which is a power of two, so used_ stays aligned
    // for the next caller. With an alignment of 16, size 20 becomes (20 + 15) & ~15 = 32.
    size = (size + kAlign - 1) & ~(kAlign - 1);
    // Requests above 64 KiB get an allocation of their own. A shared block is thus left only for a
    // request of at most 64 KiB, and wastes less than that at its end.
    if (size > kBlock / 4) return big_.emplace_back(new std::max_align_t[size / kAlign]).get();
    if (blocks_.empty() || used_ + size > kBlock) {
      blocks_.emplace_back(new std::max_align_t[kBlock / kAlign]);
      used_ = 0;
    }
    void* out = reinterpret_cast<char*>(blocks_.back().get()) + used_;
    used_ += size;
    return out;
  }

  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::vector<std::unique_ptr<std::max_align_t[]>> big_;
  std::size_t used_ = 0;
};

bool is_element(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}
bool is_text(const GumboNode* node) {
  return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE ||
         node->type == GUMBO_NODE_CDATA;
}
// The node must be a document, element or template: other node types keep text in the same union,
// not a child vector.
const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}
GumboNode* child_at(const GumboVector& children, unsigned i) {
  return static_cast<GumboNode*>(children.data[i]);
}
// For element nodes only. Null means the attribute is absent; one written without a value gives an
// empty text.
const char* attribute(const GumboNode* node, const char* name) {
  const GumboAttribute* attr = gumbo_get_attribute(&node->v.element.attributes, name);
  return attr == nullptr ? nullptr : attr->value;
}

// The first element of that tag in document order.
const GumboNode* find_first(const GumboNode* root, GumboTag tag) {
  std::vector<const GumboNode*> stack{root};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (is_element(node) && node->v.element.tag == tag) return node;
    if (node->type != GUMBO_NODE_DOCUMENT && !is_element(node)) continue;
    const GumboVector& children = children_of(node);
    // Pushed last to first, so the first child is popped first, and its whole subtree before its
    // next sibling. The test comes before the decrement, so the unsigned index never wraps, even
    // with no children.
    for (unsigned i = children.length; i-- > 0;) stack.push_back(child_at(children, i));
  }
  return nullptr;
}

// The texts of every text node below the element, in document order, with nothing between.
std::string element_text(const GumboNode* element) {
  std::string out;
  // No separator is added, so "a<b>b</b>" gives "ab", where the walk would give "a b ". Comments
  // are neither text nor element and give nothing.
  std::vector<const GumboNode*> stack{element};
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (is_text(node)) {
      out.append(node->v.text.text);
    } else if (is_element(node)) {
      const GumboVector& children = node->v.element.children;
      for (unsigned i = children.length; i-- > 0;) stack.push_back(child_at(children, i));
    }
  }
  return out;
}

int heading_level(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_H1:
      return 1;
    case GUMBO_TAG_H2:
      return 2;
    case GUMBO_TAG_H3:
      return 3;
    case GUMBO_TAG_H4:
      return 4;
    case GUMBO_TAG_H5:
      return 5;
    case GUMBO_TAG_H6:
      return 6;
    default:
      return 0;
  }
}

// Elements after which the walk writes a line end. BR has no children, so its line end follows as
// soon as it is entered.
bool ends_a_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_BLOCKQUOTE:
      return true;
    default:
      return false;
  }
}

// Call walk() before finish(), which moves towards the result what the walk has gathered.
class HtmlWalk {
 public:
  HtmlWalk() : sections_(SectionRules{"正文", false}) {}

  // Depth first over the element, without recursion: a frame is an element whose children are
  // being visited, and its block end is written once they are done.
  void walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* element;
      unsigned next_child;
    };
    std::vector<Frame> stack;
    // A root that enter() handles itself or refuses is not walked further.
    if (enter(root)) stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& frame = stack.back();
      const GumboVector& children = frame.element->v.element.children;
      if (frame.next_child == children.length) {
        if (ends_a_block(frame.element->v.element.tag)) emit("\n ");
        stack.pop_back();
        continue;
      }
      // The index advances before any push: push_back may move the stack's storage and leave
      // `frame` dangling. That is also why the reference is taken anew on each round.
      const GumboNode* child = child_at(children, frame.next_child++);
      if (is_text(child)) {
        emit(child->v.text.text);
        // Keeps the words of neighbouring inline elements apart; surplus spaces are collapsed in
        // plain_text.
        emit(" ");
      } else if (is_element(child) && enter(child)) {
        stack.push_back({child, 0});
      }
    }
  }

  ParsedDocument finish(std::optional<std::string> title_candidate, std::uint64_t byte_count,
                        std::optional<std::string> stem) {
    ParsedDocument doc;
    doc.mime = "text/html";
    doc.kind = DocumentKind::Html;
    doc.sections = sections_.finish();
    doc.plain_text = collapse_whitespace(document_);
    doc.title = std::move(title_candidate);
    // The title element wins, then the first h1, then the file's stem. This looks through the
    // sections before they are cut to kMaxSections.
    if (!doc.title) doc.title = first_level_one_title(doc.sections);
    if (!doc.title) doc.title = std::move(stem);
    doc.metadata["byte_count"] = std::to_string(byte_count);
    doc.metadata["heading_count"] = std::to_string(headings_);
    doc.metadata["link_count"] = std::to_string(links_);
    doc.metadata["image_count"] = std::to_string(images_);
    // Only the section list is cut. A page with 250 headings keeps 200 sections, while
    // heading_count still says 250 and plain_text is whole.
    if (doc.sections.size() > kMaxSections) {
      doc.sections.resize(kMaxSections);
      doc.metadata["truncated"] = "true";
    }
    return doc;
  }

 private:
  // Handles an element met by the walk; true when its children are to be walked.
  bool enter(const GumboNode* element) {
    const GumboTag tag = element->v.element.tag;
    switch (tag) {
      // Leaving out head does not lose the page title, which is looked up in the tree separately.
      case GUMBO_TAG_HEAD:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_STYLE:
      case GUMBO_TAG_NOSCRIPT:
        return false;
      case GUMBO_TAG_A: {
        ++links_;
        const std::string text = element_text(element);
        const std::string_view label = base::trim(text);
        const char* href = attribute(element, "href");
        // A link without an address or visible text is walked like any other element, so an image
        // inside it is still met. Otherwise the link is written here and its children are skipped:
        // " Go " with address "/x" gives "[Go](/x) ".
        if (href == nullptr || *href == '\0' || label.empty()) return true;
        emit("[");
        emit(label);
        emit("](");
        emit(href);
        emit(") ");
        return false;
      }
      case GUMBO_TAG_IMG: {
        // Counted even without alternative text, which then writes nothing.
        ++images_;
        const char* alt = attribute(element, "alt");
        if (alt != nullptr && *alt != '\0') {
          emit("[图: ");
          emit(base::trim(alt));
          emit("] ");
        }
        return false;
      }
      default:
        break;
    }
    // The section is opened before the text is emitted, so the heading's words land in its own
    // section as well as in the title. Its children are not walked, so links and images inside a
    // heading are not counted.
    if (const int level = heading_level(tag); level > 0) {
      const std::string text = element_text(element);
      sections_.open_heading(std::string(base::trim(text)), static_cast<std::uint8_t>(level));
      ++headings_;
      emit(text);
      emit(" ");
      return false;
    }
    return true;
  }

  void emit(std::string_view piece) {
    sections_.append(piece);
    document_.append(piece);
  }

  SectionBuilder sections_;
  std::string document_;
  std::uint64_t headings_ = 0;
  std::uint64_t links_ = 0;
  std::uint64_t images_ = 0;
};

}  // namespace

ParsedDocument parse_html_text(std::string_view text, std::uint64_t byte_count,
                               std::optional<std::string> stem) {
  // The tree lives in this arena until the function returns, so whatever the result keeps is
  // copied into strings.
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &Arena::allocate;
  options.deallocator = &Arena::release;
  options.userdata = &arena;
  options.max_errors = 0;  // the parser repairs; its error list is never read
  // Has to stay alive as long as the tree, since Gumbo's nodes point into the text they were
  // parsed from. When nothing was dropped, `text` still refers to the caller's markup.
  const std::optional<std::string> bounded = bound_html_markup(text);
  if (bounded) text = *bounded;
  // The arena owns every node, so the output is never destroyed node by node.
  const GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());

  std::optional<std::string> title_candidate;
  if (const GumboNode* title = find_first(output->document, GUMBO_TAG_TITLE)) {
    const std::string title_text = element_text(title);
    const std::string_view trimmed = base::trim(title_text);
    // A title of white space alone leaves the candidate unset, so that the later choices get their
    // turn.
    if (!trimmed.empty()) title_candidate = std::string(trimmed);
  }
  std::optional<std::string> lang;
  if (const GumboNode* html = find_first(output->document, GUMBO_TAG_HTML)) {
    if (const char* value = attribute(html, "lang")) lang = value;
  }

  HtmlWalk walk;
  if (const GumboNode* body = find_first(output->document, GUMBO_TAG_BODY)) {
    walk.walk(body);
  } else {
    // Without a body, the first top-level node is walked if it is an element.
    const GumboVector& top = output->document->v.document.children;
    if (top.length > 0 && is_element(child_at(top, 0))) walk.walk(child_at(top, 0));
  }
  ParsedDocument doc = walk.finish(std::move(title_candidate), byte_count, std::move(stem));
  if (lang) doc.metadata["lang"] = std::move(*lang);
  return doc;
}

ParsedDocument parse_html(const std::filesystem::path& path) {
  const std::string bytes = read_whole_file(path);
  const DecodedText decoded = decode_text_bytes(bytes);
  // The count is the file's size before decoding, not the length of the decoded text.
  return parse_html_text(decoded.text, bytes.size(), path_stem_text(path));
}

}  // namespace tallow::docparse
