// The converters on documents written by tools nobody here wrote: LibreOffice's conversions of a
// chapter of Debian's reference manual, the docx and pptxgenjs npm packages, files shipped in
// Debian packages, and broken files cut or renamed from them (tests/fixtures/generate/docs).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "docparse/dispatch.h"
#include "docparse/text.h"
#include "json/codec.h"
#include "support/build_paths.h"

namespace tallow::docparse {
namespace {

// Titles keep the page's no-break spaces; only texts are collapsed.
constexpr const char* kChapterTitle = "Chapter\u00a08.\u00a0I18N and L10N";

std::filesystem::path fixture(const std::string& name) {
  return tallow::testing::fixtures_dir() / "docparse" / "docs" / name;
}

std::vector<std::string> titles(const ParsedDocument& doc, std::uint8_t level) {
  std::vector<std::string> out;
  for (const auto& s : doc.sections) {
    if (s.level == level) out.push_back(s.title.value_or("-"));
  }
  return out;
}

std::string error_of(const std::filesystem::path& path) {
  try {
    parse_document_file(path);
  } catch (const DocParseError& e) {
    return e.what();
  }
  return "(no error)";
}

// One chapter of Debian's reference manual in three forms: the page itself, and LibreOffice's
// DOCX and PDF of it. Each keeps the chapter's text and its structure in its own way.
TEST(RealDocuments, DebianReferenceChapterInThreeForms) {
  const std::string sentence = "export NCURSES_NO_UTF8_ACS=0";

  const ParsedDocument html = parse_document_file(fixture("debian-reference-ch08.html"));
  EXPECT_EQ(html.title, kChapterTitle);
  EXPECT_EQ(html.metadata.at("heading_count"), "14");
  EXPECT_EQ(html.metadata.at("link_count"), "200");
  EXPECT_EQ(html.metadata.at("image_count"), "14");
  EXPECT_NE(html.plain_text.find("[Unicode Standard Annex #11](http://unicode.org/reports/tr11/)"),
            std::string::npos);
  EXPECT_NE(html.plain_text.find(sentence), std::string::npos);

  const ParsedDocument docx = parse_document_file(fixture("debian-reference-ch08.docx"));
  EXPECT_EQ(docx.title, kChapterTitle);
  EXPECT_EQ(docx.metadata.at("docx_title"), kChapterTitle);
  const std::vector<std::string> docx_h2 = titles(docx, 2);
  EXPECT_NE(std::find(docx_h2.begin(), docx_h2.end(),
                      "8.4.\u00a0East Asian Ambiguous Character Width Characters"),
            docx_h2.end());
  EXPECT_NE(docx.plain_text.find(sentence), std::string::npos);

  const ParsedDocument pdf = parse_document_file(fixture("debian-reference-ch08.pdf"));
  EXPECT_EQ(pdf.title, "debian-reference-ch08");
  EXPECT_EQ(pdf.metadata.at("page_count"), "7");
  EXPECT_EQ(pdf.metadata.at("truncated_page_range"), "1-7/7");
  ASSERT_EQ(pdf.sections.size(), 7u);
  EXPECT_EQ(pdf.sections[6].title, "第 7 页");
  EXPECT_NE(pdf.sections[6].text.find(sentence), std::string::npos);
  EXPECT_EQ(pdf.metadata.count("is_likely_scanned_or_empty"), 0u);
}

std::vector<std::string> words(std::string_view collapsed) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < collapsed.size();) {
    const std::size_t end = std::min(collapsed.find(' ', at), collapsed.size());
    if (end > at) out.emplace_back(collapsed.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The words of LibreOffice's text export (one paragraph a line), without the labels it writes
// before list items (a bullet, or a number and a dot, after the line's indent), which are no
// text of the document's runs.
std::vector<std::string> libreoffice_words(const std::filesystem::path& path) {
  std::string text = read_whole_file(path);
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  static const std::regex label(R"((•|◦|▪|[0-9]+\.))");
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> line_words = words(collapse_whitespace(line));
    const bool indented = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    auto first = line_words.begin();
    if (indented && first != line_words.end() && std::regex_match(*first, label)) ++first;
    out.insert(out.end(), first, line_words.end());
  }
  return out;
}

// Where two word lists first part, with a little context; empty when they agree.
std::string first_difference(const std::vector<std::string>& ours,
                             const std::vector<std::string>& theirs) {
  std::size_t i = 0;
  while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
  if (i == ours.size() && i == theirs.size()) return "";
  auto around = [i](const std::vector<std::string>& w) {
    std::string s;
    for (std::size_t k = i > 5 ? i - 5 : 0; k < std::min(w.size(), i + 6); ++k) s += w[k] + " ";
    return s;
  };
  return "word " + std::to_string(i) + ": ours \"" + around(ours) + "\" vs LibreOffice \"" +
         around(theirs) + "\"";
}

// Debian's reference chapters carry hundreds of links; the converter's text holds every word
// LibreOffice's own text export of the same DOCX holds, in the same order.
TEST(RealDocuments, DocxTextMatchesLibreOfficesTextExport) {
  for (const std::string name : {"debian-reference-ch08.docx", "debian-reference-ch09.docx"}) {
    const std::vector<std::string> ours = words(parse_document_file(fixture(name)).plain_text);
    const std::vector<std::string> theirs = libreoffice_words(fixture(name + ".txt"));
    EXPECT_GT(theirs.size(), 2000u) << name;
    EXPECT_EQ(first_difference(ours, theirs), "") << name;
  }
}

TEST(RealDocuments, DocxWrittenByTheDocxPackage) {
  EXPECT_EQ(json::to_text(parse_document_file(fixture("npm-docx.docx"))),
            R"({"mime":"application/vnd.openxmlformats-officedocument.wordprocessingml.document",)"
            R"("kind":"docx","title":"Quarterly Report","plain_text":"Text before the first )"
            R"(heading. Introduction Revenue grew by 12% tabbed after break Region Sales North )"
            R"(1200 a hyperlink Details 中文段落：季度收入。 Outlook","sections":[{"level":0,)"
            R"("title":null,)"
            R"("text":"Text before the first heading."},{"level":1,"title":"Introduction",)"
            R"("text":"Revenue grew by 12% tabbed after break Region Sales North 1200 a )"
            R"(hyperlink"},)"
            R"({"level":2,"title":"Details","text":"中文段落：季度收入。"},{"level":1,)"
            R"("title":"Outlook","text":""}],"metadata":{"author":"Fixture Writer",)"
            R"("created":"2026-12-16T01:03:58.396Z","docx_title":"Quarterly Report",)"
            R"("modified":"2026-12-16T01:03:58.396Z","paragraph_count":"11"}})");
}

// The same deck as pptxgenjs wrote it and as LibreOffice Impress wrote it again.
TEST(RealDocuments, PresentationsFromPptxgenjsAndImpress) {
  for (const char* name : {"npm-pptxgenjs.pptx", "libreoffice-impress.pptx"}) {
    const ParsedDocument doc = parse_document_file(fixture(name));
    EXPECT_EQ(doc.title, "Launch Plan") << name;
    ASSERT_EQ(doc.sections.size(), 3u) << name;
    EXPECT_EQ(doc.sections[0].title, "第 1 张幻灯片");
    EXPECT_TRUE(doc.sections[0].text.starts_with(
        "Launch Plan First point Second point [备注] Speaker notes for the first slide"))
        << doc.sections[0].text;
    EXPECT_TRUE(doc.sections[1].text.starts_with("季度目标 Table cell Other")) << name;
    EXPECT_EQ(doc.metadata.at("slide_count"), "3");
    EXPECT_EQ(doc.metadata.at("has_notes"), "true");
    EXPECT_EQ(doc.metadata.at("creator"), "Fixture Writer");
  }
}

TEST(RealDocuments, FilesShippedInDebianPackages) {
  const ParsedDocument md = parse_document_file(fixture("zstd-README.md"));
  EXPECT_EQ(md.metadata.at("heading_count"), "14");
  EXPECT_EQ(md.metadata.at("code_block_count"), "1");
  const std::vector<std::string> h2 = titles(md, 2);
  ASSERT_GE(h2.size(), 2u);
  EXPECT_EQ(h2[h2.size() - 2], "License");
  EXPECT_EQ(h2.back(), "Contributing");
  EXPECT_TRUE(md.title->starts_with("Zstandard , or zstd as short version")) << *md.title;

  const ParsedDocument png = parse_document_file(fixture("debian-logo.png"));
  EXPECT_EQ(png.metadata.at("byte_size"), "1678");
  EXPECT_EQ(png.mime, "image/png");
}

TEST(RealDocuments, BrokenInputsGetTheirErrors) {
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"encrypted.pdf", "PDF 解析失败: Command Line Error: Incorrect password"},
      {"truncated.pdf", "PDF 解析失败: Syntax Error: Couldn't read xref table"},
      {"truncated.docx", "DOCX 解析失败: zip: not a zip archive (no end of central directory)"},
      {"pdf-named.pptx",
       "PPTX 解析失败: 打开 zip 容器失败: not a zip archive (no end of central directory)"},
      {"gb18030.md", "文件读取失败: stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(fixture(c.name)), c.error) << c.name;
}

// A file past the whole-file limit is refused before it is read; the image converter never reads.
TEST(RealDocuments, HugeFilesAreRefusedUnread) {
  base::TempDir dir = base::TempDir::create();
  for (const char* name :
       {"huge.md", "huge.html", "huge.docx", "huge.pdf", "huge.pptx", "huge.png"}) {
    const std::filesystem::path path = dir.path() / name;
    base::UniqueFd fd(::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), (off_t{1} << 30) + 1), 0);  // sparse: no disk used
  }
  for (const char* name : {"huge.md", "huge.html", "huge.docx", "huge.pdf"}) {
    EXPECT_TRUE(error_of(dir.path() / name).starts_with("文件读取失败: file too large"))
        << name << ": " << error_of(dir.path() / name);
  }
  EXPECT_TRUE(error_of(dir.path() / "huge.pptx").starts_with("PPTX 解析失败: 打开 zip 容器失败: "));
  EXPECT_EQ(parse_document_file(dir.path() / "huge.png").metadata.at("byte_size"), "1073741825");
}

}  // namespace
}  // namespace tallow::docparse
