#pragma once
// Writes Office Open XML workbooks (.xlsx): named sheets of text, number and boolean cells with
// formats, merged ranges, column default formats, hidden columns and page header and footer
// strings. The package is built in memory and saved by temporary file and rename, so a failed
// save leaves an existing file as it was.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace tallow::office::xlsx {

// A failure of the writer; text() says what was refused.
class XlsxError : public Error {
 public:
  using Error::Error;
};

inline constexpr std::uint32_t kMaxRows = 1u << 20;         // 1,048,576
inline constexpr std::uint32_t kMaxColumns = 1u << 14;      // 16,384
inline constexpr std::size_t kMaxStringCharacters = 32767;  // per cell

enum class HAlign { General, Left, Center, Right };
enum class VAlign { Bottom, Center, Top };

struct CellFormat {
  bool bold = false;
  std::optional<double> font_size;  // points; none: the default 11
  HAlign horizontal = HAlign::General;
  VAlign vertical = VAlign::Bottom;
  std::optional<std::string> fill_rgb;  // a solid fill, six hexadecimal digits ("E5E7EB")
  bool thin_border = false;             // all four sides
  std::optional<std::string> number_format;

  bool operator==(const CellFormat&) const = default;
};

// A format registered with the workbook; 0 is the default format.
using FormatId = std::uint32_t;

class Workbook;

class Worksheet {
 public:
  // Each throws XlsxError for a position beyond the sheet's limits (and a text beyond
  // kMaxStringCharacters characters). A later write to a cell replaces the earlier one.
  void write_string(std::uint32_t row, std::uint32_t col, std::string_view text,
                    FormatId format = 0);
  void write_number(std::uint32_t row, std::uint32_t col, double value, FormatId format = 0);
  void write_boolean(std::uint32_t row, std::uint32_t col, bool value, FormatId format = 0);
  // Writes `text` into the top-left cell and formats the others; throws XlsxError for a single
  // cell or a range overlapping an earlier merge.
  void merge_range(std::uint32_t first_row, std::uint32_t first_col, std::uint32_t last_row,
                   std::uint32_t last_col, std::string_view text, FormatId format = 0);
  void set_column_format(std::uint32_t col, FormatId format);
  void set_column_hidden(std::uint32_t col);
  void set_header(std::string text) { header_ = std::move(text); }
  void set_footer(std::string text) { footer_ = std::move(text); }

  const std::string& name() const noexcept { return name_; }

 private:
  friend class Workbook;
  Worksheet(Workbook& book, std::string name) : book_(&book), name_(std::move(name)) {}

  enum class Kind : std::uint8_t { String, Number, Boolean, Blank };
  struct CellEntry {
    std::uint32_t col;
    Kind kind;
    FormatId format;
    double number;        // Number, Boolean (0 or 1)
    std::uint32_t index;  // String: shared string index
  };
  struct Column {
    std::optional<FormatId> format;
    bool hidden = false;
  };
  struct Merge {
    std::uint32_t first_row, first_col, last_row, last_col;
  };

  void put(std::uint32_t row, CellEntry entry);
  void check_position(std::uint32_t row, std::uint32_t col) const;
  std::string to_xml(bool selected) const;

  Workbook* book_;
  std::string name_;
  std::vector<std::vector<CellEntry>> rows_;
  std::vector<Column> columns_;
  std::vector<Merge> merges_;
  std::string header_;
  std::string footer_;
};

class Workbook {
 public:
  Workbook();
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Adds a sheet after the others. Throws XlsxError for a name that is empty, longer than 31
  // characters, holds one of []:*?/\, starts or ends with an apostrophe, or is taken.
  Worksheet& add_worksheet(std::string_view name);
  // The id of a format (equal formats share one).
  FormatId add_format(const CellFormat& format);

  // The package's bytes. Throws XlsxError.
  std::string to_bytes() const;
  // Writes the package beside `path` and renames it into place. Throws XlsxError, or OsError
  // with the system's text when the file cannot be written.
  void save(const std::filesystem::path& path) const;

 private:
  friend class Worksheet;
  std::uint32_t shared_string(std::string_view text);
  std::string styles_xml() const;
  std::string shared_strings_xml() const;

  std::vector<std::unique_ptr<Worksheet>> sheets_;
  std::vector<CellFormat> formats_;
  std::vector<std::string> strings_;
  std::unordered_map<std::string, std::uint32_t> string_index_;
};

}  // namespace tallow::office::xlsx
