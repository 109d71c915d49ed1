#pragma once
// A CommonMark parser (md4c) behind the event stream the office converters read: the start and
// end of each block and span, and leaf events, in document order. What the adapter settles:
// entities arrive decoded, text in a code block arrives as text, inline code as one leaf, the
// header cells of a table arrive inside the table head with no row around them, and a task-list
// item reports its marker right after its start.
#include <cstdint>
#include <functional>
#include <string_view>

namespace tallow::office {

// Extensions beyond CommonMark, combined with |.
enum class MarkdownExtensions : std::uint32_t {
  None = 0,
  Tables = 1,
  Strikethrough = 2,
  TaskLists = 4,
};
constexpr MarkdownExtensions operator|(MarkdownExtensions a, MarkdownExtensions b) {
  return static_cast<MarkdownExtensions>(static_cast<std::uint32_t>(a) |
                                         static_cast<std::uint32_t>(b));
}

enum class MarkdownTag {
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  HtmlBlock,
  List,
  ListItem,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

enum class MarkdownEventKind {
  Start,
  End,
  Text,
  InlineCode,
  Html,        // inside an HTML block
  InlineHtml,  // raw HTML inside inline text
  SoftBreak,
  HardBreak,
  Rule,
  TaskListMarker,
};

enum class ListKind { Bullet, Ordered };
enum class TaskState { Open, Done };

struct MarkdownEvent {
  MarkdownEventKind kind = MarkdownEventKind::Text;
  MarkdownTag tag = MarkdownTag::Paragraph;  // Start and End
  unsigned heading_level = 0;                // Start and End of a heading: 1 to 6
  ListKind list = ListKind::Bullet;          // Start and End of a list
  TaskState task = TaskState::Open;          // TaskListMarker
  std::string_view text;                     // Text, InlineCode, Html, InlineHtml; valid only
                                             // during the callback
};

// Parses `markdown` and calls `on_event` for each event in order. Every input parses (invalid
// UTF-8 and NUL included: they arrive as U+FFFD); throws Error "markdown parser failed" only
// when the parser itself gives up (out of memory). An exception from `on_event` ends the parse
// and propagates.
void parse_markdown(std::string_view markdown, MarkdownExtensions extensions,
                    const std::function<void(const MarkdownEvent&)>& on_event);

// The text of an HTML character reference without its "&" and ";" ("amp", "#38", "#x26"), or
// U+FFFD for a number that names no character. Names not in the HTML5 list give an empty view.
std::string_view decode_html_entity(std::string_view name, std::string& scratch);

}  // namespace tallow::office
