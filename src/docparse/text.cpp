/*
 * Turns raw bytes into UTF-8 and supplies white space, path and file reading helpers.
 * decode_text_bytes looks for a byte order mark, else asks uchardet for a guess and maps it to a
 * table name; whatwg_decode then looks the name up and decode_as sends the bytes to the UTF-8,
 * UTF-16 or ICU routine. CodePageDecoder is a separate route with its own table of numbers. The
 * path helpers all start from path_file_name, so they agree on what the file name is.
 */
#include "docparse/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <tuple>
#include <utility>

#include "base/fs.h"
#include "base/unicode.h"
#include "docparse/document.h"

namespace tallow::docparse {
namespace {

// A WHATWG encoding this decoder serves and the ICU converter that decodes it.
struct Encoding {
  std::string_view name;
  // decode_as must catch the nullptr rows by name before it reaches ICU, where a null name would
  // open the default converter.
  const char* icu;  // nullptr: decoded here (UTF-8, UTF-16)
};

// Names are compared exactly, case included, and whatwg_name_for_detected also searches this table
// by name pattern. The size is written out, so a new row needs the count changed with it.
constexpr std::array<Encoding, 34> kEncodings{{
    {"UTF-8", nullptr},
    {"UTF-16LE", nullptr},
    {"UTF-16BE", nullptr},
    {"windows-1252", "windows-1252"},
    {"IBM866", "ibm-866"},
    {"ISO-8859-2", "ISO-8859-2"},
    {"ISO-8859-3", "ISO-8859-3"},
    {"ISO-8859-4", "ISO-8859-4"},
    {"ISO-8859-5", "ISO-8859-5"},
    {"ISO-8859-6", "ISO-8859-6"},
    {"ISO-8859-7", "ISO-8859-7"},
    {"ISO-8859-8", "ISO-8859-8"},
    {"ISO-8859-10", "ISO-8859-10"},
    {"ISO-8859-13", "ISO-8859-13"},
    {"ISO-8859-14", "ISO-8859-14"},
    {"ISO-8859-15", "ISO-8859-15"},
    {"ISO-8859-16", "ISO-8859-16"},
    {"KOI8-R", "KOI8-R"},
    {"KOI8-U", "KOI8-U"},
    {"windows-874", "windows-874"},
    {"windows-1250", "windows-1250"},
    {"windows-1251", "windows-1251"},
    {"windows-1253", "windows-1253"},
    {"windows-1254", "windows-1254"},
    {"windows-1255", "windows-1255"},
    {"windows-1256", "windows-1256"},
    {"windows-1257", "windows-1257"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"gb18030", "gb18030"},
    {"Big5", "windows-950"},
    {"EUC-JP", "EUC-JP"},
    {"ISO-2022-JP", "ISO-2022-JP"},
    {"Shift_JIS", "windows-31j"},
}};
// This and kGbk stand outside the array, so loops over kEncodings do not see them and
// find_encoding checks them separately.
constexpr Encoding kEucKr{"EUC-KR", "windows-949"};
constexpr Encoding kGbk{"GBK", "GBK"};

// The result points at static storage and stays valid; nullptr means the name is not served.
const Encoding* find_encoding(std::string_view name) {
  for (const Encoding& e : kEncodings)
    if (e.name == name) return &e;
  if (name == kEucKr.name) return &kEucKr;
  if (name == kGbk.name) return &kGbk;
  return nullptr;
}

// The detector's answer (upper-case names) mapped to a WHATWG encoding. Answers that the
// Standard lacks, or maps to "replacement", fall back to windows-1252, which decodes anything.
std::string_view whatwg_name_for_detected(std::string_view detected) {
  // Only ASCII letters are raised, so the left column of kAliases has to be upper case to match.
  std::string upper(detected);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  struct Alias {
    std::string_view detected, whatwg;
  };
  static constexpr Alias kAliases[] = {
      {"UTF-8", "UTF-8"},
      {"UTF-16", "UTF-16LE"},
      {"UTF-16LE", "UTF-16LE"},
      {"UTF-16BE", "UTF-16BE"},
      {"ISO-8859-1", "windows-1252"},
      {"ISO-8859-9", "windows-1254"},
      {"ISO-8859-11", "windows-874"},
      {"TIS-620", "windows-874"},
      {"WINDOWS-874", "windows-874"},
      {"MAC-CYRILLIC", "x-mac-cyrillic"},
      {"X-MAC-CYRILLIC", "x-mac-cyrillic"},
      {"GB18030", "gb18030"},
      {"GB2312", "GBK"},
      {"GBK", "GBK"},
      {"BIG5", "Big5"},
      {"BIG5-HKSCS", "Big5"},
      {"EUC-JP", "EUC-JP"},
      {"SHIFT_JIS", "Shift_JIS"},
      {"ISO-2022-JP", "ISO-2022-JP"},
      {"EUC-KR", "EUC-KR"},
      {"UHC", "EUC-KR"},
      {"CP949", "EUC-KR"},
      {"IBM866", "IBM866"},
      {"CP866", "IBM866"},
      {"KOI8-R", "KOI8-R"},
      {"KOI8-U", "KOI8-U"},
  };
  // Answers are views of string literals or table names, never of `upper`, so they outlive this
  // call.
  for (const Alias& a : kAliases)
    if (a.detected == upper) return a.whatwg;
  // Twelve characters means exactly one digit after the prefix, and that digit picks the row:
  // "WINDOWS-1251" ends in 1 and finds "windows-1251". "windows-874" is one character shorter and
  // cannot match.
  if (upper.starts_with("WINDOWS-125") && upper.size() == 12) {
    for (const Encoding& e : kEncodings)
      if (e.name.size() == 12 && e.name.back() == upper.back() && e.name.starts_with("windows"))
        return e.name;
  }
  // The table spells these names in upper case already, so they compare directly. Parts 1, 9 and
  // 11 were taken by the aliases above.
  if (upper.starts_with("ISO-8859-")) {
    for (const Encoding& e : kEncodings)
      if (e.name == upper) return e.name;
  }
  return "windows-1252";
}

std::string_view detect_encoding(std::string_view bytes) {
  // Only the guess rests on this sample; the caller decodes all the bytes with it.
  const std::string_view sample = bytes.substr(0, 65536);
  std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(
      uchardet_new(), uchardet_delete);
  if (!detector) return "windows-1252";
  if (!sample.empty() && uchardet_handle_data(detector.get(), sample.data(), sample.size()) != 0)
    return "windows-1252";
  // Ends the input so that the detector settles its answer; it has to come before the charset is
  // asked for.
  uchardet_data_end(detector.get());
  // The string belongs to the detector. whatwg_name_for_detected copies it while the detector is
  // still alive.
  const char* answer = uchardet_get_charset(detector.get());
  // Plain ASCII reads the same in windows-1252, so it needs no case of its own.
  if (answer == nullptr || *answer == '\0' || std::strcmp(answer, "ASCII") == 0)
    return "windows-1252";
  return whatwg_name_for_detected(answer);
}

void decode_utf16(std::string_view bytes, bool little_endian, std::string& out) {
  // A two-byte unit takes at most three bytes of UTF-8, hence the factor 3/2; a pair turns four
  // bytes into four.
  out.reserve(out.size() + bytes.size() * 3 / 2);
  const auto unit_at = [&](std::size_t i) -> char32_t {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b1 << 8 | b0) : (b0 << 8 | b1);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit_at(i);
    // A high surrogate needs a low one after it. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 3 < bytes.size()) {
        const char32_t low = unit_at(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          base::append_utf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
          // Skips the low half; with the loop's own step the pair uses four bytes.
          i += 2;
          continue;
        }
      }
      // Only the lone half is replaced. The unit after it is decoded on its own in the next round,
      // so a good character there is kept.
      base::append_utf8(U'\uFFFD', out);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      base::append_utf8(U'\uFFFD', out);
    } else {
      base::append_utf8(u, out);
    }
  }
  if (i < bytes.size()) base::append_utf8(U'\uFFFD', out);  // an odd byte at the end
}

void decode_with_icu(std::string_view bytes, const char* converter_name, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> from(ucnv_open(converter_name, &status),
                                                          ucnv_close);
  UConverter* to_utf8 = nullptr;
  // Opened only when the source converter was, so one status check below covers both.
  if (U_SUCCESS(status)) to_utf8 = ucnv_open("UTF-8", &status);
  std::unique_ptr<UConverter, void (*)(UConverter*)> to(to_utf8, ucnv_close);
  // Without a converter the bytes are read as UTF-8 with replacements, so the caller still gets
  // text.
  if (U_FAILURE(status)) {
    out += base::to_utf8_lossy(bytes);
    return;
  }
  // Converted piece by piece through a small buffer: a target sized for the worst case would be
  // four times the input, every byte of it zeroed first.
  const std::size_t start = out.size();
  out.reserve(start + bytes.size() + 16);
  // Holds UTF-16 on its way between the two converters. Units not yet written out stay here
  // between rounds, so the buffer and its two pointers must live outside the loop.
  std::array<UChar, 1024> pivot{};
  UChar* pivot_source = pivot.data();
  UChar* pivot_target = pivot.data();
  std::array<char, 64 * 1024> buffer{};
  const char* source = bytes.data();
  // `first` resets both converters. It may be true in the first round only: a later reset would
  // lose the state of a character or shift sequence in progress.
  for (bool first = true;; first = false) {
    char* target = buffer.data();
    // ICU calls return at once when the status already holds a failure, so the overflow of the
    // last round must be cleared.
    status = U_ZERO_ERROR;
    ucnv_convertEx(to.get(), from.get(), &target, buffer.data() + buffer.size(), &source,
                   bytes.data() + bytes.size(), pivot.data(), &pivot_source, &pivot_target,
                   pivot.data() + pivot.size(), first, true, &status);
    // What was written counts even when the buffer ran full, so it is appended before the status
    // is looked at.
    out.append(buffer.data(), static_cast<std::size_t>(target - buffer.data()));
    // Overflow means that output is still waiting and `source` has kept its place. Every other
    // status ends the loop, success or failure.
    if (status != U_BUFFER_OVERFLOW_ERROR) break;
  }
  if (U_FAILURE(status)) {
    // Drops the partly converted text first, or the beginning would appear twice.
    out.resize(start);
    out += base::to_utf8_lossy(bytes);
  }
}

// Appends to `out` and leaves what it holds in place.
void decode_as(std::string_view bytes, const Encoding& encoding, std::string& out) {
  if (encoding.name == "UTF-8")
    out += base::to_utf8_lossy(bytes);
  else if (encoding.name == "UTF-16LE")
    decode_utf16(bytes, true, out);
  else if (encoding.name == "UTF-16BE")
    decode_utf16(bytes, false, out);
  else
    decode_with_icu(bytes, encoding.icu, out);
}

}  // namespace

std::string whatwg_decode(std::string_view bytes, std::string_view fallback) {
  const Encoding* encoding = find_encoding(fallback);
  // This name is in the table, so `encoding` is never null from here on.
  if (encoding == nullptr) encoding = find_encoding("windows-1252");
  // A mark outranks `fallback`: EF BB BF 41 decodes to "A" whichever name was passed. `bytes` is
  // the function's own view, so dropping the mark leaves the caller's untouched.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    encoding = find_encoding("UTF-8");
  } else if (bytes.starts_with("\xFE\xFF")) {
    bytes.remove_prefix(2);
    encoding = find_encoding("UTF-16BE");
  } else if (bytes.starts_with("\xFF\xFE")) {
    bytes.remove_prefix(2);
    encoding = find_encoding("UTF-16LE");
  }
  std::string out;
  decode_as(bytes, *encoding, out);
  return out;
}

namespace {

// The ICU converter of a code page a CODEPAGE record names, or none.
const char* code_page_converter(std::uint16_t code_page) {
  struct Page {
    std::uint16_t number;
    const char* icu;
  };
  static constexpr Page kPages[] = {
      {367, "US-ASCII"},        {437, "ibm-437"},          {720, "ibm-720"},
      {737, "ibm-737"},         {775, "ibm-775"},          {850, "ibm-850"},
      {852, "ibm-852"},         {855, "ibm-855"},          {857, "ibm-857"},
      {858, "ibm-858"},         {860, "ibm-860"},          {861, "ibm-861"},
      {862, "ibm-862"},         {863, "ibm-863"},          {864, "ibm-864"},
      {865, "ibm-865"},         {866, "ibm-866"},          {869, "ibm-869"},
      {874, "windows-874"},     {932, "windows-932"},      {936, "windows-936"},
      {949, "windows-949"},     {950, "windows-950"},      {1250, "windows-1250"},
      {1251, "windows-1251"},   {1252, "windows-1252"},    {1253, "windows-1253"},
      {1254, "windows-1254"},   {1255, "windows-1255"},    {1256, "windows-1256"},
      {1257, "windows-1257"},   {1258, "windows-1258"},    {10000, "macintosh"},
      {10006, "x-mac-greek"},   {10007, "x-mac-cyrillic"}, {10029, "x-mac-centraleurroman"},
      {10081, "x-mac-turkish"}, {32768, "macintosh"},      {32769, "windows-1252"},
  };
  // A page missing from the table gives nullptr, which the constructor below turns into
  // windows-1252.
  for (const Page& p : kPages)
    if (p.number == code_page) return p.icu;
  return nullptr;
}

}  // namespace

// Defined here because text.h only declares UConverter and does not include ICU.
void CodePageDecoder::Close::operator()(UConverter* converter) const noexcept {
  ucnv_close(converter);
}

// There are two fallbacks: an unknown page opens windows-1252, and a converter ICU cannot open
// leaves converter_ empty, which decode() handles without ICU.
CodePageDecoder::CodePageDecoder(std::uint16_t code_page) {
  const char* name = code_page_converter(code_page);
  UErrorCode status = U_ZERO_ERROR;
  converter_.reset(ucnv_open(name != nullptr ? name : "windows-1252", &status));
  if (U_FAILURE(status)) converter_.reset();
}

// A moved-from decoder has no converter left and would read bytes from 0x80 up as Latin-1.
CodePageDecoder::CodePageDecoder(CodePageDecoder&&) noexcept = default;
CodePageDecoder& CodePageDecoder::operator=(CodePageDecoder&&) noexcept = default;
CodePageDecoder::~CodePageDecoder() = default;

std::string CodePageDecoder::decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // ASCII is ASCII in every code page served: most strings need no converter.
  std::size_t ascii = 0;
  while (ascii < bytes.size() && static_cast<unsigned char>(bytes[ascii]) < 0x80) ++ascii;
  out.append(bytes.substr(0, ascii));
  if (ascii == bytes.size()) return out;
  bytes.remove_prefix(ascii);
  if (!converter_) {
    // Each byte becomes the code point of the same number: 0xE9 gives U+00E9, two bytes in UTF-8.
    for (const char c : bytes) base::append_utf8(static_cast<unsigned char>(c), out);
    return out;
  }
  // One unit a byte is room enough for every code page served; the exact size is asked once more.
  std::u16string units(bytes.size() + 1, u'\0');
  // Captures by reference, so the second call sees the enlarged buffer.
  const auto convert = [&] {
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t n =
        ucnv_toUChars(converter_.get(), units.data(), static_cast<std::int32_t>(units.size()),
                      bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
    return std::pair{n, status};
  };
  auto [n, status] = convert();
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow `n` is the full length needed; the extra unit leaves room for the
    // terminator.
    units.assign(static_cast<std::size_t>(n) + 1, u'\0');
    std::tie(n, status) = convert();
  }
  if (U_FAILURE(status)) {
    // Only the part from the first non-ASCII byte on is decoded this way; the ASCII prefix is
    // already in `out`.
    out += base::to_utf8_lossy(bytes);
    return out;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    char32_t c = units[static_cast<std::size_t>(i)];
    // Joins a surrogate pair with the same sum as decode_utf16; the bound on `i` keeps the
    // look-ahead inside the converted units.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
      const char32_t low = units[static_cast<std::size_t>(i) + 1];
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A surrogate still here had no partner, and UTF-8 has no form for one.
    if (c >= 0xD800 && c <= 0xDFFF) c = U'\uFFFD';
    base::append_utf8(c, out);
  }
  return out;
}

DecodedText decode_text_bytes(std::string_view bytes) {
  // The mark is cut off here and only reported through the label, which tells a marked file from a
  // guessed one.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return {whatwg_decode(bytes.substr(3), "UTF-8"), "UTF-8 (BOM)"};
  if (bytes.starts_with("\xFF\xFE"))
    return {whatwg_decode(bytes.substr(2), "UTF-16LE"), "UTF-16 LE (BOM)"};
  if (bytes.starts_with("\xFE\xFF"))
    return {whatwg_decode(bytes.substr(2), "UTF-16BE"), "UTF-16 BE (BOM)"};
  const std::string_view guess = detect_encoding(bytes);
  return {whatwg_decode(bytes, guess), guess};
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Starting as if after a space drops leading white space: " a \t\n b " becomes "a b".
  bool after_space = true;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      // Tab to carriage return and the space are the ASCII part of White_Space; they are tested
      // here without a full decode.
      if ((b >= 0x09 && b <= 0x0D) || b == 0x20) {
        if (!after_space) out.push_back(' ');
        after_space = true;
      } else {
        out.push_back(static_cast<char>(b));
        after_space = false;
      }
      ++pos;
      continue;
    }
    const base::Utf8Step step = base::decode_utf8(text, pos);
    // An invalid sequence is not white space; its bytes are copied unchanged, so the output is
    // valid UTF-8 only if the input was.
    if (step.valid && base::is_white_space(step.code_point)) {
      if (!after_space) out.push_back(' ');
      after_space = true;
    } else {
      out.append(text.substr(pos, step.length));
      after_space = false;
    }
    pos += step.length;
  }
  // Runs are already single, so at most one space can be left at the end.
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::optional<std::string> path_file_name(const std::filesystem::path& path) {
  // Works on the raw bytes, so a name that is not valid UTF-8 still comes through here.
  const std::string& s = path.native();
  std::size_t end = s.size();
  while (true) {
    while (end > 0 && s[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;
    std::size_t begin = s.rfind('/', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    const std::string_view component(s.data() + begin, end - begin);
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (begin == 0) return std::nullopt;  // "." alone names the current folder
      // Steps back over the "." and looks again: "a/b/./" loses its slash, then the ".", and
      // answers "b".
      end = begin;
      continue;
    }
    return std::string(component);
  }
}

namespace {

// Splits a file name into stem and extension the way the dispatch rule reads it.
std::pair<std::string, std::optional<std::string>> split_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the stem: ".profile" has no extension, while "a.tar.gz" splits into
  // "a.tar" and "gz".
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  // Letter case and bytes are kept as they are; lower_extension adds the folding and the UTF-8
  // check.
  return split_name(*name).second;
}

std::optional<std::string> path_stem_text(const std::filesystem::path& path) {
  const auto name = path_file_name(path);
  if (!name) return std::nullopt;
  std::string stem = split_name(*name).first;
  // Only the stem is checked, so invalid bytes in the extension do not cost the title.
  if (!base::is_valid_utf8(stem)) return std::nullopt;
  return stem;
}

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  auto ext = path_extension(path);
  if (!ext || !base::is_valid_utf8(*ext)) return std::nullopt;
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

namespace {

DocParseError file_too_large() {
  return DocParseError(DocParseErrorKind::Io,
                       "file too large (limit " + std::to_string(kMaxWholeFileBytes) + " bytes)");
}

}  // namespace

std::string read_whole_file(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw DocParseError::io(errno);
  struct stat st {};
  // Asking the open descriptor, not the path, ties the type and size to the very file that is read
  // below.
  if (::fstat(fd.get(), &st) != 0) throw DocParseError::io(errno);
  // Opening a folder for reading succeeds, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) throw DocParseError::io(EISDIR);
  // Checked before the buffer is allocated; the loop repeats the check for files whose size was
  // not known.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxWholeFileBytes) throw file_too_large();
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == bytes.size()) {
      // The file may have grown since fstat, or report no size at all.
      if (bytes.size() > kMaxWholeFileBytes) throw file_too_large();
      // Even a file of steady size gets here once, to leave room for the read that returns 0: 1000
      // bytes grow to 67536. The cap is one byte past the limit, so a file of exactly the limit
      // can still reach its end while a longer one fills the buffer and is refused.
      bytes.resize(std::min<std::size_t>(bytes.size() * 2 + 65536, kMaxWholeFileBytes + 1));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      // A signal interrupted the call before any data came; the same read is tried again.
      if (errno == EINTR) continue;
      throw DocParseError::io(errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled > kMaxWholeFileBytes) throw file_too_large();
  // Cuts off the zero bytes that were never filled.
  bytes.resize(filled);
  return bytes;
}

}  // namespace tallow::docparse
