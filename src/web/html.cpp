/*
 * Parses HTML with gumbo, finds elements by selector and writes nodes back as markup. An HtmlTree
 * owns a copy of the text and an Arena that serves every allocation of the parser, so node
 * pointers and views of attribute values die with their tree. Selector::parse turns text into
 * alternatives, each a chain of compounds; select_all and select_first walk the tree in document
 * order and test each element from the last compound back through its parents. Arenas share only
 * the chunk pool, which a mutex guards.
 */
#include "web/html.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "docparse/html_guard.h"

namespace tallow::web {
namespace {

// Null for nodes that can't have children, such as text and comments. The node type says which
// member of gumbo's union v is in use, so it has to be tested before v is read.
const GumboVector* children_of(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE)
    return &n->v.element.children;
  return nullptr;
}

bool is_element(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The name as it should appear in markup. For a tag gumbo doesn't know, only the source text has
// it, so original_tag is cut down from the whole tag to its name, in a local copy that leaves the
// node alone. Elements the parser added by itself have no source text.
std::string tag_name(const GumboNode* n) {
  const GumboElement& e = n->v.element;
  GumboStringPiece original = e.original_tag;
  if (original.data != nullptr && original.length > 0) gumbo_tag_from_original_text(&original);
  // SVG comes first because some of its names have capitals, such as foreignObject, while the name
  // gumbo gives for a known tag is in lower case. Null means the name needs no special spelling.
  if (e.tag_namespace == GUMBO_NAMESPACE_SVG && original.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&original)) return svg;
  }
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  std::string name(original.data == nullptr ? "" : original.data, original.length);
  return e.tag_namespace == GUMBO_NAMESPACE_HTML ? ascii_lower(name) : name;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Compares whole words of the class attribute, with regard to case: "btn big" has the class "big"
// but not "bi".
bool has_class(const GumboNode* n, std::string_view name) {
  auto value = attribute_of(n, "class");
  if (!value) return false;
  std::string_view v = *value;
  std::size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && is_ascii_space(v[i])) ++i;
    std::size_t j = i;
    while (j < v.size() && !is_ascii_space(v[j])) ++j;
    if (j > i && v.substr(i, j - i) == name) return true;
    i = j;
  }
  return false;
}

// Every part given must hold; an empty tag sets no condition. A document node never matches, so a
// climb through the parents can't match above the root element.
bool matches_compound(const GumboNode* n, const Selector::Compound& c) {
  if (!is_element(n)) return false;
  // The selector's tag was lower-cased when parsed, so the node's name must be too, or
  // foreignObject would never match.
  if (!c.tag.empty() && c.tag != "*" && ascii_lower(tag_name(n)) != c.tag) return false;
  for (const std::string& cls : c.classes)
    if (!has_class(n, cls)) return false;
  // All ids are held against the one id attribute, so "#a#b" matches nothing.
  for (const std::string& id : c.ids) {
    auto v = attribute_of(n, "id");
    if (!v || *v != id) return false;
  }
  for (const auto& a : c.attributes) {
    auto v = attribute_of(n, a.name);
    // Without a value in the selector the attribute only has to be present; otherwise the whole
    // value must be equal.
    if (!v || (a.value && *v != *a.value)) return false;
  }
  return true;
}

// Whether the compounds [0, end) match with compounds[end - 1] on `n`.
bool matches_from(const GumboNode* n, const std::vector<Selector::Compound>& cs, std::size_t end) {
  // A compound's combinator tells how it relates to the one before it. For "div > p a", `n` must
  // be an a, some ancestor a p, and the parent of that p a div.
  const Selector::Compound& last = cs[end - 1];
  if (!matches_compound(n, last)) return false;
  if (end == 1) return true;
  const GumboNode* p = n->parent;
  if (last.combinator == Selector::Compound::Combinator::Child)
    return p != nullptr && matches_from(p, cs, end - 1);
  // Goes on past the nearest match: the closest p may not sit in a div while one further up does.
  for (; p != nullptr; p = p->parent)
    if (matches_from(p, cs, end - 1)) return true;
  return false;
}

// --- selector text -------------------------------------------------------------------------

bool is_ident_char(char c) {
  // Bytes from 0x80 up are let in so that UTF-8 names pass whole. The cast is needed because char
  // may be signed.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// A cursor that Selector::parse and parse_compound share by reference, each going on where the
// other stopped.
struct SelectorText {
  std::string_view s;
  std::size_t i = 0;
  bool done() const { return i >= s.size(); }
  // The zero at the end equals no character of the syntax, so callers can test peek without asking
  // done first.
  char peek() const { return done() ? '\0' : s[i]; }
  bool skip_space() {
    const std::size_t start = i;
    while (!done() && is_ascii_space(s[i])) ++i;
    return i > start;
  }
  std::optional<std::string> ident() {
    const std::size_t start = i;
    while (!done() && is_ident_char(s[i])) ++i;
    if (i == start) return std::nullopt;
    return std::string(s.substr(start, i - start));
  }
};

// Reads one compound, such as "a.ext[href]", and stops in front of the first character that can't
// belong to it, which the caller then judges. None means a broken part or no part at all, so "a >"
// and "a,,b" are both refused.
std::optional<Selector::Compound> parse_compound(SelectorText& t) {
  Selector::Compound c;
  bool any = false;
  if (t.peek() == '*') {
    ++t.i;
    c.tag = "*";
    any = true;
  } else if (is_ident_char(t.peek())) {
    c.tag = ascii_lower(*t.ident());
    any = true;
  }
  while (!t.done()) {
    const char ch = t.peek();
    // Class and id names keep their case, as they are compared exactly; tag and attribute names
    // are lower-cased.
    if (ch == '.' || ch == '#') {
      ++t.i;
      auto name = t.ident();
      if (!name) return std::nullopt;
      (ch == '.' ? c.classes : c.ids).push_back(*name);
    } else if (ch == '[') {
      ++t.i;
      t.skip_space();
      auto name = t.ident();
      if (!name) return std::nullopt;
      Selector::Compound::Attribute a{ascii_lower(*name), std::nullopt};
      t.skip_space();
      if (t.peek() == '=') {
        ++t.i;
        t.skip_space();
        if (t.peek() == '"' || t.peek() == '\'') {
          const char quote = t.peek();
          // A quoted value runs to the next quote of the same kind, so it may hold spaces and "]".
          // Backslash escapes are not understood.
          const std::size_t close = t.s.find(quote, t.i + 1);
          if (close == std::string_view::npos) return std::nullopt;
          a.value = std::string(t.s.substr(t.i + 1, close - t.i - 1));
          t.i = close + 1;
        } else {
          auto v = t.ident();
          if (!v) return std::nullopt;
          a.value = *v;
        }
        t.skip_space();
      }
      // Operators other than "=" end here: in [href^=x] the "^" is neither "=" nor "]".
      if (t.peek() != ']') return std::nullopt;
      ++t.i;
      c.attributes.push_back(std::move(a));
    } else {
      break;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return c;
}

}  // namespace

// Pieces of up to 4 KiB come in size classes (16-byte steps to 256 bytes, then powers of two),
// each class cut from slabs of its own and reused through a free list; larger pieces are cut
// whole and kept. A piece's class is read from the head of its aligned slab, so pieces carry no
// header of their own. Nothing goes back to the system before the tree goes, so the parser's
// many small allocations cost a pointer bump and the tree is never walked to be freed. The
// slabs' chunks then wait in a small process-wide pool for the next tree, so a parse reuses
// memory that is already mapped instead of faulting in fresh pages (a large page takes tens of
// megabytes).
struct HtmlTree::Arena {
  static constexpr std::size_t kSlab = 64 * 1024;    // aligned to its size
  static constexpr std::size_t kSlabHead = 16;       // keeps every piece 16-byte aligned
  static constexpr std::size_t kChunk = 16 * kSlab;  // slabs come from the system this many at once
  static constexpr std::size_t kClasses = 20;        // 16 .. 256 bytes by 16, then 512 .. 4096
  static constexpr unsigned char kWhole = 0xFF;
  static constexpr std::size_t kPooledChunks = 48;  // what the pool keeps between trees, at most

  struct Free {
    // Memory from aligned new has to go back through the aligned delete with the same alignment.
    void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{kSlab}); }
  };
  using Block = std::unique_ptr<std::byte[], Free>;

  struct ChunkPool {
    std::mutex mutex;
    std::vector<Block> chunks;
  };
  static ChunkPool& chunk_pool() {
    static ChunkPool pool;
    return pool;
  }

  std::vector<Block> chunks;  // of kChunk bytes, handed back to the pool with the tree
  std::vector<Block> wholes;  // the large pieces, freed with the tree
  // The part of the newest chunk that is not yet handed out as slabs.
  std::byte* next_slab = nullptr;
  std::size_t slabs_left = 0;
  // next and left describe the uncut rest of the class's current slab; free heads a list of
  // returned pieces, linked through their own first bytes.
  struct Class {
    std::byte* next = nullptr;
    std::size_t left = 0;
    void* free = nullptr;
  };
  std::array<Class, kClasses> classes{};

  // Sizes 1 to 16 give class 0, 17 gives (17 + 15) / 16 - 1 = 1, and 256 gives 15. Above that, 257
  // to 512 give 16 and 4096 gives 19, the last. Size 0 is treated as 1.
  static unsigned class_of(std::size_t size) {
    if (size <= 256) return static_cast<unsigned>((std::max<std::size_t>(size, 1) + 15) / 16 - 1);
    unsigned c = 16;
    while ((std::size_t{512} << (c - 16)) < size) ++c;
    return c;
  }
  static std::size_t class_size(unsigned c) {
    return c < 16 ? (c + 1) * std::size_t{16} : std::size_t{512} << (c - 16);
  }

  Arena() = default;
  // The parser's options carry this object's address, so an arena must stay where it was made.
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  // Fills the pool up to 48 chunks of 1 MiB; chunks left over are freed with the vector.
  ~Arena() {
    ChunkPool& pool = chunk_pool();
    std::lock_guard lock(pool.mutex);
    while (!chunks.empty() && pool.chunks.size() < kPooledChunks) {
      pool.chunks.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
  }

  static Block system_block(std::size_t size) {
    return Block(static_cast<std::byte*>(::operator new[](size, std::align_val_t{kSlab})));
  }

  std::byte* new_chunk() {
    // Declared outside the block so that the lock is released before the system is asked for
    // memory.
    Block chunk;
    {
      ChunkPool& pool = chunk_pool();
      std::lock_guard lock(pool.mutex);
      if (!pool.chunks.empty()) {
        chunk = std::move(pool.chunks.back());
        pool.chunks.pop_back();
      }
    }
    if (!chunk) chunk = system_block(kChunk);
    chunks.push_back(std::move(chunk));
    return chunks.back().get();
  }

  // Writes the head each time, as a chunk from the pool still carries the heads of an earlier
  // tree.
  std::byte* slab(unsigned char head) {
    if (slabs_left == 0) {
      next_slab = new_chunk();
      slabs_left = kChunk / kSlab;
    }
    std::byte* s = next_slab;
    next_slab += kSlab;
    --slabs_left;
    *reinterpret_cast<unsigned char*>(s) = head;
    return s;
  }

  static void* allocate(void* self, std::size_t size) {
    auto* arena = static_cast<Arena*>(self);
    if (size > class_size(kClasses - 1)) {
      arena->wholes.push_back(system_block(kSlabHead + size));
      std::byte* whole = arena->wholes.back().get();
      *reinterpret_cast<unsigned char*>(whole) = kWhole;
      // Only 16 bytes into an aligned block, so deallocate finds kWhole at the head however long
      // the piece is.
      return whole + kSlabHead;
    }
    const unsigned c = class_of(size);
    Class& k = arena->classes[c];
    if (void* reused = k.free) {
      // Takes the piece off the list by reading the link that deallocate left in it; even the
      // smallest piece, 16 bytes, has room for a pointer.
      k.free = *static_cast<void**>(reused);
      return reused;
    }
    const std::size_t piece = class_size(c);
    // What is left of the old slab is given up. A slab has 65536 - 16 = 65520 bytes for pieces,
    // enough for 15 of 4096.
    if (k.left < piece) {
      k.next = arena->slab(static_cast<unsigned char>(c)) + kSlabHead;
      k.left = kSlab - kSlabHead;
    }
    std::byte* p = k.next;
    k.next += piece;
    k.left -= piece;
    return p;
  }

  static void deallocate(void* self, void* ptr) {
    if (ptr == nullptr) return;
    auto* arena = static_cast<Arena*>(self);
    // Clears the low 16 bits, which leads from any place in a slab to its head: 0x7A3450 becomes
    // 0x7A0000. The pointer must therefore come from this arena's allocate.
    const auto head = reinterpret_cast<std::uintptr_t>(ptr) & ~std::uintptr_t{kSlab - 1};
    const unsigned char c = *reinterpret_cast<const unsigned char*>(head);
    if (c == kWhole) return;
    *static_cast<void**>(ptr) = arena->classes[c].free;
    arena->classes[c].free = ptr;
  }

  GumboOptions options() {
    GumboOptions o = kGumboDefaultOptions;
    o.allocator = &Arena::allocate;
    o.deallocator = &Arena::deallocate;
    o.userdata = this;
    // No parse errors are recorded, as nothing here reads them.
    o.max_errors = 0;
    return o;
  }
};

void HtmlTree::ArenaDeleter::operator()(Arena* arena) const { delete arena; }

HtmlTree HtmlTree::parse_document(std::string_view text) {
  HtmlTree tree;
  std::optional<std::string> bounded = docparse::bound_html_markup(text);
  // The text has to be in the tree before parsing, because gumbo's nodes refer to the buffer they
  // were parsed from and tag_name reads it later.
  tree.text_ = bounded ? std::move(*bounded) : std::string(text);
  tree.arena_.reset(new Arena);
  const GumboOptions options = tree.arena_->options();
  // Gumbo's output object is not destroyed by a call of its own: it lies in the arena and goes
  // with it.
  tree.root_ = gumbo_parse_with_options(&options, tree.text_.data(), tree.text_.size())->document;
  return tree;
}

// Parses the text as if it stood inside a body element. The root is the html element gumbo wraps
// round the fragment, not a document node.
HtmlTree HtmlTree::parse_body_fragment(std::string_view text) {
  HtmlTree tree;
  tree.text_ = std::string(text);
  tree.arena_.reset(new Arena);
  GumboOptions options = tree.arena_->options();
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  tree.root_ = gumbo_parse_with_options(&options, tree.text_.data(), tree.text_.size())->root;
  return tree;
}

// "a, b > c" gives two alternatives: a alone, and b followed by c with Child. One error anywhere
// refuses the whole selector.
std::optional<Selector> Selector::parse(std::string_view text) {
  Selector selector;
  SelectorText t{text};
  t.skip_space();
  while (true) {
    std::vector<Compound> complex;
    auto first = parse_compound(t);
    if (!first) return std::nullopt;
    complex.push_back(std::move(*first));
    while (true) {
      // Remembered because space alone is the descendant combinator, but means nothing before ",",
      // ">" or the end.
      const bool space = t.skip_space();
      if (t.done() || t.peek() == ',') break;
      Compound::Combinator combinator = Compound::Combinator::Descendant;
      if (t.peek() == '>') {
        ++t.i;
        t.skip_space();
        combinator = Compound::Combinator::Child;
      } else if (!space) {
        // Reached when a compound is followed directly by something unknown, as in "a:hover" or
        // "a+b".
        return std::nullopt;
      }
      auto next = parse_compound(t);
      if (!next) return std::nullopt;
      next->combinator = combinator;
      complex.push_back(std::move(*next));
    }
    selector.alternatives_.push_back(std::move(complex));
    if (t.done()) break;
    // Another compound must follow the comma, so "a," fails on the next round.
    ++t.i;  // ','
    t.skip_space();
  }
  return selector;
}

bool Selector::matches(const GumboNode* element) const {
  // parse never stores an empty chain, which matches_from relies on when it reads the compound at
  // end - 1.
  return std::any_of(alternatives_.begin(), alternatives_.end(),
                     [&](const auto& cs) { return matches_from(element, cs, cs.size()); });
}

namespace {

// Visits the elements below `scope` in document order until `visit` answers false.
template <class Visit>
void for_each_element_below(const GumboNode* scope, Visit&& visit) {
  // A stack of its own instead of recursion, so deep nesting doesn't use up the call stack.
  // `scope` itself is not visited.
  std::vector<const GumboNode*> stack;
  auto push_children = [&](const GumboNode* n) {
    if (const GumboVector* c = children_of(n)) {
      // Pushed last to first, so that the first child is popped first and its subtree is finished
      // before its sibling.
      for (unsigned i = c->length; i-- > 0;)
        stack.push_back(static_cast<const GumboNode*>(c->data[i]));
    }
  };
  push_children(scope);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (!is_element(n)) continue;
    if (!visit(n)) return;
    push_children(n);
  }
}

}  // namespace

// Only elements below `scope` are returned, but ancestors are followed beyond it: "div p" also
// matches when the div encloses `scope`.
std::vector<const GumboNode*> select_all(const GumboNode* scope, const Selector& selector) {
  std::vector<const GumboNode*> out;
  for_each_element_below(scope, [&](const GumboNode* n) {
    if (selector.matches(n)) out.push_back(n);
    return true;
  });
  return out;
}

const GumboNode* select_first(const GumboNode* scope, const Selector& selector) {
  const GumboNode* found = nullptr;
  for_each_element_below(scope, [&](const GumboNode* n) {
    if (selector.matches(n)) found = n;
    // Ends the walk at the first match; without one the result is null.
    return found == nullptr;
  });
  return found;
}

// The name must match exactly. An attribute with an empty value gives an empty view, not none; the
// view refers to the tree's memory.
std::optional<std::string_view> attribute_of(const GumboNode* element, std::string_view name) {
  if (!is_element(element)) return std::nullopt;
  const GumboVector& attrs = element->v.element.attributes;
  for (unsigned i = 0; i < attrs.length; ++i) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

std::string text_content(const GumboNode* node) {
  std::string out;
  for_each_text(node, [&](std::string_view t) { out += t; });
  return out;
}

namespace {

bool is_void(std::string_view tag) {
  static constexpr std::string_view kVoid[] = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  return std::find(std::begin(kVoid), std::end(kVoid), tag) != std::end(kVoid);
}

// Quotes matter only in attributes, angle brackets only in text: a<"b" becomes a&lt;"b" as text
// and a<&quot;b&quot; as an attribute.
void escape_into(std::string_view s, bool attribute, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += "&nbsp;";
      // U+00A0 is two bytes in UTF-8, C2 A0; the second is covered by the entity and must not be
      // written too.
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

void serialize_node(const GumboNode* n, std::string& out);

void serialize_children_into(const GumboNode* element, std::string& out) {
  const GumboVector* c = children_of(element);
  if (c == nullptr) return;
  for (unsigned i = 0; i < c->length; ++i)
    serialize_node(static_cast<const GumboNode*>(c->data[i]), out);
}

// Calls itself through serialize_children_into, so the call stack grows with the nesting of the
// markup.
void serialize_node(const GumboNode* n, std::string& out) {
  switch (n->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const std::string tag = tag_name(n);
      out += '<';
      out += tag;
      const GumboVector& attrs = n->v.element.attributes;
      for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        out += ' ';
        // Gumbo keeps the prefix of such attributes as a namespace and only "href" of "xlink:href"
        // as the name, so the prefix is put back here.
        switch (a->attr_namespace) {
          case GUMBO_ATTR_NAMESPACE_XLINK:
            out += "xlink:";
            break;
          case GUMBO_ATTR_NAMESPACE_XML:
            out += "xml:";
            break;
          case GUMBO_ATTR_NAMESPACE_XMLNS:
            if (std::string_view(a->name) != "xmlns") out += "xmlns:";
            break;
          default:
            break;
        }
        out += a->name;
        out += "=\"";
        escape_into(a->value, true, out);
        out += '"';
      }
      out += '>';
      // Void elements have neither content nor an end tag. The namespace counts, since an SVG
      // element of the same name does need its end tag.
      if (n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && is_void(tag)) return;
      serialize_children_into(n, out);
      out += "</";
      out += tag;
      out += '>';
      return;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      // Script and style text must go out unchanged: a parser doesn't decode entities there, so an
      // escaped "<" would alter the script.
      if (serializes_text_raw(n->parent)) {
        out += n->v.text.text;
      } else {
        escape_into(n->v.text.text, false, out);
      }
      return;
    case GUMBO_NODE_COMMENT:
      out += "<!--";
      out += n->v.text.text;
      out += "-->";
      return;
    default:
      return;
  }
}

}  // namespace

std::string serialize_children(const GumboNode* element) {
  std::string out;
  serialize_children_into(element, out);
  return out;
}

std::string serialized_name(const GumboNode* element) { return tag_name(element); }

// Accepts null, as the caller passes a parent that may be missing. The HTML namespace is required,
// so the text of an SVG style element is escaped.
bool serializes_text_raw(const GumboNode* element) {
  if (element == nullptr || !is_element(element) ||
      element->v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
    return false;
  switch (element->v.element.tag) {
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_PLAINTEXT:
      return true;
    default:
      return false;
  }
}

}  // namespace tallow::web
