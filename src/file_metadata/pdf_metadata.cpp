/*
 * Reads the whole file into memory, has qpdf parse it, and collects the page count, the Info
 * entries and the header version into one JSON object. Info values are converted to text by their
 * PDF type, while the version is taken from the raw bytes. An exception at any step discards the
 * members gathered so far.
 */
#include "file_metadata/pdf_metadata.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QUtil.hh>

#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "base/fs.h"
#include "base/unicode.h"
#include "file_metadata/number_text.h"

namespace tallow::file_metadata {

namespace {

// The PDF keys keep their leading slash, as qpdf expects names to be given.
constexpr std::pair<std::string_view, std::string_view> kInfoKeys[] = {
    {"/Title", "title"},       {"/Author", "author"},         {"/Subject", "subject"},
    {"/Keywords", "keywords"}, {"/Creator", "creator"},       {"/Producer", "producer"},
    {"/CreationDate", "createdAt"}, {"/ModDate", "modifiedAt"},
};

// Picks the decoding from the leading bytes: FE FF 00 41 is read as UTF-16 and gives "A". The
// casts matter where char is signed, since 0xFE would then compare as a negative number.
std::string pdf_text_string(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
      static_cast<unsigned char>(bytes[1]) == 0xFF)
    return QUtil::utf16_to_utf8(bytes);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
    return base::to_utf8_lossy(std::string_view(bytes).substr(3));
  return QUtil::pdf_doc_to_utf8(bytes);
}

std::optional<std::string> info_text(QPDFObjectHandle value) {
  // References inside the dictionary are not followed.
  if (value.isIndirect()) return std::nullopt;
  if (value.isBool()) return value.getBoolValue() ? "true" : "false";
  if (value.isInteger()) return std::to_string(value.getIntValue());
  // Read in single precision so that the shortest digits for a float are printed: "2.80" gives
  // "2.8".
  if (value.isReal()) return shortest_decimal(std::strtof(value.getRealValue().c_str(), nullptr));
  // Drops the slash that qpdf puts before a name, so /True gives "True".
  if (value.isName()) return base::to_utf8_lossy(value.getName().substr(1));
  if (value.isString()) return pdf_text_string(value.getStringValue());
  return std::nullopt;
}

// The text after "%PDF-" on the first line, up to white space.
std::string header_version(std::string_view bytes) {
  // "%PDF-1.7" followed by a line break gives "1.7". Without a line break the search covers all
  // the bytes, and the marker need not stand at the very start of the line.
  const std::size_t line_end = bytes.find_first_of("\r\n");
  const std::string_view first = bytes.substr(0, line_end);
  const std::size_t at = first.find("%PDF-");
  if (at == std::string_view::npos) return std::string();
  std::string_view version = first.substr(at + 5);
  version = version.substr(0, version.find_first_of(" \t\f"));
  return base::to_utf8_lossy(version);
}

}  // namespace

std::optional<json::Object> extract_pdf_info_metadata(const std::filesystem::path& path) {
  std::string bytes;
  try {
    bytes = base::read_file(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // qpdf reads from this buffer without copying it, so `bytes` is declared before `pdf` and must
    // stay unchanged while `pdf` lives. The path serves only as a description in messages.
    pdf.processMemoryFile(path.c_str(), bytes.data(), bytes.size());
    json::Object out;
    out.set("pages", static_cast<std::uint64_t>(pdf.getAllPages().size()));
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    // A missing Info entry comes back as a null object, which fails this test and leaves the page
    // count and version to be reported alone.
    if (info.isDictionary()) {
      for (const auto& [key, name] : kInfoKeys) {
        if (!info.hasKey(std::string(key))) continue;
        if (auto text = info_text(info.getKey(std::string(key)))) out.set(name, std::move(*text));
      }
    }
    if (std::string version = header_version(bytes); !version.empty())
      out.set("pdfVersion", std::move(version));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tallow::file_metadata
