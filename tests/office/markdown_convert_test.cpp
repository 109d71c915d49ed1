// Markdown to Word paragraphs, workbook cells and slides, from the edge lists of the conversions;
// the event stream of the parser adapter; the slide batch request byte for byte.
#include "office/markdown_convert.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "office/docx_writer.h"
#include "office/markdown_events.h"
#include "zip/zip_reader.h"

namespace tallow::office {
namespace {

// One body paragraph as written: style id, line spacing and run text ("-" for none).
struct Para {
  // The style id, or a dash when the paragraph names none.
  std::string style;
  // Kept as the digits in the XML, so that a dash can stand for a paragraph without spacing.
  std::string spacing;
  // Stays a question mark when the runs do not have the expected shape.
  std::string text;
  bool operator==(const Para&) const = default;
};

// Lets a failed comparison print the paragraphs in readable form instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Para& p) {
  return os << "{" << p.style << ", " << p.spacing << ", \"" << p.text << "\"}";
}

// Undoes one level of XML escaping. The ampersand comes last: were it first, an escaped ampersand
// followed by lt; would turn into a less-than sign that the text never held. The search goes on
// behind each replacement, so a new ampersand is not decoded again.
std::string unescape(std::string s) {
  const std::pair<const char*, const char*> refs[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
  for (const auto& [from, to] : refs) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::strlen(from), to);
    }
  }
  return s;
}

// Reads the paragraphs back with patterns instead of an XML parser, so it depends on the exact
// form our writer gives them: w:p without attributes and no line break inside a paragraph.
std::vector<Para> paragraphs(const std::string& docx) {
  const zip::ZipArchive zip = zip::ZipArchive::from_bytes(docx);
  const std::string xml = zip.read_text(*zip.find("word/document.xml"));
  static const std::regex para(R"re(<w:p>(.*?)</w:p>)re");
  static const std::regex style(R"re(<w:pStyle w:val="([^"]*)"/>)re");
  static const std::regex spacing(R"re(<w:spacing w:line="(\d+)"/>)re");
  // Expects a single run with the East Asian font set and spaces preserved. With a second run of
  // the same form the greedy group would take in the markup between the two, and the comparison
  // would fail.
  static const std::regex run(R"re(^<w:r><w:rPr><w:rFonts w:eastAsia="SimSun"/></w:rPr><w:t xml:space="preserve">(.*)</w:t></w:r>$)re");
  std::vector<Para> out;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), para); it != std::sregex_iterator();
       ++it) {
    std::string body = (*it)[1];
    // The question mark differs from every expected text, so a paragraph with no run or an
    // unexpected one cannot pass for an empty one. The empty heading below therefore must have a
    // run with empty text.
    Para p{"-", "-", "?"};
    std::smatch m;
    if (std::regex_search(body, m, style)) p.style = m[1];
    if (std::regex_search(body, m, spacing)) p.spacing = m[1];
    const std::size_t r = body.find("<w:r>");
    // Cuts off the paragraph properties so that the anchored pattern starts at the first run. The
    // result needs a name because the match keeps iterators into it.
    const std::string runs = r == std::string::npos ? "" : body.substr(r);
    if (std::regex_match(runs, m, run)) p.text = unescape(m[1]);
    out.push_back(p);
  }
  return out;
}

TEST(MarkdownToDocx, EdgeCases) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<Para> want;
  };
  // The spacing tells the kinds apart: 360 for headings and plain paragraphs, 320 for items of
  // tight lists, none for table rows. Every item of an ordered list is written with 1., whatever
  // its number. A code block loses its line breaks and runs into the next paragraph, so x = 1, y
  // and after give x = 1yafter; a list item that follows discards it.
  const Case cases[] = {
      {"heading then paragraph", "# Title\n\nBody text\n",
       {{"Heading1", "360", "Title"}, {"-", "360", "Body text"}}},
      {"empty heading", "##\n", {{"Heading2", "360", ""}}},
      {"levels five and six", "##### five\n###### six\n",
       {{"Heading5", "360", "five"}, {"Heading6", "360", "six"}}},
      {"tight lists", "- a\n- b\n\n1. x\n2. y\n3. z\n",
       {{"-", "320", "• a"},
        {"-", "320", "• b"},
        {"-", "320", "1. x"},
        {"-", "320", "1. y"},
        {"-", "320", "1. z"}}},
      {"loose list items are plain paragraphs", "- a\n\n- b\n",
       {{"-", "360", "a"}, {"-", "360", "b"}}},
      {"text before a nested list is dropped", "- outer\n  - inner\n",
       {{"-", "320", "• inner"}}},
      {"inline markup reduced to text",
       "**strong** *em* ~~del~~ [link](http://x) ![alt](i.png) `code`\n",
       {{"-", "360", "strong em del link alt code"}}},
      {"line breaks become spaces", "one\ntwo  \nthree\n", {{"-", "360", "one two three"}}},
      {"block quote paragraphs", "> quoted\n>\n> again\n",
       {{"-", "360", "quoted"}, {"-", "360", "again"}}},
      {"table rows", "| a | b |\n|---|---|\n| 1 | 2 |\n",
       {{"-", "-", "a | b"}, {"-", "-", "1 | 2"}}},
      {"table with an empty cell", "| a | | c |\n|---|---|---|\n", {{"-", "-", "a |  | c"}}},
      {"code block joins the next paragraph", "```\nx = 1\ny\n```\nafter\n",
       {{"-", "360", "x = 1yafter"}}},
      {"code block before a heading", "```\ncode\n```\n# H\n",
       {{"-", "360", "code"}, {"Heading1", "360", "H"}}},
      {"code block at the end", "```\ncode\n```\n", {{"-", "360", "code"}}},
      {"code block dropped by a list item", "```\ncode\n```\n- item\n", {{"-", "320", "• item"}}},
      {"task list marker dropped", "- [x] done\n- [ ] open\n",
       {{"-", "320", "• done"}, {"-", "320", "• open"}}},
      {"only a rule", "---\n", {}},
      {"entities decoded, unknown kept", "&amp; &copy; &#x4E2D; &#0; &nosuch;\n",
       {{"-", "360", "& © 中 \xEF\xBF\xBD &nosuch;"}}},
      {"html dropped", "<div>\nblock\n</div>\n\ntext <b>bold</b>\n", {{"-", "360", "text bold"}}},
      {"markup escaped", "a < b & \"c\"\n", {{"-", "360", "a < b & \"c\""}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paragraphs(markdown_to_docx(c.markdown)), c.want) << c.name;
  }
}

TEST(MarkdownToDocx, ControlCharactersNeverBreakTheXml) {
  // The length is given because the text holds a zero byte: a, 1, b, 0 and c make 5. The literal
  // is split since b is a hex digit and would otherwise be read as part of the escape before it.
  const std::vector<Para> got = paragraphs(markdown_to_docx(std::string("a\x01" "b\0c", 5)));
  // Must hold before the first element is read below.
  ASSERT_EQ(got.size(), 1u);
  // Both control characters come out as U+FFFD, three bytes in UTF-8, and the letters around them
  // are kept.
  EXPECT_EQ(got[0].text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
}

// Each sheet's cells as rows of (reference, shared text) read from the package.
std::vector<std::vector<std::string>> sheet_cells(const std::string& xlsx, int sheet) {
  // The sheet number counts from one, as in the names of the parts.
  const zip::ZipArchive zip = zip::ZipArchive::from_bytes(xlsx);
  std::vector<std::string> shared;
  // The part with the shared texts may be absent, and the list then stays empty.
  if (const zip::ZipEntry* s = zip.find("xl/sharedStrings.xml")) {
    const std::string xml = zip.read_text(*s);
    // The order of the matches matters: a cell refers to its text by position in this list.
    static const std::regex si(R"re(<si><t(?: xml:space="preserve")?>(.*?)</t></si>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), si);
         it != std::sregex_iterator(); ++it) {
      shared.push_back(unescape((*it)[1]));
    }
  }
  const std::string xml =
      zip.read_text(*zip.find("xl/worksheets/sheet" + std::to_string(sheet) + ".xml"));
  static const std::regex row(R"re(<row [^>]*>(.*?)</row>)re");
  // Matches only cells that hold a shared text. A cell written as a number would be missing from
  // its row and show up as a difference.
  static const std::regex cell(R"re(<c r="([A-Z]+\d+)"[^>]*t="s"[^>]*><v>(\d+)</v></c>)re");
  std::vector<std::vector<std::string>> out;
  for (auto r = std::sregex_iterator(xml.begin(), xml.end(), row); r != std::sregex_iterator();
       ++r) {
    const std::string cells = (*r)[1];
    std::vector<std::string> line;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell);
         c != std::sregex_iterator(); ++c) {
      // A position past the end of the list throws here, so a broken reference fails the test
      // instead of reading stray memory.
      line.push_back(std::string((*c)[1]) + "=" + shared.at(std::stoul((*c)[2])));
    }
    out.push_back(line);
  }
  return out;
}

// Gives the names in the order of the workbook part, with any XML escapes left as they are.
std::vector<std::string> sheet_names(const std::string& xlsx) {
  const zip::ZipArchive zip = zip::ZipArchive::from_bytes(xlsx);
  const std::string xml = zip.read_text(*zip.find("xl/workbook.xml"));
  static const std::regex sheet(R"re(<sheet name="([^"]*)")re");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), sheet);
       it != std::sregex_iterator(); ++it) {
    names.push_back((*it)[1]);
  }
  return names;
}

TEST(MarkdownToXlsx, TablesBecomeSheetsAndOtherwiseLines) {
  const std::string two = markdown_to_xlsx(
      "| h1 | h2 |\n|----|----|\n| a  |    |\n\nprose between\n\n| x |\n|---|\n| `y` **z** |\n");
  EXPECT_EQ(sheet_names(two), (std::vector<std::string>{"Sheet1", "Sheet2"}));
  // The empty cell in the second row is still written, as a reference to an empty text. The prose
  // between the tables reaches neither sheet.
  EXPECT_EQ(sheet_cells(two, 1),
            (std::vector<std::vector<std::string>>{{"A1=h1", "B1=h2"}, {"A2=a", "B2="}}));
  EXPECT_EQ(sheet_cells(two, 2), (std::vector<std::vector<std::string>>{{"A1=x"}, {"A2=y z"}}));

  // Without a table each line that is not blank becomes a row, with its Markdown marks left in.
  // Blank lines take up no row, so the item lands in A2. The carriage return and trailing spaces
  // go, while leading spaces and tabs stay.
  const std::string lines = markdown_to_xlsx("# Heading\r\n\n   \n  - item  \n\ttext\n");
  EXPECT_EQ(sheet_names(lines), (std::vector<std::string>{"Sheet1"}));
  EXPECT_EQ(sheet_cells(lines, 1), (std::vector<std::vector<std::string>>{
                                       {"A1=# Heading"}, {"A2=  - item"}, {"A3=\ttext"}}));
}

TEST(MarkdownToSlides, GathersTitlesAndLines) {
  struct Case {
    const char* name;
    std::string markdown;
    std::vector<MarkdownSlide> want;
  };
  // Headings of levels one and two open a slide; deeper ones are ordinary lines. Text ahead of any
  // heading opens a slide with an empty title. Tables and code blocks add nothing, so a text with
  // only a table gives no slides. Unlike in the Word conversion, the outer item of a nested list
  // is kept.
  const Case cases[] = {
      {"heading, paragraph and list", "# Plan\n\nIntro text\n\n- one\n- two\n",
       {{"Plan", {"Intro text", "• one", "• two"}}}},
      {"no heading", "first\n\nsecond\n", {{"", {"first", "second"}}}},
      {"two titles only", "# A\n## B\n", {{"A", {}}, {"B", {}}}},
      {"only a table", "| a |\n|---|\n| 1 |\n", {}},
      {"level three is a line", "# T\n### sub\n", {{"T", {"sub"}}}},
      {"code block dropped", "# T\n```\ncode\n```\n", {{"T", {}}}},
      {"empty heading opens a slide", "#\ntext\n", {{"", {"text"}}}},
      {"nested list item", "- a\n  - b\n", {{"", {"• a", "• b"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(markdown_to_slides(c.markdown), c.want) << c.name;
}

TEST(MarkdownToSlides, BatchRequestIsCompactWithSortedKeys) {
  // The first slide gives three commands: the slide, its title and one shape with all lines joined
  // by line breaks. The second has neither title nor lines, so it gives only the slide. Slide
  // paths count from one. The backslashes in the raw strings are JSON's own escapes.
  EXPECT_EQ(
      build_slide_batch_commands({{"T\"1", {"a", "• b"}}, {"", {}}}),
      R"([{"command":"add","parent":"/","props":{"background":"FFFFFF","layout":"blank"},"type":"slide"},)"
      R"({"command":"add","parent":"/slide[1]","props":{"bold":"true","color":"1A1A2E","fill":"none","height":"3cm","line":"none","preset":"rect","size":"36","text":"T\"1","width":"31cm","x":"1cm","y":"1cm"},"type":"shape"},)"
      R"({"command":"add","parent":"/slide[1]","props":{"color":"37474F","fill":"none","height":"13cm","line":"none","preset":"rect","size":"18","text":"a\n• b","width":"31cm","x":"1cm","y":"5cm"},"type":"shape"},)"
      R"({"command":"add","parent":"/","props":{"background":"FFFFFF","layout":"blank"},"type":"slide"}])");
  EXPECT_EQ(build_slide_batch_commands({}), "[]");
}

// Writes the events as one line, each followed by a space: angle brackets for start and end,
// quotes for text, single signs for the rest.
std::string event_trace(std::string_view markdown) {
  std::string out;
  parse_markdown(markdown, MarkdownExtensions::Tables | MarkdownExtensions::TaskLists,
                 [&](const MarkdownEvent& e) {
                   // Indexed by the numeric value of the tag, so the names must stay in the order
                   // of the enum; a tag inserted there without a name here would shift all that
                   // follow.
                   static const char* tags[] = {"p", "h", "quote", "code", "html", "list", "item",
                                                "table", "head", "row", "cell", "em", "strong",
                                                "del", "a", "img"};
                   switch (e.kind) {
                     case MarkdownEventKind::Start: out += std::string("<") + tags[static_cast<int>(e.tag)]; break;
                     case MarkdownEventKind::End: out += std::string("</") + tags[static_cast<int>(e.tag)]; break;
                     case MarkdownEventKind::Text: out += "'" + std::string(e.text) + "'"; break;
                     case MarkdownEventKind::InlineCode: out += "`" + std::string(e.text) + "`"; break;
                     case MarkdownEventKind::Html: out += "H"; break;
                     case MarkdownEventKind::InlineHtml: out += "h"; break;
                     case MarkdownEventKind::SoftBreak: out += "~"; break;
                     case MarkdownEventKind::HardBreak: out += "|"; break;
                     case MarkdownEventKind::Rule: out += "-"; break;
                     case MarkdownEventKind::TaskListMarker:
                       out += e.task == TaskState::Done ? "[x]" : "[ ]";
                       break;
                   }
                   out += ' ';
                 });
  return out;
}

TEST(MarkdownEvents, AdapterShapesTheStream) {
  // Header cells sit in the head with no row; body rows have rows.
  EXPECT_EQ(event_trace("| a |\n|---|\n| 1 |\n"),
            "<table <head <cell 'a' </cell </head <row <cell '1' </cell </row </table ");
  // The marker arrives inside the item and ahead of its text. A tight item has no paragraph around
  // its content.
  EXPECT_EQ(event_trace("- [x] t\n"), "<list <item [x] 't' </item </list ");
  // The space between the code and the inline HTML is a text event of its own.
  EXPECT_EQ(event_trace("`c` <i>\n"), "<p `c` ' ' h </p ");
  // A code line and its line break come as two separate text events, which is why the conversions
  // can drop the break alone.
  EXPECT_EQ(event_trace("    x\n"), "<code 'x' '\n' </code ");
  // Strike-through is off here: the tildes stay text.
  EXPECT_EQ(event_trace("~~s~~\n"), "<p '~~s~~' </p ");
}

TEST(MarkdownEvents, ACallbackThrowEndsTheParseAndPropagates) {
  int seen = 0;
  EXPECT_THROW(parse_markdown("a\n\nb\n\nc\n", MarkdownExtensions::None,
                              [&](const MarkdownEvent&) {
                                // The first event is the start of a paragraph and the second is
                                // its text, where the callback throws. The count stays at 2, so no
                                // further event is delivered after the exception.
                                if (++seen == 2) throw std::runtime_error("stop");
                              }),
               std::runtime_error);
  EXPECT_EQ(seen, 2);
}

}  // namespace
}  // namespace tallow::office
