/*
 * Drives the md4c parser and turns its C callbacks into one flat run of MarkdownEvents for the
 * caller's function. Control goes from parse_markdown through captureless lambdas, which find the
 * Adapter again from the userdata pointer, into block, span or leaf, and from there to the
 * callback. The Adapter remembers whether it is inside a code block, an HTML block or a table
 * head, because md4c uses the same text or row type in and out of them. Exceptions are parked
 * during the parse and rethrown after it.
 */
#include "office/markdown_events.h"

#include <md4c.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string>

#include "base/error.h"
#include "base/unicode.h"

namespace tallow::office {

namespace {

struct Entity {
  std::string_view name;
  std::string_view text;
};

// Must stay sorted by name in ascending byte order, since decode_html_entity finds names by binary
// search; an entry out of place could hide itself or its neighbours.
constexpr Entity kEntities[] = {
#include "office/html_entities.inc"
};

// U+FFFD in UTF-8. It views a literal, so events and return values can point at it without a
// buffer behind them.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class Adapter {
 public:
  explicit Adapter(const std::function<void(const MarkdownEvent&)>& on_event)
      : on_event_(on_event) {}

  int enter_block(MD_BLOCKTYPE type, void* detail) { return guarded([&] { block(type, detail, MarkdownEventKind::Start); }); }
  int leave_block(MD_BLOCKTYPE type, void* detail) { return guarded([&] { block(type, detail, MarkdownEventKind::End); }); }
  int enter_span(MD_SPANTYPE type) { return guarded([&] { span(type, MarkdownEventKind::Start); }); }
  int leave_span(MD_SPANTYPE type) { return guarded([&] { span(type, MarkdownEventKind::End); }); }
  int text(MD_TEXTTYPE type, std::string_view text) { return guarded([&] { leaf(type, text); }); }

  // Rethrows what a callback threw; the parser stopped there.
  void rethrow() const {
    // Does nothing when no callback threw, so it can be called after each parse.
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Nothing may unwind through the C parser: a throw is kept and the parse aborted.
  template <typename F>
  int guarded(F f) {
    if (failure_) return 1;  // the parser may report a few more events before it stops
    // md4c reads 0 as "go on" and any other value as "abort the parse", so the return value is
    // what stops the parser after a throw.
    try {
      f();
      return 0;
    } catch (...) {
      failure_ = std::current_exception();
      return 1;
    }
  }

  void emit(MarkdownEvent e) { on_event_(e); }

  void emit_tag(MarkdownEventKind kind, MarkdownTag tag) {
    MarkdownEvent e;
    e.kind = kind;
    e.tag = tag;
    emit(e);
  }

  // Maps a block's enter and leave to the same event with a different kind. The document and table
  // body wrappers give no event, so body rows follow the head directly inside the table.
  void block(MD_BLOCKTYPE type, void* detail, MarkdownEventKind kind) {
    const bool start = kind == MarkdownEventKind::Start;
    switch (type) {
      case MD_BLOCK_DOC:
      case MD_BLOCK_TBODY:
        return;
      case MD_BLOCK_QUOTE:
        return emit_tag(kind, MarkdownTag::BlockQuote);
      case MD_BLOCK_UL:
      case MD_BLOCK_OL: {
        MarkdownEvent e;
        e.kind = kind;
        e.tag = MarkdownTag::List;
        e.list = type == MD_BLOCK_OL ? ListKind::Ordered : ListKind::Bullet;
        return emit(e);
      }
      case MD_BLOCK_LI: {
        emit_tag(kind, MarkdownTag::ListItem);
        const auto* li = static_cast<const MD_BLOCK_LI_DETAIL*>(detail);
        // Checking `start` keeps the item's end from reporting a second marker. A task mark of a
        // space, as in "[ ]", is Open; "[x]" and "[X]" are Done.
        if (start && li != nullptr && li->is_task) {
          MarkdownEvent marker;
          marker.kind = MarkdownEventKind::TaskListMarker;
          marker.task = li->task_mark == ' ' ? TaskState::Open : TaskState::Done;
          emit(marker);
        }
        return;
      }
      case MD_BLOCK_HR:
        // md4c reports both an enter and a leave for a thematic break; only the enter counts, so
        // one break gives one Rule.
        if (start) {
          MarkdownEvent e;
          e.kind = MarkdownEventKind::Rule;
          emit(e);
        }
        return;
      case MD_BLOCK_H: {
        MarkdownEvent e;
        e.kind = kind;
        e.tag = MarkdownTag::Heading;
        // The type behind `detail` depends on the block type, so this cast holds in the heading
        // case only. The level is set on the end event too.
        e.heading_level = static_cast<const MD_BLOCK_H_DETAIL*>(detail)->level;
        return emit(e);
      }
      case MD_BLOCK_CODE:
        // Set on enter and cleared on leave, so that leaf can tell block code from a code span,
        // which md4c reports with the same text type.
        in_code_block_ = start;
        return emit_tag(kind, MarkdownTag::CodeBlock);
      case MD_BLOCK_HTML:
        in_html_block_ = start;
        return emit_tag(kind, MarkdownTag::HtmlBlock);
      case MD_BLOCK_P:
        return emit_tag(kind, MarkdownTag::Paragraph);
      case MD_BLOCK_TABLE:
        return emit_tag(kind, MarkdownTag::Table);
      case MD_BLOCK_THEAD:
        // Rows look at this flag: the head's own row is dropped, and once the head is left, body
        // rows are reported again.
        in_table_head_ = start;
        return emit_tag(kind, MarkdownTag::TableHead);
      case MD_BLOCK_TR:
        if (in_table_head_) return;  // header cells sit directly in the head
        return emit_tag(kind, MarkdownTag::TableRow);
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        return emit_tag(kind, MarkdownTag::TableCell);
    }
  }

  void span(MD_SPANTYPE type, MarkdownEventKind kind) {
    switch (type) {
      case MD_SPAN_EM:
        return emit_tag(kind, MarkdownTag::Emphasis);
      case MD_SPAN_STRONG:
        return emit_tag(kind, MarkdownTag::Strong);
      case MD_SPAN_DEL:
        return emit_tag(kind, MarkdownTag::Strikethrough);
      case MD_SPAN_A:
        return emit_tag(kind, MarkdownTag::Link);
      case MD_SPAN_IMG:
        return emit_tag(kind, MarkdownTag::Image);
      default:
        // Code spans are leaves (their text arrives as inline code); the other spans belong to
        // extensions that are never switched on.
        return;
    }
  }

  // Turns one piece of text into one event. Its view points into the parser's input, a literal or
  // scratch_, which is why it must not be kept after the callback.
  void leaf(MD_TEXTTYPE type, std::string_view text) {
    MarkdownEvent e;
    e.text = text;
    switch (type) {
      case MD_TEXT_NORMAL:
        e.kind = MarkdownEventKind::Text;
        break;
      case MD_TEXT_NULLCHAR:
        e.kind = MarkdownEventKind::Text;
        e.text = kReplacement;
        break;
      case MD_TEXT_BR:
        e.kind = MarkdownEventKind::HardBreak;
        e.text = {};
        break;
      case MD_TEXT_SOFTBR:
        e.kind = MarkdownEventKind::SoftBreak;
        e.text = {};
        break;
      case MD_TEXT_ENTITY: {
        e.kind = MarkdownEventKind::Text;
        // md4c hands over the whole reference, so "&amp;" (5 bytes) becomes substr(1, 3), "amp".
        const std::string_view inner = text.size() >= 3 ? text.substr(1, text.size() - 2) : text;
        const std::string_view decoded = decode_html_entity(inner, scratch_);
        // A name outside the list is no reference: it stays as written.
        if (!decoded.empty()) e.text = decoded;
        break;
      }
      case MD_TEXT_CODE:
        e.kind = in_code_block_ ? MarkdownEventKind::Text : MarkdownEventKind::InlineCode;
        break;
      case MD_TEXT_HTML:
        e.kind = in_html_block_ ? MarkdownEventKind::Html : MarkdownEventKind::InlineHtml;
        break;
      default:
        e.kind = MarkdownEventKind::Text;  // math text: never reported while math is off
        break;
    }
    emit(e);
  }

  const std::function<void(const MarkdownEvent&)>& on_event_;
  std::exception_ptr failure_;
  // Holds a decoded numeric reference while its event is delivered; the next numeric one
  // overwrites it.
  std::string scratch_;
  // Plain flags are enough for these three: code blocks, HTML blocks and table heads cannot nest
  // inside one of their own kind.
  bool in_code_block_ = false;
  bool in_html_block_ = false;
  bool in_table_head_ = false;
};

// Translates bit by bit, as the public values are not md4c's own. Tables | TaskLists is 1 | 4 = 5,
// which sets the table and task-list flags and leaves strikethrough off.
unsigned md4c_flags(MarkdownExtensions extensions) {
  const auto bits = static_cast<std::uint32_t>(extensions);
  unsigned flags = 0;
  if (bits & static_cast<std::uint32_t>(MarkdownExtensions::Tables)) flags |= MD_FLAG_TABLES;
  if (bits & static_cast<std::uint32_t>(MarkdownExtensions::Strikethrough))
    flags |= MD_FLAG_STRIKETHROUGH;
  if (bits & static_cast<std::uint32_t>(MarkdownExtensions::TaskLists)) flags |= MD_FLAG_TASKLISTS;
  return flags;
}

// `userdata` must be the Adapter whose address parse_markdown gives to md_parse.
Adapter& of(void* userdata) { return *static_cast<Adapter*>(userdata); }

}  // namespace

// A numeric result may view `scratch`, so it lasts only until that string changes; a named one
// views the static table. Names are matched exactly, case included.
std::string_view decode_html_entity(std::string_view name, std::string& scratch) {
  if (!name.empty() && name.front() == '#') {
    std::string_view digits = name.substr(1);
    int base = 10;
    if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
      base = 16;
      digits.remove_prefix(1);
    }
    // "#" and "#x" have no digits and, like a bad digit below, give an empty view, which makes
    // leaf keep the source text.
    if (digits.empty()) return {};
    std::uint32_t value = 0;
    for (const char c : digits) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) return {};
      // The cap keeps long digit runs from wrapping round to a valid character. Once at 0x110000
      // the value stays there, and 0x110000 * 16 + 15 still fits in 32 bits. "#x26" goes 2, then 2
      // * 16 + 6 = 38, which is "&".
      value = std::min<std::uint32_t>(value * base + d, 0x110000);
    }
    // Zero, surrogates and values above the Unicode range cannot be written as a usable character,
    // so they become U+FFFD instead of an empty result.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
    scratch.clear();
    base::append_utf8(static_cast<char32_t>(value), scratch);
    return scratch;
  }
  const auto it = std::lower_bound(std::begin(kEntities), std::end(kEntities), name,
                                   [](const Entity& e, std::string_view n) { return e.name < n; });
  // lower_bound gives the first name not less than the wanted one, so equality still has to be
  // checked.
  if (it == std::end(kEntities) || it->name != name) return {};
  return it->text;
}

void parse_markdown(std::string_view markdown, MarkdownExtensions extensions,
                    const std::function<void(const MarkdownEvent&)>& on_event) {
  // Text events are copied into XML and JSON downstream: make them valid UTF-8 once, here.
  std::string owned;
  // `markdown` is pointed at `owned`, which must outlive the parse because event texts view into
  // it. Valid input is parsed in place without a copy.
  if (!base::is_valid_utf8(markdown)) {
    owned = base::to_utf8_lossy(markdown);
    markdown = owned;
  }
  Adapter adapter(on_event);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = md4c_flags(extensions);
  parser.enter_block = [](MD_BLOCKTYPE t, void* d, void* u) { return of(u).enter_block(t, d); };
  parser.leave_block = [](MD_BLOCKTYPE t, void* d, void* u) { return of(u).leave_block(t, d); };
  parser.enter_span = [](MD_SPANTYPE t, void*, void* u) { return of(u).enter_span(t); };
  parser.leave_span = [](MD_SPANTYPE t, void*, void* u) { return of(u).leave_span(t); };
  parser.text = [](MD_TEXTTYPE t, const MD_CHAR* text, MD_SIZE size, void* u) {
    return of(u).text(t, std::string_view(text, size));
  };
  const int rc = md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &adapter);
  // Has to come before the rc check: a throwing callback also makes md_parse return non-zero, and
  // the caller's own exception would be replaced by the generic error.
  adapter.rethrow();
  if (rc != 0) throw Error("markdown parser failed");
}

}  // namespace tallow::office
