/*
 * Decodes a text file, splits it into lines and builds sections of a fixed number of lines from
 * the first of them. split_lines returns views into the decoded text, so that text must stay alive
 * until the lines are joined again. Lines past the limit are still counted, which lets the
 * metadata tell the full length of a file whose text was cut.
 */
#include "docparse/plain_text.h"

#include <string_view>
#include <vector>

#include "docparse/text.h"

namespace tallow::docparse {
namespace {

constexpr std::size_t kMaxLines = 1000;
constexpr std::size_t kLinesPerSection = 100;

// Lines end at LF; a CR just before the LF is dropped; no empty line after a final LF.
std::vector<std::string_view> split_lines(std::string_view text, std::size_t keep,
                                          std::size_t& total) {
  std::vector<std::string_view> lines;
  total = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // A CR at the very end of the text, with no LF behind it, stays in the line.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (total < keep) lines.push_back(line);
    ++total;
    pos = last ? text.size() : end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string_view>& lines, std::size_t from,
                       std::size_t to) {
  std::string joined;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) joined.push_back('\n');
    joined.append(lines[i]);
  }
  return joined;
}

}  // namespace

ParsedDocument parse_plain_text(const std::filesystem::path& path) {
  const std::string bytes = read_whole_file(path);
  const DecodedText decoded = decode_text_bytes(bytes);
  std::size_t line_count = 0;
  const std::vector<std::string_view> lines = split_lines(decoded.text, kMaxLines, line_count);

  ParsedDocument doc;
  doc.mime = "text/plain";
  doc.kind = DocumentKind::Txt;
  doc.title = path_stem_text(path);
  // 250 lines give the ranges 0 to 100, 100 to 200 and 200 to 250. The block number rises for a
  // blank block too, so titles keep telling the position in the file.
  for (std::size_t from = 0, block = 1; from < lines.size(); from += kLinesPerSection, ++block) {
    const std::size_t to = std::min(lines.size(), from + kLinesPerSection);
    std::string text = collapse_whitespace(join_lines(lines, from, to));
    if (text.empty()) continue;
    doc.sections.push_back({0, "第 " + std::to_string(block) + " 段", std::move(text)});
  }
  doc.plain_text = collapse_whitespace(join_lines(lines, 0, lines.size()));
  doc.metadata["line_count"] = std::to_string(line_count);
  // Counts the bytes of the file, not those of the decoded text.
  doc.metadata["byte_count"] = std::to_string(bytes.size());
  doc.metadata["encoding"] = std::string(decoded.encoding);
  if (line_count > kMaxLines) {
    doc.metadata["truncated"] = "true";
    doc.metadata["max_lines"] = std::to_string(kMaxLines);
  }
  return doc;
}

}  // namespace tallow::docparse
