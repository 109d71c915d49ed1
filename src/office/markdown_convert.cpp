/*
 * Converts Markdown to Word, Excel or PowerPoint. In each case parse_markdown sends events to a
 * small state machine that gathers text in a buffer and turns it into paragraphs, table rows or
 * slides when a block ends; finish is called once, on the moved object, after the last event. Word
 * and Excel files are then built in memory, while the presentation is made by the Ploverkit tool
 * in a private folder and read back. Excel and PowerPoint fall back to the raw lines when the
 * events yield no table or slide.
 */
#include "office/markdown_convert.h"

#include <chrono>
#include <system_error>

#include "base/call_folder.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "json/codec.h"
#include "office/conversion_folders.h"
#include "office/docx_writer.h"
#include "office/markdown_events.h"
#include "office/ploverkit.h"
#include "office/ploverkit_batch.h"
#include "office/xlsx_writer.h"

namespace tallow::office {

namespace fs = std::filesystem;
using Kind = MarkdownEventKind;
using Tag = MarkdownTag;

namespace {

constexpr auto kAllExtensions =
    MarkdownExtensions::Tables | MarkdownExtensions::Strikethrough | MarkdownExtensions::TaskLists;

bool blank(std::string_view text) { return base::trim(text).empty(); }

// Text and inline code go into `buffer` as they are, a line break as one space. False for every
// other event.
bool gather_text(const MarkdownEvent& e, std::string& buffer) {
  switch (e.kind) {
    case Kind::Text:
    case Kind::InlineCode:
      buffer += e.text;
      return true;
    case Kind::SoftBreak:
    case Kind::HardBreak:
      buffer += ' ';
      return true;
    default:
      return false;
  }
}

// ---- Word ----

class DocxConverter {
 public:
  void on(const MarkdownEvent& e) {
    if (e.kind == Kind::Start) return start(e);
    if (e.kind == Kind::End) return end(e);
    gather_text(e, buffer_);  // HTML, rules and task markers carry nothing into the document
  }

  // Writes text that no closing block has flushed, then gives the paragraphs away, so the
  // converter can't be used again.
  std::vector<DocxParagraph> finish() && {
    if (!blank(buffer_)) flush();
    return std::move(body_);
  }

 private:
  enum class Block { Paragraph, Heading, ListItem, TableCell };

  void start(const MarkdownEvent& e) {
    switch (e.tag) {
      case Tag::Paragraph:
        // Inside a table the cell stays the current block, and the paragraph's text stays in the
        // buffer for the cell's end to take.
        if (!in_table_) block_ = Block::Paragraph;
        return;
      case Tag::Heading:
        // Pending text is written first, while block_ still says what it belongs to.
        flush();
        block_ = Block::Heading;
        heading_level_ = e.heading_level;
        return;
      case Tag::List:
        lists_.push_back(e.list);
        return;
      case Tag::ListItem:
        block_ = Block::ListItem;
        // The innermost open list decides the marker; an item outside any list counts as a bullet.
        item_list_ = lists_.empty() ? ListKind::Bullet : lists_.back();
        buffer_.clear();
        return;
      case Tag::Table:
        rows_.clear();
        in_table_ = true;
        return;
      case Tag::TableRow:
        row_.clear();
        return;
      case Tag::TableCell:
        buffer_.clear();
        block_ = Block::TableCell;
        return;
      default:
        return;
    }
  }

  void end(const MarkdownEvent& e) {
    switch (e.tag) {
      case Tag::Paragraph:
        if (!in_table_) flush();
        return;
      case Tag::Heading:
      case Tag::ListItem:
        flush();
        return;
      case Tag::List:
        if (!lists_.empty()) lists_.pop_back();
        return;
      case Tag::TableCell:
        // A moved-from string has no promised content, hence the clear that follows; the same
        // pattern recurs throughout these classes.
        row_.push_back(std::move(buffer_));
        buffer_.clear();
        return;
      case Tag::TableHead:
      // The header is kept as an ordinary row, so it becomes the first line of the table's text.
      case Tag::TableRow:
        rows_.push_back(std::move(row_));
        row_.clear();
        return;
      case Tag::Table:
        // Nothing of a table reaches the body before its end; then each row becomes one paragraph.
        for (const std::vector<std::string>& row : rows_) write_row(row);
        rows_.clear();
        in_table_ = false;
        return;
      default:
        return;
    }
  }

  void write(std::string text, std::optional<std::string> style,
             std::optional<std::uint32_t> spacing) {
    // Breaks between lines have already become spaces in gather_text, so this removes only line
    // feeds inside an event's own text: "a\nb" becomes "ab".
    std::erase(text, '\n');
    DocxParagraph p;
    p.style_id = std::move(style);
    p.line_spacing = spacing;
    // The whole paragraph is one run, so inline formatting such as bold leaves no trace.
    p.runs.push_back({std::move(text), std::string("SimSun")});
    body_.push_back(std::move(p));
  }

  void write_row(const std::vector<std::string>& cells) {
    std::string line;
    // Cells "a", "b" give "a | b"; an empty cell keeps its separator.
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += " | ";
      line += cells[i];
    }
    write(std::move(line), std::nullopt, std::nullopt);
  }

  // Ends the current block: the buffer is emptied in every case, and its text is written with the
  // style and spacing of block_.
  void flush() {
    std::string content = std::move(buffer_);
    buffer_.clear();
    // Blank text is dropped except in a heading, which is written even when empty. This early
    // return leaves block_ as it was.
    if (block_ != Block::Heading && blank(content)) return;
    switch (block_) {
      case Block::Heading:
        // Levels 1 to 5 keep their number and any other value gives Heading6. The spacing of 360
        // is 360 / 240, one and a half lines.
        write(std::move(content),
              "Heading" + std::to_string(heading_level_ >= 1 && heading_level_ <= 5 ? heading_level_ : 6),
              360);
        break;
      case Block::ListItem:
        // The marker is plain text in the paragraph, not Word numbering. A spacing of 320 is about
        // 1.33 lines.
        write((item_list_ == ListKind::Ordered ? "1. " : "• ") + content, std::nullopt, 320);
        break;
      case Block::Paragraph:
      case Block::TableCell:
        write(std::move(content), std::nullopt, 360);
        break;
    }
    // Text that arrives outside any known block is then written as an ordinary paragraph.
    block_ = Block::Paragraph;
  }

  std::string buffer_;
  Block block_ = Block::Paragraph;
  unsigned heading_level_ = 0;
  ListKind item_list_ = ListKind::Bullet;
  // The lists now open, innermost last.
  std::vector<ListKind> lists_;
  bool in_table_ = false;
  std::vector<std::string> row_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<DocxParagraph> body_;
};

// ---- Excel ----

using Table = std::vector<std::vector<std::string>>;

// Keeps tables only: text counts while a cell is open, cells build a row, rows a table. Everything
// outside a table is ignored.
class TableCollector {
 public:
  void on(const MarkdownEvent& e) {
    switch (e.kind) {
      case Kind::Start:
        if (e.tag == Tag::Table) {
          rows_.clear();
          in_table_ = true;
        } else if (e.tag == Tag::TableHead || e.tag == Tag::TableRow) {
          row_.clear();
        } else if (e.tag == Tag::TableCell) {
          cell_.clear();
          in_cell_ = true;
        }
        return;
      case Kind::End:
        if (e.tag == Tag::TableCell) {
          row_.push_back(std::move(cell_));
          cell_.clear();
          in_cell_ = false;
        } else if ((e.tag == Tag::TableHead || e.tag == Tag::TableRow) && !row_.empty()) {
          // The header row is stored like the others and so comes first. Rows without cells are
          // skipped.
          rows_.push_back(std::move(row_));
          row_.clear();
        } else if (e.tag == Tag::Table) {
          // A table without rows is dropped, so it takes no sheet number later.
          if (!rows_.empty()) tables_.push_back(std::move(rows_));
          rows_.clear();
          in_table_ = false;
        }
        return;
      default:
        if (in_table_ && in_cell_) gather_text(e, cell_);
        return;
    }
  }

  std::vector<Table> finish() && { return std::move(tables_); }

 private:
  std::vector<Table> tables_;
  Table rows_;
  std::vector<std::string> row_;
  std::string cell_;
  bool in_table_ = false;
  bool in_cell_ = false;
};

// The pieces of `text` between line feeds, for the forms that fall back to raw lines.
template <typename F>
void for_each_line(std::string_view text, F f) {
  // The <= lets a text that ends in a line feed yield a last empty piece: "a\n" gives "a" and "".
  // Empty text gives one empty piece, so callers filter blanks themselves. A carriage return stays
  // in the piece.
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    f(text.substr(from, end - from));
    from = end + 1;
  }
}

// ---- PowerPoint ----

class SlideGatherer {
 public:
  void on(const MarkdownEvent& e) {
    switch (e.kind) {
      case Kind::Start:
        if (e.tag == Tag::Paragraph) {
          restart(Pending::Paragraph);
        } else if (e.tag == Tag::Heading) {
          // Levels 1 and 2 open a new slide; deeper headings become a line on the current one.
          restart(e.heading_level <= 2 ? Pending::Title : Pending::Line);
        } else if (e.tag == Tag::ListItem) {
          restart(Pending::ListItem);
        }
        return;
      case Kind::End:
        if (e.tag == Tag::Paragraph || e.tag == Tag::Heading || e.tag == Tag::ListItem) flush();
        return;
      default:
        gather_text(e, buffer_);
        return;
    }
  }

  std::vector<MarkdownSlide> finish() && {
    flush();
    // A slide joins slides_ only when the next title arrives, so the last one must be added here.
    if (current_) slides_.push_back(std::move(*current_));
    return std::move(slides_);
  }

 private:
  enum class Pending { None, Title, Line, Paragraph, ListItem };

  // Starting a block closes the one before it, so an item's text is written before a nested item
  // begins.
  void restart(Pending next) {
    flush();
    pending_ = next;
  }

  void add_line(std::string line) {
    // Text before the first title opens a slide with an empty title.
    if (!current_) current_.emplace();
    current_->lines.push_back(std::move(line));
  }

  // flush_slide_text: the gathered text becomes a title or a line, by the pending block.
  void flush() {
    // Must be a copy: trim gives a view into buffer_, which is cleared next.
    std::string text(base::trim(buffer_));
    buffer_.clear();
    switch (pending_) {
      case Pending::Title:
        // A title always starts a slide, even when its text is empty; the previous slide is stored
        // first.
        if (current_) slides_.push_back(std::move(*current_));
        current_ = MarkdownSlide{std::move(text), {}};
        break;
      case Pending::ListItem:
        if (!text.empty()) add_line("• " + text);
        break;
      case Pending::Paragraph:
      case Pending::Line:
        if (!text.empty()) add_line(std::move(text));
        break;
      // Text gathered while no block was pending is dropped; the buffer is already empty.
      case Pending::None:
        break;
    }
    pending_ = Pending::None;
  }

  std::string buffer_;
  Pending pending_ = Pending::None;
  // The slide being filled; empty until the first title or line.
  std::optional<MarkdownSlide> current_;
  std::vector<MarkdownSlide> slides_;
};

void append_pair(std::string& out, std::string_view key, std::string_view value) {
  // The last character tells whether this is the object's first pair, so `out` must end in the
  // opening brace or in an earlier pair.
  if (out.back() != '{') out += ',';
  json::detail::encode_string(key, out);
  out += ':';
  json::detail::encode_string(value, out);
}

// Holds views only, so the strings behind them must outlive the append_text_box call.
struct TextBox {
  std::string_view text, y, height, size, color;
  bool bold;
};

// `slide` counts from 1. The command starts with a comma because the one that adds its slide
// always stands before it.
void append_text_box(std::string& out, std::size_t slide, const TextBox& box) {
  out += R"(,{"command":"add","parent":)";
  json::detail::encode_string("/slide[" + std::to_string(slide) + "]", out);
  out += R"(,"props":{)";
  if (box.bold) append_pair(out, "bold", "true");
  append_pair(out, "color", box.color);
  append_pair(out, "fill", "none");
  append_pair(out, "height", box.height);
  append_pair(out, "line", "none");
  append_pair(out, "preset", "rect");
  append_pair(out, "size", box.size);
  append_pair(out, "text", box.text);
  append_pair(out, "width", "31cm");
  append_pair(out, "x", "1cm");
  append_pair(out, "y", box.y);
  out += R"(},"type":"shape"})";
}

std::string first_line(std::string_view text) {
  // Without a line feed, find gives npos and substr takes the whole text.
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::string nanoseconds_since_epoch() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return std::to_string(ns < 0 ? 0 : ns);
}

}  // namespace

std::string markdown_to_docx(std::string_view markdown) {
  DocxConverter converter;
  parse_markdown(markdown, kAllExtensions, [&](const MarkdownEvent& e) { converter.on(e); });
  return write_docx_package(std::move(converter).finish());
}

std::string markdown_to_xlsx(std::string_view markdown) {
  TableCollector collector;
  parse_markdown(markdown, MarkdownExtensions::Tables,
                 [&](const MarkdownEvent& e) { collector.on(e); });
  const std::vector<Table> tables = std::move(collector).finish();
  xlsx::Workbook book;
  // One sheet per table, numbered from 1 in document order, with cells placed at their row and
  // column in the table.
  if (!tables.empty()) {
    for (std::size_t n = 0; n < tables.size(); ++n) {
      xlsx::Worksheet& sheet = book.add_worksheet("Sheet" + std::to_string(n + 1));
      for (std::size_t r = 0; r < tables[n].size(); ++r) {
        for (std::size_t c = 0; c < tables[n][r].size(); ++c) {
          sheet.write_string(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c),
                             tables[n][r][c]);
        }
      }
    }
  } else {
    xlsx::Worksheet& sheet = book.add_worksheet("Sheet1");
    std::uint32_t row = 0;
    for_each_line(markdown, [&](std::string_view piece) {
      // Indentation is kept and trailing space removed. Blank lines use up no row: "a", "", "  b"
      // fill rows 0 and 1.
      const std::string_view kept = base::trim_end(piece);
      if (base::trim_start(kept).empty()) return;
      sheet.write_string(row++, 0, kept);
    });
  }
  return book.to_bytes();
}

std::vector<MarkdownSlide> markdown_to_slides(std::string_view markdown) {
  SlideGatherer gatherer;
  parse_markdown(markdown, MarkdownExtensions::Tables | MarkdownExtensions::TaskLists,
                 [&](const MarkdownEvent& e) { gatherer.on(e); });
  return std::move(gatherer).finish();
}

// Returns a JSON array in which each slide's add command comes before its text boxes. Boxes
// address their slide as i + 1, so the numbers fit only a presentation that has no slides yet.
std::string build_slide_batch_commands(const std::vector<MarkdownSlide>& slides) {
  std::string out = "[";
  for (std::size_t i = 0; i < slides.size(); ++i) {
    if (i > 0) out += ',';
    out += R"({"command":"add","parent":"/","props":{"background":"FFFFFF","layout":"blank"},)"
           R"("type":"slide"})";
    const MarkdownSlide& slide = slides[i];
    // An empty title gets no box, nor does an empty body below, so a slide with neither stays
    // blank.
    if (!slide.title.empty()) {
      append_text_box(out, i + 1, {slide.title, "1cm", "3cm", "36", "1A1A2E", true});
    }
    std::string body;
    for (std::size_t l = 0; l < slide.lines.size(); ++l) {
      if (l > 0) body += '\n';
      body += slide.lines[l];
    }
    if (!body.empty()) append_text_box(out, i + 1, {body, "5cm", "13cm", "18", "37474F", false});
  }
  out += ']';
  return out;
}

std::string markdown_to_pptx(std::string_view markdown) {
  const std::optional<fs::path> tool = locate_ploverkit_executable();
  if (!tool) throw Error("未找到 Ploverkit binary(请设 PLOVERKIT_BIN 环境变量或装 install.ps1)");
  // The presentation lives in a folder of its own, removed with it on every path.
  const base::CallFolder folder = base::CallFolder::create(kMarkdownPptxFolderPrefix);
  const fs::path file = folder.path() / ("tm-pptx-" + nanoseconds_since_epoch() + ".pptx");
  OfficeToolOutput created;
  try {
    created = run_ploverkit(*tool, {"create", file.string()});
  } catch (const Error& e) {
    throw Error("spawn create: " + e.text());
  }
  std::error_code ec;
  // Exit code 0 alone is not enough: the batch below needs the file to exist.
  if (created.exit_code != 0 || !fs::exists(file, ec)) {
    throw Error("Ploverkit create exit=" + std::to_string(created.exit_code) +
                " stderr=" + first_line(created.stderr_text));
  }

  std::vector<MarkdownSlide> slides = markdown_to_slides(markdown);
  // Without headings, paragraphs or items that hold text, the raw lines that aren't blank go on
  // one untitled slide. Empty Markdown thus still gives a presentation with one blank slide.
  if (slides.empty()) {
    MarkdownSlide raw;
    for_each_line(markdown, [&](std::string_view piece) {
      const std::string_view kept = base::trim(piece);
      if (!kept.empty()) raw.lines.emplace_back(kept);
    });
    slides.push_back(std::move(raw));
  }
  try {
    run_ploverkit_batch_request(*tool, file, build_slide_batch_commands(slides), folder.path());
  } catch (const OfficeToolError& e) {
    throw Error("batch " + e.kind() + ": " + e.message());
  }
  try {
    // The bytes are read before `folder` is destroyed on return, which removes the file.
    return base::read_file(file);
  } catch (const Error& e) {
    throw Error("read tempfile " + file.string() + ": " + e.text());
  }
}

}  // namespace tallow::office
