#pragma once
// Office packages that inflate far past their size on disk while staying under the zip reader's
// ratio cap, for the tests and benchmarks of the conversion bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/zip_builder.h"

namespace tallow::testing {

inline constexpr std::size_t kMiB = std::size_t{1} << 20;

// Text that deflates about a hundredfold: mostly one letter, now and then another or a space.
inline std::string low_entropy_text(std::size_t size) {
  std::string out(size, 'a');
  std::uint64_t x = 1;
  for (char& c : out) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    const std::uint64_t r = x >> 33;
    if (r % 300 == 0) c = (r >> 8) % 4 == 0 ? ' ' : static_cast<char>('b' + (r >> 10) % 16);
  }
  return out;
}

// About one MiB of paragraphs of `chars` characters each.
inline std::string paragraphs_mib(std::size_t chars) {
  const std::string text = low_entropy_text(kMiB);
  std::string out;
  for (std::size_t at = 0; at + chars <= text.size(); at += chars)
    out += "<w:p><w:r><w:t>" + text.substr(at, chars) + "</w:t></w:r></w:p>";
  return out;
}

// A DOCX whose body is `mib` copies of the same MiB of paragraphs.
inline std::string docx_package(std::size_t mib, std::size_t paragraph_chars) {
  ZipBuilder zip;
  zip.add(
      "_rels/.rels",
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
      "</Relationships>");
  zip.add(repeated_deflate_entry(
      "word/document.xml",
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)",
      paragraphs_mib(paragraph_chars), mib, "</w:body></w:document>"));
  return zip.build();
}

}  // namespace tallow::testing
