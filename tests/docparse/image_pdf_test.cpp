/*
 * Checks images, which are only marked for later text recognition, and PDFs, whose text comes from
 * an external extractor. The PDF tests take the two halves apart: pdf_document_from_text is given
 * ready text to cut into pages, and extract_pdf_text is run with shell scripts in place of the
 * real tool. parse_pdf joins both, and here it is used for a broken and a missing file.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.h"
#include "docparse/image.h"
#include "docparse/pdf.h"
#include "json/codec.h"

namespace tallow::docparse {
namespace {

TEST(Image, MarksForRecognitionByExtension) {
  base::TempDir dir = base::TempDir::create();
  struct Case {
    const char* name;
    const char* mime;
    const char* format;
  };
  // The type follows from the extension alone, in either case, since the content written below is
  // no image. An unlisted or missing extension is not an error but gives the generic type.
  const Case cases[] = {{"Scan.JPG", "image/jpeg", "jpeg"},
                        {"a.jpeg", "image/jpeg", "jpeg"},
                        {"p.PNG", "image/png", "png"},
                        {"t.tif", "image/tiff", "tiff"},
                        {"t.TIFF", "image/tiff", "tiff"},
                        {"x.bmp", "application/octet-stream", "unknown"},
                        {"noext", "application/octet-stream", "unknown"}};
  for (const Case& c : cases) {
    base::write_file_atomic(dir.path() / c.name, "12345");
    const ParsedDocument doc = parse_image(dir.path() / c.name);
    EXPECT_EQ(doc.mime, c.mime) << c.name;
    EXPECT_EQ(doc.metadata.at("image_format"), c.format) << c.name;
  }
  base::write_file_atomic(dir.path() / "empty.png", "");
  EXPECT_EQ(json::to_text(parse_image(dir.path() / "Scan.JPG")),
            R"({"mime":"image/jpeg","kind":"image","title":"Scan","plain_text":"","sections":[],)"
            R"("metadata":{"byte_size":"5","image_format":"jpeg","requires_ocr":"true"}})");
  // An empty file is still accepted, while a missing one throws.
  EXPECT_EQ(parse_image(dir.path() / "empty.png").metadata.at("byte_size"), "0");
  EXPECT_THROW(parse_image(dir.path() / "missing.png"), DocParseError);
}

TEST(Pdf, CutsPagesAtFormFeeds) {
  struct Case {
    const char* text;
    const char* pages;  // titles of the sections
    const char* count;
  };
  // The page count is the number of form feeds plus one, so "a\f" has 2 pages and the empty text
  // 1. Blank pages get no section but keep their number: in "a\f\fb" the sections are pages 1 and
  // 3.
  const Case cases[] = {
      {"", "", "1"},
      {"one page  only", "第 1 页;", "1"},
      {"a\f\fb", "第 1 页;第 3 页;", "3"},
      {"a\f", "第 1 页;", "2"},
      {"\f \n \f", "", "3"},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = pdf_document_from_text(c.text, 42, "stem");
    std::string pages;
    for (const auto& s : doc.sections) pages += *s.title + ";";
    EXPECT_EQ(pages, c.pages) << c.text;
    EXPECT_EQ(doc.metadata.at("page_count"), c.count);
    EXPECT_EQ(doc.metadata.at("truncated_page_range"), std::string("1-") + c.count + "/" + c.count);
    // The key is present only when no page has text; otherwise it is absent, not "false".
    EXPECT_EQ(doc.metadata.count("is_likely_scanned_or_empty"), doc.plain_text.empty() ? 1u : 0u);
  }
  // The size of 7 is passed through as given, not measured from the text.
  EXPECT_EQ(json::to_text(pdf_document_from_text("  Hello\n\nworld \f", 7, "Report")),
            R"({"mime":"application/pdf","kind":"pdf","title":"Report",)"
            R"("plain_text":"Hello world","sections":[{"level":0,"title":"第 1 页",)"
            R"("text":"Hello world"}],"metadata":{"page_count":"2","raw_byte_size":"7",)"
            R"("truncated_page_range":"1-2/2"}})");
}

TEST(Pdf, ExtractorFailuresArePdfErrors) {
  base::TempDir dir = base::TempDir::create();
  base::write_file_atomic(dir.path() / "garbage.pdf", "this is not a PDF at all");
  try {
    parse_pdf(dir.path() / "garbage.pdf");
    ADD_FAILURE() << "no error";
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::Pdf);
    // The part after the prefix is the extractor's own message, so this needs pdftotext installed
    // and depends on its wording.
    EXPECT_STREQ(e.what(), "PDF 解析失败: Syntax Error: Couldn't read xref table");
  }
  try {
    parse_pdf(dir.path() / "absent.pdf");
    ADD_FAILURE() << "no error";
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::Io);
  }
}

// Whatever the extractor does (crash, hang, flood, fail), the caller gets a Pdf error and goes on.
TEST(Pdf, ExtractorMisbehaviourIsContained) {
  // Runs the script as the extractor, with a time limit and an output cap that defaults to 1 <<
  // 20, the 1048576 bytes named in the message below.
  auto error_with = [](std::string script,
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::size_t cap = 1 << 20) -> std::string {
    try {
      extract_pdf_text("%PDF-1.4", PdfTextTool{{"/bin/sh", "-c", std::move(script)}, limit, cap});
    } catch (const DocParseError& e) {
      EXPECT_EQ(e.kind(), DocParseErrorKind::Pdf);
      return e.what();
    }
    return "(no error)";
  };
  // The shell kills itself, so the tool ends by a signal instead of an exit status. What it wrote
  // to stderr is added to the message; the next case has no such output and gets a fixed text.
  EXPECT_EQ(error_with("echo 'Unsupported CMap: Adobe-Foo' >&2; kill -SEGV $$"),
            "PDF 解析失败: PDF 文本提取器内部失败(通常是因为不支持的字体编码或 CMap): "
            "Unsupported CMap: Adobe-Foo");
  EXPECT_EQ(error_with("kill -ABRT $$"),
            "PDF 解析失败: PDF 文本提取器内部失败(通常是因为不支持的字体编码或 CMap): "
            "未知 panic(可能是 PDF 字体 CMap 不支持)");
  EXPECT_EQ(error_with("sleep 30", std::chrono::milliseconds(200)),
            "PDF 解析失败: 文本提取超过 200 毫秒，已停止");
  // A flood is read and dropped past the cap until the time limit stops it.
  EXPECT_EQ(error_with("yes", std::chrono::milliseconds(500)),
            "PDF 解析失败: 提取的文本超过 1048576 字节，已停止");
  // The warning is passed over and the error line reported. With nothing on stderr, as in the next
  // case, the exit status is named instead.
  EXPECT_EQ(error_with("echo 'Syntax Warning: x' >&2; echo 'Syntax Error: bad' >&2; exit 1"),
            "PDF 解析失败: Syntax Error: bad");
  EXPECT_EQ(error_with("exit 3"), "PDF 解析失败: pdftotext exited with status 3");
  // The wording is that of dash as /bin/sh; another shell phrases it differently.
  EXPECT_EQ(error_with("exec /nonexistent/pdftotext"),
            "PDF 解析失败: /bin/sh: 1: exec: /nonexistent/pdftotext: not found");
  // One trailing form feed is dropped. pdftotext ends each page with one, so the two pages here
  // leave a single feed, which counts as 2 pages and not 3.
  EXPECT_EQ(extract_pdf_text("", PdfTextTool{{"/bin/sh", "-c", "printf 'a\\fb\\f'"}}), "a\fb");
}

}  // namespace
}  // namespace tallow::docparse
