/*
 * Turns a PDF into a document by piping its bytes through an external text extractor and splitting
 * the output at form feeds. parse_pdf reads the file, extract_pdf_text runs the child and turns
 * its failures into Pdf errors, and pdf_document_from_text builds the sections and metadata. The
 * last step starts no process and works on text from any source.
 */
#include "docparse/pdf.h"

#include <string_view>

#include "base/error.h"
#include "base/process.h"
#include "base/unicode.h"
#include "docparse/text.h"

namespace tallow::docparse {
namespace {

constexpr const char* kInternalFailure =
    "PDF 文本提取器内部失败(通常是因为不支持的字体编码或 CMap)";
constexpr const char* kUnknownInternalFailure = "未知 panic(可能是 PDF 字体 CMap 不支持)";

DocParseError pdf_error(std::string payload) {
  return DocParseError(DocParseErrorKind::Pdf, std::move(payload));
}

// The extractor's last line of diagnostics, which names what stopped it.
std::string last_line(std::string_view text) {
  // Trimming first removes the final line feed, which would otherwise leave an empty last line:
  // "a\nb\n" gives "b".
  std::string_view rest = base::trim(text);
  const std::size_t cut = rest.find_last_of('\n');
  if (cut != std::string_view::npos) rest = base::trim(rest.substr(cut + 1));
  return base::to_utf8_lossy(rest);
}

}  // namespace

const PdfTextTool& default_pdf_text_tool() {
  // prlimit caps the extractor's memory, then becomes it; "-" reads and writes the pipes.
  static const PdfTextTool tool{
      {"prlimit", "--as=4294967296", "pdftotext", "-enc", "UTF-8", "-", "-"}};
  return tool;
}

std::string extract_pdf_text(std::string bytes, const PdfTextTool& tool) {
  base::ProcessOptions options;
  options.argv = tool.argv;
  options.env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}};
  options.stdin_data = std::move(bytes);
  options.timeout = tool.time_limit;
  options.stdout_cap = tool.max_text_bytes;
  options.stderr_cap = 64 * 1024;

  base::ProcessResult result;
  try {
    result = base::run_process(options);
  } catch (const Error& e) {
    throw pdf_error(std::string("无法启动 pdftotext: ") + e.what());
  }
  // The limits are tested before the signal and the exit status, so a run that passed one is
  // reported by that limit, however the child ended.
  if (result.stdout_truncated) {
    throw pdf_error("提取的文本超过 " + std::to_string(tool.max_text_bytes) + " 字节，已停止");
  }
  if (result.timed_out) {
    throw pdf_error("文本提取超过 " + std::to_string(tool.time_limit.count()) + " 毫秒，已停止");
  }
  if (result.signal) {
    // A child ended by a signal may have written nothing, and then the fixed text stands in.
    std::string message = last_line(result.stderr_data);
    if (message.empty()) message = kUnknownInternalFailure;
    throw pdf_error(std::string(kInternalFailure) + ": " + message);
  }
  if (result.exit_code != 0) {
    std::string message = last_line(result.stderr_data);
    if (message.empty())
      message = "pdftotext exited with status " + std::to_string(*result.exit_code);
    throw pdf_error(std::move(message));
  }
  std::string text = base::to_utf8_lossy(result.stdout_data);
  // pdftotext ends every page with a form feed; the last one marks no boundary.
  if (!text.empty() && text.back() == '\f') text.pop_back();
  return text;
}

ParsedDocument pdf_document_from_text(std::string_view text, std::uint64_t byte_size,
                                      std::optional<std::string> title) {
  ParsedDocument doc;
  doc.mime = "application/pdf";
  doc.kind = DocumentKind::Pdf;
  doc.title = std::move(title);
  std::size_t pieces = 0;
  std::size_t from = 0;
  // A blank page makes no section but keeps its number: "a\f\fb" counts 3 pieces and gives
  // sections for pages 1 and 3. What follows the last form feed is a piece too, so an empty text
  // counts as 1.
  while (true) {
    const std::size_t feed = text.find('\f', from);
    const std::size_t to = feed == std::string_view::npos ? text.size() : feed;
    ++pieces;
    std::string page = collapse_whitespace(text.substr(from, to - from));
    if (!page.empty()) {
      doc.sections.push_back({0, "第 " + std::to_string(pieces) + " 页", std::move(page)});
    }
    if (feed == std::string_view::npos) break;
    from = feed + 1;
  }
  doc.plain_text = collapse_whitespace(text);
  const std::string count = std::to_string(pieces);
  doc.metadata["page_count"] = count;
  doc.metadata["raw_byte_size"] = std::to_string(byte_size);
  // No page limit applies here, so the range covers the whole count, as in "1-3/3".
  doc.metadata["truncated_page_range"] = "1-" + count + "/" + count;
  if (doc.plain_text.empty()) doc.metadata["is_likely_scanned_or_empty"] = "true";
  return doc;
}

ParsedDocument parse_pdf(const std::filesystem::path& path) {
  std::string bytes = read_whole_file(path);
  // Taken before the bytes are moved away.
  const std::uint64_t size = bytes.size();
  const std::string text = extract_pdf_text(std::move(bytes));
  return pdf_document_from_text(text, size, path_stem_text(path));
}

}  // namespace tallow::docparse
