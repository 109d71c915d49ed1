/*
 * Builds a Word package in memory and returns its bytes. The body's paragraphs and runs are
 * appended as markup to one string between a fixed head and tail, and that string is zipped with
 * constant parts for types, relationships, styles, settings and properties. Caller text enters the
 * markup through append_text, which keeps it well-formed. The parts refer to each other by name,
 * so a renamed or added part has to change in the content types, the relationships and the zip
 * entries together.
 */
#include "office/docx_writer.h"

#include "base/error.h"
#include "base/markup_escape.h"
#include "base/unicode.h"
#include "zip/zip_writer.h"

namespace tallow::office {

namespace {

// Both .rels parts are covered by the "rels" default; the other parts have an override whose name
// starts at the package root, with a leading slash.
constexpr const char* kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
  <Default Extension="xml" ContentType="application/xml"/>
  <Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>
  <Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>
  <Override PartName="/word/settings.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"/>
  <Override PartName="/docProps/core.xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>
  <Override PartName="/docProps/app.xml" ContentType="application/vnd.openxmlformats-officedocument.extended-properties+xml"/>
</Types>
)";

// Targets here are relative to the package root. A reader finds the main document through rId1,
// not by its path.
constexpr const char* kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>
  <Relationship Id="rId2" Type="http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties" Target="docProps/core.xml"/>
  <Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>
</Relationships>
)";

// Leaves w:document and w:body open; kDocumentTail closes them, so the two must stay paired.
constexpr std::string_view kDocumentHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
  <w:body>
)";

// The section settings must be the last child of w:body, hence their place in the tail. Lengths
// are twentieths of a point: 11906 / 20 = 595.3 pt = 210 mm, and a margin of 1440 is 72 pt, one
// inch.
constexpr std::string_view kDocumentTail =
    R"(    <w:sectPr>
      <w:pgSz w:w="11906" w:h="16838"/>
      <w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>
    </w:sectPr>
  </w:body>
</w:document>
)";

// Targets here are relative to word/, so "styles.xml" means word/styles.xml.
constexpr const char* kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
  <Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>
</Relationships>
)";

constexpr const char* kStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:docDefaults>
    <w:rPrDefault>
      <w:rPr>
        <w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="SimSun" w:cs="Times New Roman"/>
        <w:sz w:val="22"/>
        <w:szCs w:val="22"/>
        <w:lang w:val="en-US" w:eastAsia="zh-CN"/>
      </w:rPr>
    </w:rPrDefault>
    <w:pPrDefault>
      <w:pPr>
        <w:spacing w:after="160" w:line="259" w:lineRule="auto"/>
      </w:pPr>
    </w:pPrDefault>
  </w:docDefaults>
  <w:style w:type="paragraph" w:default="1" w:styleId="Normal">
    <w:name w:val="Normal"/>
    <w:qFormat/>
  </w:style>
</w:styles>
)";

constexpr const char* kSettings =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">
  <w:defaultTabStop w:val="720"/>
  <w:compat>
    <w:compatSetting w:name="compatibilityMode" w:uri="http://schemas.microsoft.com/office/word" w:val="15"/>
  </w:compat>
</w:settings>
)";

constexpr const char* kCore =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
  <dc:creator>Tallowmere</dc:creator>
  <cp:lastModifiedBy>Tallowmere</cp:lastModifiedBy>
</cp:coreProperties>
)";

constexpr const char* kApp =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Properties xmlns="http://schemas.openxmlformats.org/officeDocument/2006/extended-properties">
  <Application>Tallowmere</Application>
</Properties>
)";

// Whether XML 1.0 can hold the character at all (as text or as a reference). Ill-formed UTF-8
// is refused the same way.
bool xml_char(char32_t c) {
  // Of the control characters below 0x20 only tab, line feed and carriage return pass. The gaps
  // between the ranges shut out the surrogates D800 to DFFF and the noncharacters FFFE and FFFF.
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
}

// Copies the text in the longest stretches it can: [from, i) is the part checked but not yet
// written. For "a", byte 0x01, "b" it writes "a", then U+FFFD, then "b".
void append_text(std::string& out, std::string_view text) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    // Plain ASCII needs no decoding. Markup characters such as "<" pass here too, since the
    // stretch is escaped when it is written.
    if (byte >= 0x20 && byte < 0x80) {
      ++i;
      continue;
    }
    // The loop moves on by step.length for ill-formed bytes as well, so it relies on that length
    // being at least 1.
    const base::Utf8Step step = base::decode_utf8(text, i);
    if (step.valid && xml_char(step.code_point)) {
      i += step.length;
      continue;
    }
    // The good stretch has to go out before the replacement character, or the order of the text
    // would change.
    base::append_markup_escaped(out, text.substr(from, i - from));
    out += "\xEF\xBF\xBD";
    i += step.length;
    from = i;
  }
  base::append_markup_escaped(out, text.substr(from));
}

// Schema order matters here: w:pPr comes before the runs, and w:pStyle before w:spacing inside it.
// A paragraph without runs is still written, as an empty one.
void append_paragraph(std::string& out, const DocxParagraph& p) {
  out += "    <w:p>";
  if (p.style_id || p.line_spacing) {
    out += "<w:pPr>";
    if (p.style_id) {
      out += "<w:pStyle w:val=\"";
      append_text(out, *p.style_id);
      out += "\"/>";
    }
    if (p.line_spacing) out += "<w:spacing w:line=\"" + std::to_string(*p.line_spacing) + "\"/>";
    out += "</w:pPr>";
  }
  for (const DocxRun& r : p.runs) {
    out += "<w:r>";
    // Run properties must stand before w:t in the run.
    if (r.east_asian_font) {
      out += "<w:rPr><w:rFonts w:eastAsia=\"";
      append_text(out, *r.east_asian_font);
      out += "\"/></w:rPr>";
    }
    // Without xml:space="preserve" a reader may drop spaces at the start or end of the run.
    out += "<w:t xml:space=\"preserve\">";
    append_text(out, r.text);
    out += "</w:t></w:r>";
  }
  out += "</w:p>\n";
}

}  // namespace

std::string write_empty_docx_package() { return write_docx_package({}); }

std::string write_docx_package(const std::vector<DocxParagraph>& body) {
  std::string document(kDocumentHead);
  for (const DocxParagraph& p : body) append_paragraph(document, p);
  document += kDocumentTail;
  try {
    zip::ZipWriter zip;
    zip.add("[Content_Types].xml", kContentTypes);
    zip.add("_rels/.rels", kPackageRels);
    zip.add("word/document.xml", document);
    zip.add("word/_rels/document.xml.rels", kDocumentRels);
    zip.add("word/styles.xml", kStyles);
    zip.add("word/settings.xml", kSettings);
    zip.add("docProps/core.xml", kCore);
    zip.add("docProps/app.xml", kApp);
    return std::move(zip).finish();
  } catch (const Error& e) {
    throw Error("zip: " + e.text());
  }
}

}  // namespace tallow::office
