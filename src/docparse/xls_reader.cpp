// The legacy Excel workbook reader (xls): BIFF8 (Excel 97 and later) in the compound file's
// Workbook stream, BIFF5 (Excel 5.0 and 95) in its Book stream; the globals (sheets, shared
// strings, formats, code page) at open, each sheet's records when read. BIFF8 text is UTF-16 or
// Latin-1 per string; BIFF5 text is bytes in the code page the CODEPAGE record names.
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "docparse/compound_file.h"
#include "docparse/document.h"
#include "docparse/number_format.h"
#include "docparse/text.h"
#include "docparse/workbook_formats.h"

namespace tallow::docparse {
namespace {

// Turns the BIFF stream of a compound file into sheet names, typed cells and merged ranges. The
// constructor loads the stream and walks the globals, which fills the sheet list, the shared
// strings and the table of date formats. read_sheet later walks one sheet's records from the
// offset kept in its list entry, and relies on that state: LABELSST cells index strings_, and
// numeric cells ask date_xfs_ whether they are dates. read_records cuts the stream into views,
// while RecordData joins a record with its continuations where text may run over. Reads past the
// end of a record throw WorkbookError through truncated().
[[noreturn]] void truncated() { throw WorkbookError("BIFF record is truncated"); }

// `data` is a view into the stream passed to read_records, so a Record must not outlive that
// buffer.
struct Record {
  std::uint16_t type;
  std::string_view data;
  std::size_t offset;  // of the record header in the stream
};

// Record data that may continue in CONTINUE records; strings re-read their flags at each seam.
class RecordData {
 public:
  RecordData(std::string_view first) { append(first); }
  void append(std::string_view more) {
    // The seam is noted before the bytes go in, so it is the offset of the first new byte: after a
    // first record of 100 bytes, the next append puts a seam at 100.
    seams_.push_back(bytes_.size());
    bytes_.append(more);
  }
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::uint8_t u8() {
    if (pos_ + 1 > bytes_.size()) truncated();
    return static_cast<std::uint8_t>(bytes_[pos_++]);
  }
  std::uint16_t u16() {
    // The low byte is read in its own statement because the operands of | have no fixed evaluation
    // order, and both calls move pos_. u32 does the same with its low half.
    const std::uint16_t lo = u8();
    return static_cast<std::uint16_t>(lo | u8() << 8);
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | static_cast<std::uint32_t>(u16()) << 16;
  }
  void skip(std::size_t n) {
    if (n > remaining()) truncated();
    pos_ += n;
  }
  // The next n bytes as they are (BIFF5 byte strings, which CONTINUE records split anywhere).
  std::string_view bytes(std::size_t n) {
    if (n > remaining()) truncated();
    // The view points into bytes_, so a later append can invalidate it; callers append the
    // continuations before they start reading.
    const std::string_view out = std::string_view(bytes_).substr(pos_, n);
    pos_ += n;
    return out;
  }

  // An XLUnicodeString body after its length: flags, optional rich-text and phonetic sizes,
  // the characters (one or two bytes each, switching at seams), then the skipped extras.
  std::string string(std::size_t chars, bool rich_allowed) {
    const std::uint8_t flags = u8();
    bool wide = flags & 1;
    std::uint16_t runs = 0;
    std::uint32_t ext = 0;
    // The run count comes before the phonetic size when both are present, so these two reads must
    // keep their order.
    if (rich_allowed && (flags & 8)) runs = u16();
    if (rich_allowed && (flags & 4)) ext = u32();
    std::string out;
    for (std::size_t i = 0; i < chars; ++i) {
      // A continuation that starts between two characters opens with a fresh flags byte. A string
      // of 5 characters cut after 3 narrow ones may thus go on with 2 wide ones; without this read
      // the flags byte would be taken for a character.
      if (at_seam()) wide = u8() & 1;
      // A narrow character is a Latin-1 byte, which equals its UTF-16 unit, so both widths share
      // one path from here.
      char32_t c = u8();
      if (wide) c |= static_cast<char32_t>(u8()) << 8;
      out_utf16(c, out);
    }
    flush_utf16(out);
    // A formatting run takes 4 bytes. The extras hold no cell text, but they must be passed over
    // so that the next string of a shared table starts at the right place.
    skip(std::size_t{runs} * 4);
    skip(ext);
    return out;
  }

 private:
  // Offset 0 is left out because the first append records it too, though no continuation begins
  // there.
  bool at_seam() const {
    for (std::size_t s : seams_)
      if (s == pos_ && s != 0) return true;
    return false;
  }
  // Joins UTF-16 units into code points, holding a high surrogate in high_ until the next unit
  // arrives. D83D then DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A surrogate without
  // its partner becomes U+FFFD, and the unit that broke the pair is still handled in its own
  // right.
  void out_utf16(char32_t unit, std::string& out) {
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        base::append_utf8(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00), out);
        high_ = 0;
        return;
      }
      base::append_utf8(U'\uFFFD', out);
      high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      high_ = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      base::append_utf8(U'\uFFFD', out);
    else
      base::append_utf8(unit, out);
  }
  // Ends a string: a high surrogate still waiting becomes U+FFFD, and clearing high_ keeps it from
  // pairing with the first unit of the next string.
  void flush_utf16(std::string& out) {
    if (high_ != 0) base::append_utf8(U'\uFFFD', out);
    high_ = 0;
  }

  std::string bytes_;
  std::vector<std::size_t> seams_;
  std::size_t pos_ = 0;
  char32_t high_ = 0;
};

constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A, kContinue = 0x003C, kCodePage = 0x0042;
constexpr std::uint16_t kBiff5 = 0x0500, kBiff8 = 0x0600;

// The records of a substream starting at `offset`, up to its EOF.
std::vector<Record> read_records(std::string_view stream, std::size_t offset) {
  std::vector<Record> records;
  // A record is a 4-byte header, type and length, followed by its data. A stream that runs out
  // before an EOF record is an error, so callers get a complete substream with the EOF as its last
  // entry.
  while (offset + 4 <= stream.size()) {
    const std::uint16_t type =
        static_cast<std::uint16_t>(static_cast<unsigned char>(stream[offset]) |
                                   static_cast<unsigned char>(stream[offset + 1]) << 8);
    const std::size_t len = static_cast<unsigned char>(stream[offset + 2]) |
                            static_cast<unsigned char>(stream[offset + 3]) << 8;
    if (offset + 4 + len > stream.size()) truncated();
    records.push_back({type, stream.substr(offset + 4, len), offset});
    offset += 4 + len;
    if (type == kEof) return records;
  }
  throw WorkbookError("BIFF substream has no end");
}

std::uint16_t u16(std::string_view d, std::size_t pos) {
  if (pos + 2 > d.size()) truncated();
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[pos]) |
                                    static_cast<unsigned char>(d[pos + 1]) << 8);
}
std::uint32_t u32(std::string_view d, std::size_t pos) {
  return u16(d, pos) | static_cast<std::uint32_t>(u16(d, pos + 2)) << 16;
}
double f64(std::string_view d, std::size_t pos) {
  if (pos + 8 > d.size()) truncated();
  double v;
  // memcpy allows the field to lie at any alignment; the bytes are taken in the host's order.
  std::memcpy(&v, d.data() + pos, 8);
  return v;
}

struct SheetEntry {
  std::string name;
  std::uint32_t offset;
  std::uint8_t type;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// sheets_ and names_ grow together while the globals are read, so one index selects the same sheet
// in both.
class XlsWorkbook final : public Workbook {
 public:
  explicit XlsWorkbook(const std::filesystem::path& path) {
    std::string file;
    try {
      file = read_whole_file(path);
    } catch (const DocParseError& e) {
      // Callers of the workbook interface expect WorkbookError, so a failure to read the file is
      // thrown again as that type.
      throw WorkbookError(e.payload());
    }
    // A file written for both Excel 97 and Excel 95 holds both streams: the BIFF8 one first.
    std::optional<std::string> stream = read_compound_stream(file, {"Workbook", "Book"});
    if (!stream) throw WorkbookError("compound file holds no Workbook stream");
    // read_globals parses stream_, so the stream must be in place first. It is kept afterwards
    // because read_sheet parses it again from a sheet's offset.
    stream_ = std::move(*stream);
    read_globals();
  }

  const std::vector<std::string>& sheet_names() const noexcept override { return names_; }

  Sheet read_sheet(std::size_t index) override {
    const SheetEntry& entry = sheets_.at(index);
    Sheet sheet;
    // Charts and modules have no cell grid and give an empty sheet; macro sheets are read like
    // worksheets.
    if (entry.type != 0 && entry.type != 1) return sheet;
    if (entry.offset >= stream_.size()) throw WorkbookError("sheet offset is out of range");
    const std::vector<Record> records = read_records(stream_, entry.offset);
    if (records.empty() || records.front().type != kBof)
      throw WorkbookError("sheet has no BOF record");
    SheetRangeBuilder cells;
    // The whole list and an index are handed over, not one record, because a formula may need the
    // records after its own.
    for (std::size_t i = 0; i < records.size(); ++i) read_cell_record(records, i, cells, sheet);
    sheet.range = std::move(cells).build();
    return sheet;
  }

 private:
  void read_globals() {
    const std::vector<Record> records = read_records(stream_, 0);
    if (records.empty() || records.front().type != kBof) throw WorkbookError("not a BIFF workbook");
    // The BOF data starts with the version, which settles how text is stored; biff8_ must be set
    // before the first call of text().
    const std::uint16_t version = u16(records.front().data, 0);
    if (version != kBiff8 && version != kBiff5)
      throw WorkbookError("only BIFF5 and BIFF8 workbooks (Excel 5.0 and later) are supported");
    biff8_ = version == kBiff8;
    // The code page is looked up in a pass of its own, so that decoder_ is ready before the main
    // loop decodes sheet names and formats, wherever the CODEPAGE record stands.
    if (!biff8_) {
      for (const Record& r : records)
        if (r.type == kCodePage && r.data.size() >= 2) decoder_ = CodePageDecoder(u16(r.data, 0));
    }
    DateFormatTable formats;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Record& r = records[i];
      switch (r.type) {
        case 0x002F:
          throw WorkbookError("workbook is encrypted");
        case 0x0085: {  // BOUNDSHEET
          RecordData d(r.data);
          SheetEntry e{};
          e.offset = d.u32();
          // This byte holds the sheet's visibility; it is skipped, so hidden sheets are listed
          // like the others.
          d.u8();
          e.type = d.u8();
          const std::uint8_t chars = d.u8();
          e.name = text(d, chars, false);
          names_.push_back(e.name);
          sheets_.push_back(std::move(e));
          break;
        }
        case 0x041E: {  // FORMAT
          RecordData d(r.data);
          const std::uint16_t id = d.u16();
          // The length field of a format string is two bytes wide in BIFF8 and one byte in BIFF5.
          const std::uint16_t chars = biff8_ ? d.u16() : d.u8();
          formats.add_custom(id, text(d, chars, false));
          break;
        }
        case 0x00E0:  // XF
          // The format id sits at offset 2, after the font index. XF records are added in stream
          // order because cells refer to them by position.
          formats.add_cell_format(u16(r.data, 2));
          break;
        case 0x00FC:  // SST (BIFF8)
          read_shared_strings(records, i);
          break;
        default:
          break;
      }
    }
    // Resolved after the loop, once the custom formats and the XF records have both been
    // collected.
    date_xfs_ = formats.resolve();
  }

  // Joins the SST record with the CONTINUE records directly behind it, then reads the strings in
  // order, since LABELSST cells refer to them by position.
  void read_shared_strings(const std::vector<Record>& records, std::size_t i) {
    RecordData d(records[i].data);
    for (std::size_t j = i + 1; j < records.size() && records[j].type == kContinue; ++j)
      d.append(records[j].data);
    // The first count is the number of references in the workbook; the second, the number of
    // distinct strings, governs the loop.
    d.u32();
    const std::uint32_t unique = d.u32();
    // A string needs at least 3 bytes, two for its length and one for its flags, so the data left
    // bounds the reservation. A stated count of a million with 300 bytes left reserves 100
    // entries.
    strings_.reserve(std::min<std::size_t>(unique, d.remaining() / 3));
    // Data that ends early leaves a shorter table without an error here; a cell pointing past it
    // fails in read_cell_record.
    for (std::uint32_t k = 0; k < unique && d.remaining() > 0; ++k) {
      const std::uint16_t chars = d.u16();
      strings_.push_back(d.string(chars, true));
    }
  }

  Cell number_cell(std::uint16_t xf, double v) const {
    return is_date(xf) ? Cell::of_date_time(v) : Cell::of_float(v);
  }

  // An XF number beyond the table counts as not a date, so the cell stays a plain number.
  bool is_date(std::uint16_t xf) const { return xf < date_xfs_.size() && date_xfs_[xf]; }

  // A string of `chars` characters: an XLUnicodeString body in BIFF8, bytes in BIFF5.
  std::string text(RecordData& d, std::size_t chars, bool rich_allowed) {
    if (biff8_) return d.string(chars, rich_allowed);
    return decoder_.decode(d.bytes(chars));
  }

  void read_cell_record(const std::vector<Record>& records, std::size_t i, SheetRangeBuilder& cells,
                        Sheet& sheet) {
    const std::string_view d = records[i].data;
    switch (records[i].type) {
      case 0x0203:  // NUMBER
        cells.add(u16(d, 0), u16(d, 2), number_cell(u16(d, 4), f64(d, 6)));
        break;
      case 0x027E:  // RK
        cells.add(u16(d, 0), u16(d, 2), rk_cell(u32(d, 6), is_date(u16(d, 4))));
        break;
      case 0x00BD: {  // MULRK
        const std::uint16_t row = u16(d, 0);
        const std::uint16_t first = u16(d, 2);
        if (d.size() < 6) truncated();
        // The data is row and first column (4 bytes), 6 bytes per cell, then the last column (2
        // bytes). For 3 cells that is 24 bytes, and (24 - 6) / 6 = 3; the cell at k = 2 has its XF
        // at 16 and its value at 18.
        const std::size_t n = (d.size() - 6) / 6;
        for (std::size_t k = 0; k < n; ++k)
          cells.add(row, static_cast<std::uint32_t>(first + k),
                    rk_cell(u32(d, 6 + k * 6), is_date(u16(d, 4 + k * 6))));
        break;
      }
      case 0x00FD: {  // LABELSST (BIFF8)
        const std::uint32_t index = u32(d, 6);
        if (index >= strings_.size())
          throw WorkbookError("shared string index " + std::to_string(index) + " is out of range");
        cells.add(u16(d, 0), u16(d, 2), Cell::of_string(strings_[index]));
        break;
      }
      case 0x0204:    // LABEL
      case 0x00D6: {  // RSTRING
        RecordData r(d);
        const std::uint16_t row = r.u16(), col = r.u16();
        r.u16();
        const std::uint16_t chars = r.u16();
        cells.add(row, col, Cell::of_string(text(r, chars, false)));
        break;
      }
      case 0x0205: {  // BOOLERR
        if (d.size() < 8) truncated();
        const auto value = static_cast<std::uint8_t>(d[6]);
        // Byte 7 tells whether byte 6 is a boolean (0) or an error code; an unknown code adds no
        // cell.
        if (d[7] == 0) {
          cells.add(u16(d, 0), u16(d, 2), Cell::of_bool(value != 0));
        } else if (const auto error = cell_error_from_code(value)) {
          cells.add(u16(d, 0), u16(d, 2), Cell::of_error(*error));
        }
        break;
      }
      case 0x0006:  // FORMULA: its cached result
        read_formula(records, i, cells);
        break;
      case 0x00E5: {  // MERGECELLS
        const std::uint16_t count = u16(d, 0);
        for (std::size_t k = 0; k < count; ++k) {
          const std::size_t at = 2 + k * 8;
          // The record stores first row, last row, first column, last column, while MergedRange
          // wants both starts first, hence the offsets 0, 4, 2, 6.
          sheet.merged.push_back({u16(d, at), u16(d, at + 4), u16(d, at + 2), u16(d, at + 6)});
        }
        break;
      }
      default:
        break;
    }
  }

  // Adds a formula's cached result, held in the 8 bytes at offset 6; the formula itself is not
  // evaluated.
  void read_formula(const std::vector<Record>& records, std::size_t i, SheetRangeBuilder& cells) {
    const std::string_view d = records[i].data;
    if (d.size() < 14) truncated();
    const std::uint16_t row = u16(d, 0), col = u16(d, 2), xf = u16(d, 4);
    // 0xFFFF in the top two bytes would make the double a NaN, so that pattern marks a result that
    // is not a number. Byte 6 then gives its kind, and byte 8 the boolean or error code.
    if (u16(d, 12) != 0xFFFF) {
      cells.add(row, col, number_cell(xf, f64(d, 6)));
      return;
    }
    switch (static_cast<std::uint8_t>(d[6])) {
      case 0: {  // a string, in the STRING record that follows
        for (std::size_t j = i + 1; j < records.size(); ++j) {
          // Other records may stand between the formula and its STRING record, so they are passed
          // over; if no STRING follows, no cell is added.
          if (records[j].type != 0x0207) continue;
          RecordData r(records[j].data);
          for (std::size_t k = j + 1; k < records.size() && records[k].type == kContinue; ++k)
            r.append(records[k].data);
          const std::uint16_t chars = r.u16();
          cells.add(row, col, Cell::of_string(text(r, chars, false)));
          return;
        }
        return;
      }
      case 1:
        cells.add(row, col, Cell::of_bool(d[8] != 0));
        return;
      case 2:
        if (const auto error = cell_error_from_code(static_cast<std::uint8_t>(d[8])))
          cells.add(row, col, Cell::of_error(*error));
        return;
      case 3:
        cells.add(row, col, Cell::of_string(""));
        return;
      default:
        return;
    }
  }

  std::string stream_;
  bool biff8_ = true;
  CodePageDecoder decoder_{1252};  // BIFF5 text; a workbook without CODEPAGE is in 1252
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> names_;
  std::vector<std::string> strings_;
  // Indexed by XF number; true where that XF's number format shows a date or time.
  std::vector<bool> date_xfs_;
};

}  // namespace

std::unique_ptr<Workbook> open_xls(const std::filesystem::path& path) {
  return std::make_unique<XlsWorkbook>(path);
}

}  // namespace tallow::docparse
