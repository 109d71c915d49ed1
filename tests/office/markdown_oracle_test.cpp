// The Markdown adapter against references nobody here wrote: every example of the CommonMark
// specification (npm commonmark-spec, tests/markdown_oracle) goes through the adapter and the
// three converters with balanced events and no failure, and `pandoc -f gfm -t json` agrees on the
// block structure of documents that mix every kind of block.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "json/reader.h"
#include "json/value.h"
#include "office/markdown_convert.h"
#include "office/markdown_events.h"
#include "support/build_paths.h"

namespace tallow::office {
namespace {

// One set of extensions serves both the specification run and the comparison with pandoc, so
// tables, strikethrough and task lists are also switched on for the plain CommonMark examples.
constexpr auto kGfm =
    MarkdownExtensions::Tables | MarkdownExtensions::Strikethrough | MarkdownExtensions::TaskLists;

// The examples of spec.txt: the text between an example fence and its "." line, with the
// specification's "→" standing for a tab.
std::vector<std::string> spec_examples() {
  const std::string path = tallow::testing::source_dir().string() +
                           "/tests/markdown_oracle/node_modules/commonmark-spec/spec.txt";
  std::ifstream in(path);
  // This check does not stop the function. If the file is absent the loop reads nothing, an empty
  // list is returned, and the count assertion in the test ends the run.
  EXPECT_TRUE(in) << path << " (scripts/install-deps.sh installs it)";
  // The fence is compared with the whole line, so shorter backtick fences inside an example are
  // taken as example text.
  const std::string fence = std::string(32, '`') + " example";
  std::vector<std::string> examples;
  std::string line, current;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!inside && line == fence) {
      inside = true;
      current.clear();
    } else if (inside && line == ".") {
      // The arrow takes three bytes in UTF-8 and the tab one. After a replacement, `at + 1` is the
      // byte just behind the tab, so two adjacent arrows are both replaced.
      for (std::size_t at = current.find("→"); at != std::string::npos;
           at = current.find("→", at + 1)) {
        current.replace(at, std::string("→").size(), "\t");
      }
      examples.push_back(current);
      // Leaving the example at its first "." line makes the loop skip the expected HTML that
      // follows, up to the next opening fence.
      inside = false;
    } else if (inside) {
      // `getline` drops the line end, so it is put back; blank lines and the final newline matter
      // to a Markdown parser.
      current += line + "\n";
    }
  }
  return examples;
}

TEST(MarkdownOracle, EveryCommonMarkExampleConverts) {
  const std::vector<std::string> examples = spec_examples();
  // The exact count guards the extraction: a fence that stopped matching would otherwise leave the
  // loop below with little or nothing to check, and the test would still pass.
  ASSERT_EQ(examples.size(), 652u);
  for (std::size_t i = 0; i < examples.size(); ++i) {
    SCOPED_TRACE("example " + std::to_string(i + 1) + ":\n" + examples[i]);
    // A stack of the tags opened so far. Each End must match the newest Start, and nothing may be
    // left over once the document ends.
    std::vector<MarkdownTag> open;
    parse_markdown(examples[i], kGfm, [&](const MarkdownEvent& e) {
      if (e.kind == MarkdownEventKind::Start) open.push_back(e.tag);
      if (e.kind == MarkdownEventKind::End) {
        // A fatal assertion inside the lambda returns from this one callback only. It keeps
        // `back()` and `pop_back()` off an empty vector, while the parse itself goes on.
        ASSERT_FALSE(open.empty());
        EXPECT_EQ(open.back(), e.tag);
        open.pop_back();
      }
    });
    EXPECT_TRUE(open.empty());
    // The converted output is discarded; these three lines only require that no converter throws
    // on the example.
    EXPECT_NO_THROW(markdown_to_docx(examples[i]));
    EXPECT_NO_THROW(markdown_to_xlsx(examples[i]));
    EXPECT_NO_THROW(markdown_to_slides(examples[i]));
  }
}

// Block structure as nested names: p, h1..h6, code, html, hr, table, quote(…), ul(…), ol(…),
// item(…). Paragraphs of tight items are not blocks (pandoc's Plain, md4c reports none).
std::string ours(std::string_view markdown) {
  // The result is a flat string in which containers open on Start and close on End. For "- a\n-
  // b\n" it is "ul( item( ) item( ) ) ", since tight items report no paragraph.
  std::string out;
  int table_depth = 0;
  parse_markdown(markdown, kGfm, [&](const MarkdownEvent& e) {
    const bool start = e.kind == MarkdownEventKind::Start;
    // A rule is neither a Start nor an End event, so it has to be handled before the return on the
    // next line.
    if (e.kind == MarkdownEventKind::Rule && table_depth == 0) out += "hr ";
    if (!start && e.kind != MarkdownEventKind::End) return;
    if (e.tag == MarkdownTag::Table) {
      // While the depth is above zero everything inside the table is skipped, so a table of any
      // size adds just "table ", as it does on the pandoc side.
      table_depth += start ? 1 : -1;
      if (start) out += "table ";
      return;
    }
    if (table_depth > 0) return;
    switch (e.tag) {
      case MarkdownTag::Paragraph:
        if (start) out += "p ";
        break;
      case MarkdownTag::Heading:
        if (start) out += "h" + std::to_string(e.heading_level) + " ";
        break;
      case MarkdownTag::CodeBlock:
        if (start) out += "code ";
        break;
      case MarkdownTag::HtmlBlock:
        if (start) out += "html ";
        break;
      case MarkdownTag::BlockQuote:
        out += start ? "quote( " : ") ";
        break;
      case MarkdownTag::List:
        out += start ? (e.list == ListKind::Ordered ? "ol( " : "ul( ") : ") ";
        break;
      case MarkdownTag::ListItem:
        out += start ? "item( " : ") ";
        break;
      default:
        break;
    }
  });
  return out;
}

// Declared ahead because items contain blocks and blocks contain lists of items, so the two
// functions call each other.
void pandoc_blocks(const json::Value& blocks, std::string& out);

// Each item is itself an array of blocks, which is why it can be passed straight back to
// `pandoc_blocks`.
void pandoc_items(const json::Value& items, std::string& out) {
  for (const json::Value& item : items.as_array()) {
    out += "item( ";
    pandoc_blocks(item, out);
    out += ") ";
  }
}

void pandoc_blocks(const json::Value& blocks, std::string& out) {
  for (const json::Value& block : blocks.as_array()) {
    const std::string t = block.find("t")->as_string();
    // A HorizontalRule carries no content, so `c` is read only in the branches whose block type
    // has some.
    const json::Value* c = block.find("c");
    if (t == "Para") {
      out += "p ";
    } else if (t == "Header") {
      // A header's content is an array of level, attributes and inlines; element 0 is the level,
      // so a second-level heading gives "h2 ".
      out += "h" + std::to_string(c->as_array()[0].as_int()) + " ";
    } else if (t == "CodeBlock") {
      out += "code ";
    } else if (t == "RawBlock") {
      out += "html ";
    } else if (t == "HorizontalRule") {
      out += "hr ";
    } else if (t == "Table") {
      out += "table ";
    } else if (t == "BlockQuote") {
      out += "quote( ";
      pandoc_blocks(*c, out);
      out += ") ";
    } else if (t == "BulletList") {
      out += "ul( ";
      pandoc_items(*c, out);
      out += ") ";
    } else if (t == "OrderedList") {
      out += "ol( ";
      // An ordered list's content is a pair of list attributes and items, so the items are element
      // 1. A bullet list's content is the items array itself.
      pandoc_items(c->as_array()[1], out);
      out += ") ";
    }
    // Plain: the inline content of a tight item or a table cell, no block of its own.
  }
}

std::string theirs(const std::string& markdown) {
  base::ProcessOptions options;
  options.argv = {"pandoc", "-f", "gfm", "-t", "json"};
  options.inherit_env = true;
  options.stdin_data = markdown;
  options.timeout = std::chrono::minutes(2);
  const base::ProcessResult r = base::run_process(options);
  // A failing pandoc puts its own error output into the test message. The check is not fatal, so
  // the parse below still runs on whatever was written to stdout.
  EXPECT_EQ(r.exit_code, 0) << r.stderr_data;
  std::string out;
  const json::Value doc = json::parse(r.stdout_data);
  pandoc_blocks(*doc.find("blocks"), out);
  return out;
}

TEST(MarkdownOracle, PandocAgreesOnBlockStructure) {
  // Several entries turn on list boundaries. A changed marker starts a new list, so "* star\n+
  // plus\n- minus\n\n---\nnot a setext heading\n" gives three one-item lists, then "hr p ". In the
  // same way "3)" after "2." opens a second ordered list.
  const char* documents[] = {
      "# Title\n\nSetext\n======\n\nPara one\nstill one\n\n## Sub\n\n###### Six\n",
      "- a\n- b\n  - nested\n  - nested 2\n- c\n\n1. one\n2. two\n\n3) other delimiter\n",
      "- loose\n\n- items\n\n  with two paragraphs\n",
      "> quote\n> - list in quote\n> - more\n>\n> > nested quote\n\nafter\n",
      "```js\ncode\n```\n\n    indented code\n\n~~~\ntilde fence\n~~~\n",
      "| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\ntext after the table\n",
      "<div>\nhtml block\n</div>\n\n***\n\n- [x] task\n- [ ] open task\n",
      "1. item\n\n   ```\n   code in item\n   ```\n2. > quote in item\n",
      "* star\n+ plus\n- minus\n\n---\nnot a setext heading\n",
      "Text with **bold**, *em*, ~~del~~, `code`, [link](x) and ![img](y).  \nhard break\n",
  };
  // No expected strings are kept here. The two renderings must be equal to the last space, so a
  // block name changed in `ours` has to change in `pandoc_blocks` too.
  for (const char* doc : documents) EXPECT_EQ(ours(doc), theirs(doc)) << doc;
}

}  // namespace
}  // namespace tallow::office
