#pragma once
// Office packages that inflate far past their size on disk while staying under the zip reader's
// ratio cap, for the tests and benchmarks of the conversion bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/zip_builder.h"

namespace tallow::testing {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Text that deflates about a hundredfold: mostly one letter, now and then (one in `rarity`)
// another or a space.
inline std::string low_entropy_text(std::size_t size, std::uint64_t rarity = 300) {
  std::string out(size, 'a');
  std::uint64_t x = 1;
  for (char& c : out) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t r = x >> 33;
    if (r % rarity == 0) c = (r >> 8) % 4 == 0 ? ' ' : static_cast<char>('b' + (r >> 10) % 16);
  }
  return out;
}

// Paragraphs of `chars` characters each, made of one MiB of text (about 1.16 MiB of markup).
inline std::string paragraphs_mib(std::size_t chars, std::uint64_t rarity = 300) {
  const std::string text = low_entropy_text(kMiB, rarity);
  std::string out;
  for (std::size_t at = 0; at + chars <= text.size(); at += chars)
    out += "<w:p><w:r><w:t>" + text.substr(at, chars) + "</w:t></w:r></w:p>";
  return out;
}

// The package parts every Office document has: its content types and the relationship to its
// main part (`main`, of content type `type`).
inline void add_package_parts(ZipBuilder& zip, const std::string& main, const std::string& type) {
  zip.add(
      "[Content_Types].xml",
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/><Override PartName="/)" +
          main + R"(" ContentType=")" + type + R"("/></Types>)");
  zip.add(
      "_rels/.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target=")" +
          main + R"("/></Relationships>)");
}

// A DOCX whose document.xml holds `times` copies of `body`.
inline std::string docx_of_repeated_body(const std::string& body, std::size_t times) {
  ZipBuilder zip;
  add_package_parts(
      zip, "word/document.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  zip.add(repeated_deflate_entry(
      "word/document.xml",
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
      body, times, "</w:body></w:document>"));
  return zip.build();
}

// A DOCX whose body is `mib` copies of the same MiB of paragraphs (under the ratio cap: 900 of
// them take about 9 MB).
inline std::string docx_package(std::size_t mib, std::size_t paragraph_chars) {
  return docx_of_repeated_body(paragraphs_mib(paragraph_chars), mib);
}

// A document.xml of 900 MiB whose paragraphs deflate about 200-fold, under the ratio cap:
// about 5 MB on disk.
inline std::string docx_of_900_mib() {
  const std::string body = paragraphs_mib(200, 2000);
  return docx_of_repeated_body(body, 900 * kMiB / body.size());
}

// A zip bomb: a DOCX of about one MB whose document.xml inflates to `mib` MiB of one letter,
// about a thousand times its stored size.
inline std::string docx_zip_bomb(std::size_t mib) {
  const std::string paragraph = "<w:p><w:r><w:t>" + std::string(4000, 'a') + "</w:t></w:r></w:p>";
  std::string body;
  while (body.size() + paragraph.size() <= kMiB) body += paragraph;
  return docx_of_repeated_body(body, mib);
}

// An XLSX whose `sheets` sheets all name one worksheet part: a cell A1, then `filler` bytes of
// markup no reader shows.
inline std::string xlsx_sheets_of_one_part(std::size_t sheets, std::size_t filler) {
  std::string listed;
  for (std::size_t i = 1; i <= sheets; ++i)
    listed += R"(<sheet name="S)" + std::to_string(i) + R"(" sheetId=")" + std::to_string(i) +
              R"(" r:id="rId1"/>)";
  ZipBuilder zip;
  add_package_parts(zip, "xl/workbook.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  zip.add(
      "xl/workbook.xml",
      R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
          listed + "</sheets></workbook>");
  zip.add(
      "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      "</Relationships>");
  zip.add("xl/worksheets/sheet1.xml",
          R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
          R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>cell</t></is></c></row>)"
          "</sheetData><extLst>" +
              std::string(filler, 'a') + "</extLst></worksheet>");
  return zip.build();
}

// An XLSX of one sheet with the cells `cells` (A1 and XFD1048576: the whole sheet to lay out).
inline std::string xlsx_with_cells(const std::vector<std::string>& cells,
                                   const std::string& dimension = "") {
  std::string data;
  for (const std::string& ref : cells) {
    std::string row;
    for (char c : ref)
      if (c >= '0' && c <= '9') row += c;
    data += R"(<row r=")" + row + R"("><c r=")" + ref +
            R"(" t="inlineStr"><is><t>x</t></is></c></row>)";
  }
  ZipBuilder zip;
  add_package_parts(zip, "xl/workbook.xml",
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml");
  zip.add("xl/workbook.xml",
          R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
          R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  zip.add(
      "xl/_rels/workbook.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      "</Relationships>");
  zip.add("xl/worksheets/sheet1.xml",
          R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" +
              (dimension.empty() ? std::string() : R"(<dimension ref=")" + dimension + R"("/>)") +
              "<sheetData>" + data + "</sheetData></worksheet>");
  return zip.build();
}

// A PPTX whose `slides` slides all name one slide part.
inline std::string pptx_slides_of_one_part(std::size_t slides) {
  std::string listed;
  for (std::size_t i = 0; i < slides; ++i)
    listed += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId1"/>)";
  ZipBuilder zip;
  add_package_parts(
      zip, "ppt/presentation.xml",
      "application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml");
  zip.add("ppt/presentation.xml",
          R"(<p:presentation xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main" )"
          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
          "<p:sldIdLst>" +
              listed + "</p:sldIdLst></p:presentation>");
  zip.add(
      "ppt/_rels/presentation.xml.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" Target="slides/slide1.xml"/>)"
      "</Relationships>");
  zip.add("ppt/slides/slide1.xml",
          R"(<p:sld xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main">)"
          "<p:cSld><p:spTree/></p:cSld></p:sld>");
  return zip.build();
}

// A DOCX of a small body and `extra` more entries of a few bytes each.
inline std::string docx_of_many_parts(std::size_t extra) {
  ZipBuilder zip;
  add_package_parts(
      zip, "word/document.xml",
      "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");
  zip.add("word/document.xml",
          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
          "<w:body><w:p><w:r><w:t>x</w:t></w:r></w:p></w:body></w:document>");
  for (std::size_t i = 0; i < extra; ++i) zip.add("m/" + std::to_string(i), "x", 0);
  return zip.build();
}

}  // namespace tallow::testing
