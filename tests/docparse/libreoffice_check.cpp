// Excel 95 workbooks read by LibreOffice (headless, every sheet to CSV) and by our reader: every
// cell of every sheet agrees, the text in the workbook's code page included. LibreOffice writes
// each cell as it would be typed in, not as shown: text and errors quoted, numbers and booleans as
// numbers, percentages with "%", dates as month/day/year or year-month-day, times with AM or PM.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "docparse/text.h"
#include "docparse/workbook.h"
#include "support/build_paths.h"

namespace tallow::docparse {
namespace {

std::filesystem::path fixture(const std::string& name) {
  return tallow::testing::fixtures_dir() / "docparse" / "sheets" / name;
}

struct Field {
  std::string text;
  bool quoted = false;
};

// The records of a CSV text; quoted fields may hold commas, quotes and line breaks.
std::vector<std::vector<Field>> csv_records(std::string_view text) {
  std::vector<std::vector<Field>> records;
  std::vector<Field> record(1);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && record.back().text.empty() && !record.back().quoted) {
      record.back().quoted = true;
      for (++i; i < text.size(); ++i) {
        if (text[i] != '"') {
          record.back().text += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          record.back().text += '"';
          ++i;
        } else {
          break;
        }
      }
    } else if (c == ',') {
      record.emplace_back();
    } else if (c == '\n') {
      records.push_back(std::move(record));
      record.assign(1, Field{});
    } else {
      record.back().text += c;
    }
  }
  return records;
}

// Days from 1899-12-30, the day the serial numbers count from.
double serial_day(int year, int month, int day) {
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + 25569;  // 1970-01-01 is day 25569
}

// A cell as both sides can be brought to it: text (and errors) as "text:...", every number (dates
// and times as serial days, booleans as 1 and 0) in its shortest decimal form.
std::string ours(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::String:
      return cell.text.empty() ? "" : "text:" + cell.text;  // an empty text is no cell there
    case CellKind::Bool:
      return cell.boolean ? "1" : "0";
    case CellKind::Int:
      return std::to_string(cell.integer);
    case CellKind::Float:
    case CellKind::DateTime:
      return format_decimal(cell.number);
    case CellKind::Error:
      return "text:" + std::string(cell_error_text(cell.error));  // written quoted, as text
    default:
      return cell.text;  // empty; the ISO kinds are OpenDocument's
  }
}

std::string theirs(const Field& field) {
  if (field.quoted) return "text:" + field.text;
  const std::string& t = field.text;
  std::smatch m;
  const auto n = [&](int i) { return std::stoi(m[i].str()); };
  const auto clock = [&](int i) {
    return m[i].matched ? (n(i + 1) * 3600 + n(i + 2) * 60 + n(i + 3)) / 86400.0 : 0.0;
  };
  if (std::regex_match(t, m, std::regex(R"((\d\d)/(\d\d)/(\d{4})( (\d\d):(\d\d):(\d\d))?)")))
    return format_decimal(serial_day(n(3), n(1), n(2)) + clock(4));
  if (std::regex_match(t, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)( (\d\d):(\d\d):(\d\d))?)")))
    return format_decimal(serial_day(n(1), n(2), n(3)) + clock(4));
  if (std::regex_match(t, m, std::regex(R"((\d\d):(\d\d):(\d\d) (AM|PM))")))
    return format_decimal(((n(1) % 12 + (m[4] == "PM" ? 12 : 0)) * 3600 + n(2) * 60 + n(3)) /
                          86400.0);
  const bool percent = t.ends_with('%');
  const std::string number = percent ? t.substr(0, t.size() - 1) : t;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (!number.empty() && end == number.c_str() + number.size())
    return format_decimal(percent ? value / 100 : value);
  return t;
}

TEST(LibreOfficeReadsExcel95Alike, EveryCellOfEverySheet) {
  const base::TempDir tmp = base::TempDir::create("biff5-libreoffice-");
  const std::vector<std::string> books = {"sheetjs-biff5.xls", "sheetjs-biff5-cp1252.xls",
                                          "gnumeric-biff7.xls"};
  base::ProcessOptions options;
  options.argv = {"soffice", "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
                  "--headless", "--convert-to",
                  // UTF-8, text quoted, as typed in, every sheet to a file of its own
                  "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,false,false,false,-1",
                  "--outdir", (tmp.path() / "out").string()};
  for (const std::string& book : books) options.argv.push_back(fixture(book).string());
  options.inherit_env = true;
  options.env = {{"HOME", tmp.path().string()}, {"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}};
  options.timeout = std::chrono::seconds(240);
  const base::ProcessResult result = base::run_process(options);
  ASSERT_TRUE(result.success()) << result.stdout_data << result.stderr_data;

  for (const std::string& name : books) {
    SCOPED_TRACE(name);
    const std::unique_ptr<Workbook> book = open_workbook(fixture(name));
    std::size_t values = 0;
    for (std::size_t s = 0; s < book->sheet_names().size(); ++s) {
      const std::string& sheet_name = book->sheet_names()[s];
      SCOPED_TRACE(sheet_name);
      const std::filesystem::path csv =
          tmp.path() / "out" /
          (std::filesystem::path(name).stem().string() + "-" + sheet_name + ".csv");
      const auto records = csv_records(read_whole_file(csv));
      const SheetRange range = book->read_sheet(s).range;
      const std::size_t height = range.empty() ? 0 : range.origin_row() + range.height();
      const std::size_t width = range.empty() ? 0 : range.origin_col() + range.width();
      for (std::size_t r = 0; r < std::max(height, records.size()); ++r) {
        const std::size_t their_width = r < records.size() ? records[r].size() : 0;
        for (std::size_t c = 0; c < std::max(width, their_width); ++c) {
          static const Cell kEmpty;
          const Cell& cell = r >= range.origin_row() && c >= range.origin_col()
                                 ? range.at(r - range.origin_row(), c - range.origin_col())
                                 : kEmpty;
          const std::string theirs_text = c < their_width ? theirs(records[r][c]) : "";
          EXPECT_EQ(ours(cell), theirs_text) << "row " << r + 1 << ", column " << c + 1;
          values += theirs_text.empty() ? 0 : 1;
        }
      }
    }
    EXPECT_GT(values, 10u);
  }
}

}  // namespace
}  // namespace tallow::docparse
