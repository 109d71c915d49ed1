/*
 * Turns a CSV file into a ParsedDocument, either as a preview of its beginning or as a chosen
 * window of rows and columns. Both entry points load and decode the whole file, take the first
 * record as the header and pull the remaining records one at a time from a CsvReader. The fields
 * they keep are joined with spaces into one text, which csv_document wraps with the title and
 * encoding before the counts are added as metadata. The reader only views the decoded text, so the
 * CsvInput must outlive it.
 */
#include "docparse/csv.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "docparse/text.h"

namespace tallow::docparse {
namespace {

constexpr std::size_t kMaxRecords = 200;
constexpr std::size_t kMaxFields = 50;
constexpr std::string_view kTruncationNote = "…(后续行已截断)";

// Comma-separated records with RFC 4180 quoting. A record ends at LF, CR or CRLF; empty lines
// give no record; records may differ in length. Like common lenient readers it accepts every
// text: a quote inside an unquoted field is literal, text after a closing quote joins the field,
// and an unclosed quote runs to the end of the input.
class CsvReader {
 public:
  explicit CsvReader(std::string_view text) : text_(text) {}

  // The next record, or false at the end.
  bool next(std::vector<std::string>& record) {
    record.clear();
    // Skipping line ends before the end test keeps blank lines, also those at the end of the file,
    // from producing a record.
    skip_line_ends();
    if (pos_ >= text_.size()) return false;
    std::string field;
    while (true) {
      // A delimiter promises another field, even an empty one: "a," at the end of the input gives
      // two fields, "a" and "".
      const End end = read_field(field);
      record.push_back(std::move(field));
      field.clear();
      if (end != End::Delimiter) break;
    }
    return true;
  }

 private:
  enum class End { Delimiter, Record };

  void skip_line_ends() {
    while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  }

  End read_field(std::string& field) {
    // Only a quote in the first position opens a quoted field. While it is open, commas and line
    // ends are kept as text.
    bool quoted = pos_ < text_.size() && text_[pos_] == '"';
    if (quoted) ++pos_;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (quoted) {
        ++pos_;
        if (c != '"') {
          // A doubled quote stands for one, so the input "a""b" in quotes becomes a"b. A single
          // quote closes the field, and what follows is read as unquoted text up to the next comma
          // or line end.
          field.push_back(c);
        } else if (pos_ < text_.size() && text_[pos_] == '"') {
          field.push_back('"');
          ++pos_;
        } else {
          quoted = false;
        }
        continue;
      }
      if (c == ',') {
        ++pos_;
        return End::Delimiter;
      }
      if (c == '\n' || c == '\r') {
        ++pos_;
        // Both characters of a CRLF are consumed here so that the pair counts as one line end.
        if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
        return End::Record;
      }
      field.push_back(c);
      ++pos_;
    }
    return End::Record;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

struct CsvInput {
  std::string text;
  std::string_view encoding;
};

CsvInput read_csv(const std::filesystem::path& path) {
  const std::string bytes = read_whole_file(path);
  DecodedText decoded = decode_text_bytes(bytes);
  return {std::move(decoded.text), decoded.encoding};
}

ParsedDocument csv_document(const std::filesystem::path& path, std::string text,
                            std::string_view encoding) {
  ParsedDocument doc;
  doc.mime = "text/csv";
  doc.kind = DocumentKind::Csv;
  doc.title = path_stem_text(path);
  doc.plain_text = collapse_whitespace(text);
  doc.sections.push_back({0, "CSV", doc.plain_text});
  doc.metadata["encoding"] = std::string(encoding);
  return doc;
}

}  // namespace

ParsedDocument parse_csv(const std::filesystem::path& path) {
  const CsvInput input = read_csv(path);
  CsvReader reader(input.text);
  std::vector<std::string> record;
  // The result can be ignored because next() clears the record first: an empty file leaves no
  // fields, so col_count is 0.
  reader.next(record);  // the header record; none in an empty file
  const std::size_t col_count = std::min(record.size(), kMaxFields);
  std::string text;
  for (std::size_t i = 0; i < col_count; ++i) {
    if (i > 0) text.push_back(' ');
    text.append(record[i]);
  }
  text.push_back('\n');
  std::size_t row_count = 0;
  while (reader.next(record)) {
    // The test runs after a further record has been read, so the note appears only when there is a
    // 201st; a file with exactly 200 gets none. row_count stays at 200 in both cases.
    if (row_count == kMaxRecords) {
      text.append(kTruncationNote);
      break;
    }
    for (std::size_t i = 0; i < std::min(record.size(), kMaxFields); ++i) {
      text.append(record[i]);
      text.push_back(' ');
    }
    text.push_back('\n');
    ++row_count;
  }
  ParsedDocument doc = csv_document(path, std::move(text), input.encoding);
  doc.metadata["row_count"] = std::to_string(row_count);
  doc.metadata["col_count"] = std::to_string(col_count);
  return doc;
}

ParsedDocument parse_csv_range(const std::filesystem::path& path,
                               const TabularRangeOptions& options) {
  const CsvInput input = read_csv(path);
  CsvReader reader(input.text);
  std::vector<std::string> record;
  reader.next(record);
  // Width of the header alone, without a limit; data records may be wider or narrower.
  const std::uint64_t total_cols = record.size();
  const std::uint64_t row_limit = std::clamp<std::uint64_t>(options.row_limit, 1, 2000);
  const std::uint64_t col_limit = std::clamp<std::uint64_t>(options.col_limit, 1, 200);
  // The sum saturates at UINT64_MAX instead of wrapping for a very large start_col.
  const std::uint64_t col_end =
      options.start_col + std::min(col_limit, UINT64_MAX - options.start_col);
  // A record that ends before start_col still adds its newline, so each selected record keeps a
  // line in the text handed to csv_document.
  const auto append_window = [&](const std::vector<std::string>& fields, std::string& out) {
    for (std::uint64_t c = options.start_col; c < fields.size() && c < col_end; ++c) {
      out.append(fields[c]);
      out.push_back(' ');
    }
    out.push_back('\n');
  };

  std::string text;
  // Rows are numbered from 0 after the header, which is included only in a window that starts at
  // row 0 and isn't counted in rows_returned.
  if (options.start_row == 0) append_window(record, text);
  std::uint64_t total_rows = 0, rows_returned = 0;
  while (reader.next(record)) {
    const std::uint64_t r = total_rows++;
    // Subtracting avoids overflow in start_row + row_limit. With start_row 10 and row_limit 5,
    // rows 10 to 14 are kept; the loop still runs to the end because total_rows must count the
    // whole file.
    if (r >= options.start_row && r - options.start_row < row_limit) {
      append_window(record, text);
      ++rows_returned;
    }
  }
  ParsedDocument doc = csv_document(path, std::move(text), input.encoding);
  doc.metadata["total_rows"] = std::to_string(total_rows);
  doc.metadata["total_cols"] = std::to_string(total_cols);
  doc.metadata["rows_returned"] = std::to_string(rows_returned);
  // Both ranges are half-open and show what was available: 12 rows with start 10 and limit 5 give
  // 10:12, and 8 header columns with start 2 and limit 10 give 2:8.
  doc.metadata["range_applied"] = "CSV[" + std::to_string(options.start_row) + ":" +
                                  std::to_string(options.start_row + rows_returned) + ", " +
                                  std::to_string(options.start_col) + ":" +
                                  std::to_string(std::min(total_cols, col_end)) + "]";
  return doc;
}

}  // namespace tallow::docparse
