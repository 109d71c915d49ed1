/*
 * Pins the text forms that callers of the document parser see: the JSON of a ParsedDocument, the
 * messages of DocParseError, and the debug form of an optional string used inside them. The
 * dispatch tests then pass file names that mostly lead to no file and read the resulting error,
 * since its kind and payload show whether the name was refused or which converter took it. No
 * document is converted successfully here.
 */
#include "docparse/document.h"

#include <gtest/gtest.h>

#include "docparse/dispatch.h"

namespace tallow::docparse {
namespace {

// Metadata keys come out in byte order whatever the insertion order: B (0x42), a (0x61), z (0x7A),
// then é, whose first byte is 0xC3. An absent title is written as null rather than left out, and é
// is written as itself, not as an escape.
TEST(ParsedDocument, JsonHoldsSixKeysInOrderWithSortedMetadata) {
  ParsedDocument doc;
  doc.mime = "text/plain";
  doc.kind = DocumentKind::Txt;
  doc.plain_text = "a b";
  doc.metadata["z"] = "1";
  doc.metadata["a"] = "2";
  doc.metadata["B"] = "3";
  doc.metadata["\xC3\xA9"] = "4";  // above every ASCII key
  doc.sections.push_back({0, std::nullopt, "a b"});
  doc.sections.push_back({2, "T", ""});
  EXPECT_EQ(
      json::to_text(doc),
      R"({"mime":"text/plain","kind":"txt","title":null,"plain_text":"a b",)"
      R"("sections":[{"level":0,"title":null,"text":"a b"},{"level":2,"title":"T","text":""}],)"
      R"("metadata":{"B":"3","a":"2","z":"1","é":"4"}})");
  EXPECT_EQ(
      json::to_text(ParsedDocument{}),
      R"({"mime":"","kind":"unknown","title":null,"plain_text":"","sections":[],"metadata":{}})");
}

TEST(ParsedDocument, KindsAreWrittenLowerCase) {
  const std::pair<DocumentKind, const char*> kinds[] = {
      {DocumentKind::Markdown, "\"markdown\""}, {DocumentKind::Docx, "\"docx\""},
      {DocumentKind::Xlsx, "\"xlsx\""},         {DocumentKind::Pdf, "\"pdf\""},
      {DocumentKind::Csv, "\"csv\""},           {DocumentKind::Txt, "\"txt\""},
      {DocumentKind::Html, "\"html\""},         {DocumentKind::Pptx, "\"pptx\""},
      {DocumentKind::Image, "\"image\""},       {DocumentKind::Unknown, "\"unknown\""}};
  for (const auto& [kind, text] : kinds) EXPECT_EQ(json::to_text(kind), text);
}

// io takes an errno value, here 2, and its message carries both the system's text and the number.
// The other kinds put a fixed prefix before the payload they are given.
TEST(DocParseError, DisplayTextsArePrefixAndPayload) {
  const std::pair<DocParseError, const char*> cases[] = {
      {DocParseError::io(2), "文件读取失败: No such file or directory (os error 2)"},
      {DocParseError(DocParseErrorKind::Markdown, "m"), "Markdown 解析失败: m"},
      {DocParseError(DocParseErrorKind::Docx, "d"), "DOCX 解析失败: d"},
      {DocParseError(DocParseErrorKind::Xlsx, "x"), "XLSX 解析失败: x"},
      {DocParseError(DocParseErrorKind::Pdf, "p"), "PDF 解析失败: p"},
      {DocParseError(DocParseErrorKind::Csv, "c"), "CSV 解析失败: c"},
      {DocParseError(DocParseErrorKind::Pptx, "s"), "PPTX 解析失败: s"},
      {DocParseError::unrecognised_type(std::nullopt),
       "未识别的文件类型(根据扩展名推断失败): None"},
      {DocParseError::unrecognised_type("xyz"),
       "未识别的文件类型(根据扩展名推断失败): Some(\"xyz\")"},
  };
  for (const auto& [error, text] : cases) EXPECT_STREQ(error.what(), text);
}

TEST(DocParseError, DebugFormEscapes) {
  EXPECT_EQ(debug_optional_text(std::string("")), "Some(\"\")");
  EXPECT_EQ(debug_optional_text(std::string("a\"b\\c\td\re\nf")), R"(Some("a\"b\\c\td\re\nf"))");
  // The explicit length of 4 keeps the bytes after the embedded NUL, which would otherwise end the
  // string. NUL has its own short escape, while other control characters take the braced
  // hexadecimal form.
  EXPECT_EQ(debug_optional_text(std::string("n\0\x01\x7f", 4)), R"(Some("n\0\u{1}\u{7f}"))");
  EXPECT_EQ(debug_optional_text(std::string("数据")), "Some(\"数据\")");
}

// The converter the dispatch chooses shows in the error it gives for a missing file.
DocParseErrorKind kind_for_missing(const std::string& name) {
  try {
    parse_document_file("/nonexistent-folder/" + name);
  } catch (const DocParseError& e) {
    return e.kind();
  }
  // Reached only when the call threw nothing. The failure is recorded without leaving the
  // function, so a value must still be returned.
  ADD_FAILURE() << name << " converted";
  return DocParseErrorKind::Io;
}

// Tells a refusal by name from a failure inside a converter: an unrecognised type gives its bare
// payload, and any other error gets the "converter " prefix. A test can therefore see whether
// dispatch let the name through, even when the file does not exist.
std::string refusal(const std::string& name, bool tabular = false) {
  try {
    if (tabular)
      parse_tabular_document_range(name, TabularRangeOptions{});
    else
      parse_document_file(name);
  } catch (const DocParseError& e) {
    if (e.kind() == DocParseErrorKind::UnrecognisedType) return e.payload();
    return std::string("converter ") + e.what();
  }
  return "(converted)";
}

TEST(Dispatch, ChoosesByTheLastExtensionIgnoringAsciiCase) {
  EXPECT_EQ(kind_for_missing("REPORT.XLSX"), DocParseErrorKind::Xlsx);
  try {
    parse_document_file("/nonexistent-folder/REPORT.XLSX");
  } catch (const DocParseError& e) {
    // A missing workbook reports the system's message under the XLSX prefix, unlike text and CSV
    // files, whose missing file is an Io error.
    EXPECT_STREQ(e.what(), "XLSX 解析失败: No such file or directory (os error 2)");
  }
  EXPECT_EQ(kind_for_missing("Notes.TXT"), DocParseErrorKind::Io);
  EXPECT_EQ(kind_for_missing("a.b.CSV"), DocParseErrorKind::Io);
  EXPECT_EQ(kind_for_missing("book.ods"), DocParseErrorKind::Xlsx);
  EXPECT_EQ(kind_for_missing("book.XlSb"), DocParseErrorKind::Xlsx);
}

// A leading dot starts a name, not an extension, so .md gives None, whereas memo. has an extension
// that is present but empty. An extension that is not valid UTF-8 also counts as None. The payload
// shows the extension after lower-casing, so old.PPT reports ppt.
TEST(Dispatch, RefusesOtherExtensionsWithTheirDebugForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.gz", "Some(\"gz\")"},
      {"README", "None"},
      {".md", "None"},
      {"memo.", "Some(\"\")"},
      {"old.doc", "Some(\"doc\")"},
      {"old.PPT", "Some(\"ppt\")"},
      {"dir/..", "None"},
      {"/", "None"},
      {"x.\xC3\x89XE", "Some(\"\xC3\x89xe\")"},  // only A-Z are lower-cased
      {"bad.\xFF", "None"},
  };
  for (const auto& [name, payload] : cases) EXPECT_EQ(refusal(name), payload) << name;
}

// DOCX and TXT are refused here by name, although the general entry accepts TXT. CSV and XLS get
// as far as their converters, which then fail on the missing file; for XLS only the prefix is
// compared, leaving the rest of the message open.
TEST(Dispatch, TabularEntryTakesOnlyWorkbooksAndCsv) {
  EXPECT_EQ(refusal("report.docx", true), "Some(\"docx\")");
  EXPECT_EQ(refusal("notes.txt", true), "Some(\"txt\")");
  EXPECT_EQ(refusal("/nonexistent/a.csv", true),
            "converter 文件读取失败: No such file or directory (os error 2)");
  EXPECT_TRUE(refusal("/nonexistent/a.xls", true).starts_with("converter XLSX 解析失败: "));
}

}  // namespace
}  // namespace tallow::docparse
