/*
 * Turns the rich-text HTML of page header and footer sections into Excel control codes, and loads
 * and stores those sections as one SQLite row per file_id. compose_excel_header_footer gives every
 * non-empty section its own SectionWriter and joins the results. The writer walks the HTML once:
 * text collects in pending_, and a tag first flushes that text and then appends its own codes.
 * Span and font elements, apart from field spans, leave a Frame on a stack, from which their end
 * tag restores the earlier look. Attribute text goes through split_attributes and colours through
 * parse_css_color_hex.
 */
#include "data_table/header_footer.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(DataTableHeaderFooter, "DataTableHeaderFooter",
                          field("fileId", &DataTableHeaderFooter::file_id),
                          field("headerLeft", &DataTableHeaderFooter::header_left),
                          field("headerCenter", &DataTableHeaderFooter::header_center),
                          field("headerRight", &DataTableHeaderFooter::header_right),
                          field("footerLeft", &DataTableHeaderFooter::footer_left),
                          field("footerCenter", &DataTableHeaderFooter::footer_center),
                          field("footerRight", &DataTableHeaderFooter::footer_right),
                          field("differentFirst", &DataTableHeaderFooter::different_first),
                          field("differentOddEven", &DataTableHeaderFooter::different_odd_even),
                          field("createdAt", &DataTableHeaderFooter::created_at),
                          field("updatedAt", &DataTableHeaderFooter::updated_at))

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One attribute of a start tag, split from the others once.
struct Attribute {
  std::string name;  // in ASCII lower case
  std::string value;
  bool has_value = false;  // written with "="
  bool quoted = false;
  bool closed = true;  // false: its quote never ends (then it is the tag's last attribute)
};

// The attributes of a tag's text after its name: names end at white space, "=" or "/"; a value
// is quoted with ' or ", or runs to the next white space.
std::vector<Attribute> split_attributes(std::string_view text) {
  // Every round uses up a name, a value or a slash, so the loop ends on malformed text too. For
  // style="a:b" data-f=page it gives two attributes, the first quoted and the second not.
  std::vector<Attribute> out;
  std::size_t pos = 0;
  const auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  while (true) {
    skip_space();
    while (pos < text.size() && text[pos] == '/') ++pos;
    skip_space();
    if (pos >= text.size()) return out;
    const std::size_t name_start = pos;
    while (pos < text.size() && !is_space(text[pos]) && text[pos] != '=' && text[pos] != '/') ++pos;
    Attribute a;
    a.name = base::ascii_lower(text.substr(name_start, pos - name_start));
    skip_space();
    if (pos < text.size() && text[pos] == '=') {
      ++pos;
      skip_space();
      a.has_value = true;
      if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) {
        a.quoted = true;
        // The closing quote must be the same character as the opening one, so a value in double
        // quotes may contain single quotes. Without a closing quote the rest of the text becomes
        // the value.
        const std::size_t close = text.find(text[pos], pos + 1);
        a.closed = close != std::string_view::npos;
        const std::size_t end = a.closed ? close : text.size();
        a.value = std::string(text.substr(pos + 1, end - pos - 1));
        pos = a.closed ? close + 1 : text.size();
      } else {
        // An unquoted value stops at white space and not at a slash, so size=3/ has the value
        // "3/".
        const std::size_t value_start = pos;
        while (pos < text.size() && !is_space(text[pos])) ++pos;
        a.value = std::string(text.substr(value_start, pos - value_start));
      }
    }
    // A stray "=" gives an empty name. It and its value are read past, so the scan moves on, but
    // nothing is stored.
    if (!a.name.empty()) out.push_back(std::move(a));
  }
}

// The first attribute named `name` (ASCII lower case), or null.
const Attribute* find_attribute(const std::vector<Attribute>& attributes, std::string_view name) {
  // With duplicate names the earliest one wins. The pointer refers into the vector, which must
  // outlive its use.
  for (const Attribute& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Its value when it was written with a closed quote.
std::optional<std::string> quoted_value(const Attribute* a) {
  if (a == nullptr || !a->has_value || !a->quoted || !a->closed) return std::nullopt;
  return a->value;
}

// The whole text must be a decimal number that fits 32 bits: "12px", "-1", "4294967296" and the
// empty text all give none. from_chars takes no plus sign itself, so one is cut off first where
// the caller allows it.
std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus) {
  if (allow_plus && text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return v;
}

// What end_element needs to undo one span or font. The optional members hold what the element
// itself set and stay empty where it set nothing, so the value to go back to is looked up in the
// enclosing frames.
struct Frame {
  std::optional<std::string> font;
  std::optional<std::string> color;
  std::optional<std::uint32_t> size;
  bool bold, italic, underline, strike;  // the switches before the element
};

// Good for a single run: the text is moved out at the end, and the switches and frames belong to
// one section.
class SectionWriter {
 public:
  explicit SectionWriter(char section) : code_{'&', section} { out_ = code_; }

  std::string run(std::string_view html) {
    std::size_t i = 0;
    while (i < html.size()) {
      if (html[i] != '<') {
        // Text inside a field element is a sample that the field's code replaces, so it is dropped
        // until the element ends.
        if (!field_open_) pending_ += html[i];
        ++i;
        continue;
      }
      // Text before the tag has to go out ahead of the tag's codes, or those codes would apply to
      // it as well.
      flush_pending();
      const std::size_t close = html.find('>', i + 1);
      // A tag without ">" takes the rest of the section as its text, and the loop then ends.
      const std::size_t end = close == std::string_view::npos ? html.size() : close;
      tag(html.substr(i + 1, end - i - 1));
      i = close == std::string_view::npos ? html.size() : close + 1;
    }
    // Text after the last tag is still waiting here. Switches left on are then closed, so "<b>x"
    // in the left section gives "&L&Bx&B".
    flush_pending();
    set(bold_, false, "&B");
    set(italic_, false, "&I");
    set(underline_, false, "&U");
    set(strike_, false, "&S");
    return std::move(out_);
  }

 private:
  void flush_pending() {
    out_ += pending_;
    pending_.clear();
  }

  void set(bool& flag, bool on, std::string_view code) {
    // The same code turns a style on and off, so writing it when nothing changes would flip the
    // style the wrong way. Every change of a switch therefore goes through here.
    if (flag == on) return;
    flag = on;
    out_ += code;
  }

  void font_code(std::string_view name) {
    out_ += "&\"";
    out_ += name;
    out_ += '"';
  }

  void tag(std::string_view raw) {
    const std::string_view text = base::trim(raw);
    // The name ends at the first space. "br /" thus has the name "br", while "br/" keeps its
    // slash, which is why both spellings are compared below.
    const std::size_t space = text.find(' ');
    const std::string name = base::to_lower(text.substr(0, space));
    const std::string_view attributes =
        space == std::string_view::npos ? std::string_view() : text.substr(space);
    if (name == "b" || name == "strong") {
      set(bold_, true, "&B");
    } else if (name == "/b" || name == "/strong") {
      set(bold_, false, "&B");
    } else if (name == "i" || name == "em") {
      set(italic_, true, "&I");
    } else if (name == "/i" || name == "/em") {
      set(italic_, false, "&I");
    } else if (name == "u") {
      set(underline_, true, "&U");
    } else if (name == "/u") {
      set(underline_, false, "&U");
    } else if (name == "s" || name == "del" || name == "strike") {
      set(strike_, true, "&S");
    } else if (name == "/s" || name == "/del" || name == "/strike") {
      set(strike_, false, "&S");
    } else if (name == "br" || name == "br/") {
      out_ += '\n';
      // The section code is repeated after the line break: "a<br>b" in the left section becomes
      // "&La", a line feed and "&Lb".
      out_ += code_;
    } else if (const char* field = field_code(
                   name.ends_with('/') ? std::string_view(name).substr(0, name.size() - 1)
                                       : std::string_view(name))) {
      // A trailing slash was cut off for the look-up, so "<page>" and "<page/>" both give "&P".
      out_ += field;
    } else if (name == "span") {
      span(split_attributes(attributes));
    } else if (name == "font") {
      font(split_attributes(attributes));
    } else if (name == "/span" || name == "/font") {
      end_element();
    }
  }

  // Serves tag names, which arrive in lower case, and data-f values, which are compared as
  // written. Null means that the name is no field.
  static const char* field_code(std::string_view name) {
    if (name == "page") return "&P";
    if (name == "pages") return "&N";
    if (name == "date") return "&D";
    if (name == "time") return "&T";
    if (name == "file") return "&F";
    if (name == "sheet") return "&A";
    return nullptr;
  }

  // Must be called before the element's own styles are applied, since it records the switches that
  // the end tag returns to.
  Frame frame_now() const { return Frame{{}, {}, {}, bold_, italic_, underline_, strike_}; }

  void span(const std::vector<Attribute>& attributes) {
    // A field stands in for its sample text, written quoted or not.
    if (const Attribute* field = find_attribute(attributes, "data-f");
        field != nullptr && field->has_value && field->closed) {
      // An unknown field name writes no code, but the element still counts as a field and its text
      // is dropped. No frame is pushed for it, which end_element relies on.
      if (const char* code = field_code(field->value)) out_ += code;
      field_open_ = true;
      return;
    }
    Frame frame = frame_now();
    if (auto style = quoted_value(find_attribute(attributes, "style"))) apply_style(*style, frame);
    // Pushed even without a usable style, so that the matching end tag pops this frame and not
    // that of an enclosing element.
    frames_.push_back(std::move(frame));
  }

  void apply_style(std::string_view style, Frame& frame) {
    std::size_t from = 0;
    while (from <= style.size()) {
      // The last declaration needs no semicolon: the end of the style stands in for it. from then
      // becomes size + 1, which ends the loop, and an empty style passes through once without
      // effect.
      const std::size_t semi = std::min(style.find(';', from), style.size());
      const std::string_view piece = base::trim(style.substr(from, semi - from));
      from = semi + 1;
      const std::size_t colon = piece.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string property = base::to_lower(base::trim(piece.substr(0, colon)));
      // Keywords are compared in lower case, but a font name has to keep its written case, so both
      // forms are handed on.
      const std::string_view written = base::trim(piece.substr(colon + 1));
      const std::string value = base::to_lower(written);
      declaration(property, value, written, frame);
    }
  }

  void declaration(std::string_view property, std::string_view value, std::string_view written,
                   Frame& frame) {
    if (property == "color") {
      if (auto color = parse_css_color_hex(value)) {
        out_ += "&K" + *color;
        frame.color = std::move(color);
      }
    } else if (property == "font-size") {
      std::size_t digits = 0;
      while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
      // Only the leading digits count, and a value without them, such as "large", is ignored.
      auto n = parse_u32(value.substr(0, digits), false);
      if (!n) return;
      if (value.ends_with("px")) {
        // Pixels become points at 1.333 pixels each: "16px" gives 16 / 1.333 = 12.003, rounded to
        // 12 and written as "&12". The clamp keeps the cast back to 32 bits in range.
        const double points = std::round(static_cast<double>(*n) / 1.333);
        n = static_cast<std::uint32_t>(std::clamp(points, 0.0, 4294967295.0));
      }
      out_ += "&" + std::to_string(*n);
      frame.size = n;
    } else if (property == "font-style") {
      if (value == "italic" || value == "oblique") set(italic_, true, "&I");
    } else if (property == "font-weight") {
      if (value == "bold" || value == "700" || value == "800" || value == "900") {
        set(bold_, true, "&B");
      }
    } else if (property == "font-family") {
      // Takes the first family of the list and strips its quotes, so 'Courier New', monospace
      // gives Courier New. The name is put in double quotes again by font_code.
      std::string_view name = base::trim(written.substr(0, written.find(',')));
      while (name.starts_with('"')) name.remove_prefix(1);
      while (name.ends_with('"')) name.remove_suffix(1);
      while (name.starts_with('\'')) name.remove_prefix(1);
      while (name.ends_with('\'')) name.remove_suffix(1);
      if (name.empty()) return;
      font_code(name);
      frame.font = std::string(name);
    } else if (property == "text-decoration") {
      // Searched as substrings because one value may ask for both, as in "underline line-through".
      if (value.find("underline") != std::string_view::npos) set(underline_, true, "&U");
      if (value.find("line-through") != std::string_view::npos) set(strike_, true, "&S");
    }
  }

  void font(const std::vector<Attribute>& attributes) {
    Frame frame = frame_now();
    if (auto face = quoted_value(find_attribute(attributes, "face"))) {
      font_code(*face);
      frame.font = std::move(face);
    }
    if (auto size = quoted_value(find_attribute(attributes, "size"))) {
      if (const auto n = parse_u32(*size, true)) {
        static constexpr std::uint32_t kPoints[] = {10, 12, 14, 16, 18, 20, 24};
        // HTML sizes 1 to 7 index the table from zero, so "3" gives kPoints[2], which is 14
        // points. "+2" is read as plain 2 and gives 12; numbers outside the range give 14.
        const std::uint32_t points = *n >= 1 && *n <= 7 ? kPoints[*n - 1] : 14;
        out_ += "&" + std::to_string(points);
        frame.size = points;
      }
    }
    if (auto color = quoted_value(find_attribute(attributes, "color"))) {
      // Lowered first because parse_css_color_hex compares colour names and "rgb(" in lower case.
      if (auto hex = parse_css_color_hex(base::to_lower(*color))) {
        out_ += "&K" + *hex;
        frame.color = std::move(hex);
      }
    }
    frames_.push_back(std::move(frame));
  }

  void end_element() {
    // A field left no frame behind, so its end must return before the stack is touched; otherwise
    // it would close the enclosing element.
    if (field_open_) {
      field_open_ = false;
      pending_.clear();
      return;
    }
    // An end tag without an open element is ignored.
    if (frames_.empty()) return;
    // Moved out before pop_back destroys the element, as its switches are needed just below.
    const Frame closed = std::move(frames_.back());
    frames_.pop_back();
    set(bold_, closed.bold, "&B");
    set(italic_, closed.italic, "&I");
    set(underline_, closed.underline, "&U");
    set(strike_, closed.strike, "&S");
    if (frames_.empty()) return;
    const Frame* size = nullptr;
    const Frame* color = nullptr;
    const Frame* font = nullptr;
    // Searches from the innermost open element outwards, separately for size, colour and font,
    // since they may come from different frames. With a 12pt span inside a red one, the end of the
    // inner span writes "&KFF0000" again and no size, because the outer span set none.
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (size == nullptr && it->size) size = &*it;
      if (color == nullptr && it->color) color = &*it;
      if (font == nullptr && it->font) font = &*it;
    }
    if (size != nullptr) out_ += "&" + std::to_string(*size->size);
    if (color != nullptr) out_ += "&K" + *color->color;
    if (font != nullptr) font_code(*font->font);
  }

  // "&" and the section letter; begins the output and is repeated after every line break.
  std::string code_;
  std::string out_;
  // Plain text read since the last tag and not yet written to out_.
  std::string pending_;
  bool bold_ = false, italic_ = false, underline_ = false, strike_ = false;
  // True from a field span until the next closing span or font tag.
  bool field_open_ = false;
  std::vector<Frame> frames_;
};

constexpr std::pair<std::string_view, std::string_view> kColorNames[] = {
    {"red", "FF0000"},     {"green", "00FF00"},   {"blue", "0000FF"},  {"black", "000000"},
    {"white", "FFFFFF"},   {"yellow", "FFFF00"},  {"cyan", "00FFFF"},  {"aqua", "00FFFF"},
    {"magenta", "FF00FF"}, {"fuchsia", "FF00FF"}, {"gray", "808080"},  {"grey", "808080"},
    {"silver", "C0C0C0"},  {"maroon", "800000"},  {"olive", "808000"}, {"purple", "800080"},
    {"teal", "008080"},    {"navy", "000080"}};

}  // namespace

std::optional<std::string> parse_css_color_hex(std::string_view raw) {
  const std::string_view value = base::trim(raw);
  if (value.starts_with('#')) {
    const std::string_view digits = value.substr(1);
    // Three bytes that are also three code points are all single-byte characters, so doubling them
    // byte by byte splits no character: "#f0a" gives "FF00AA".
    if (digits.size() == 3 && base::code_point_count(digits) == 3) {
      std::string out;
      for (char c : digits) out.append(2, c);
      return base::to_upper(out);
    }
    if (digits.size() == 6) return base::to_upper(digits);
    return std::nullopt;
  }
  if (value.starts_with("rgb(") && value.ends_with(')')) {
    // Drops the four bytes of "rgb(" and the closing bracket, five in all. "rgb(255, 0, 128)"
    // leaves "255, 0, 128" and ends as "FF0080".
    const std::string_view inner = value.substr(4, value.size() - 5);
    std::vector<std::uint32_t> parts;
    std::size_t from = 0;
    while (true) {
      const std::size_t comma = inner.find(',', from);
      // For the last part comma is npos, and substr cuts the oversized length at the end of the
      // text. An empty part, as in "rgb(1,,2)", fails to parse and so refuses the colour.
      const auto n = parse_u32(base::trim(inner.substr(from, comma - from)), true);
      if (!n) return std::nullopt;
      parts.push_back(*n);
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    return fmt::format("{:02X}{:02X}{:02X}", parts[0], parts[1], parts[2]);
  }
  for (const auto& [name, digits] : kColorNames) {
    if (value == name) return std::string(digits);
  }
  return std::nullopt;
}

std::optional<std::string> find_html_attribute_value(std::string_view attributes,
                                                     std::string_view name) {
  // The name is lowered to match the lowered names from split_attributes. quoted_value returns a
  // copy, so the result outlives the temporary vector.
  return quoted_value(find_attribute(split_attributes(attributes), base::ascii_lower(name)));
}

std::string convert_header_footer_html(std::string_view html, char section) {
  return SectionWriter(section).run(html);
}

std::string compose_excel_header_footer(std::string_view left, std::string_view center,
                                        std::string_view right) {
  std::string out;
  // The test looks at the HTML and not at its result, so a section of "<b></b>" still counts and
  // gives "&L&B&B".
  if (!left.empty()) out += convert_header_footer_html(left, 'L');
  if (!center.empty()) out += convert_header_footer_html(center, 'C');
  if (!right.empty()) out += convert_header_footer_html(right, 'R');
  return out;
}

std::optional<DataTableHeaderFooter> load_data_table_header_footer(sqlite::Connection& conn,
                                                                   std::string_view file_id) {
  try {
    return conn.query_optional(
        "SELECT file_id, header_left, header_center, header_right, footer_left, footer_center,"
        " footer_right, different_first, different_odd_even, created_at, updated_at"
        " FROM data_table_header_footer WHERE file_id = ?",
        [](sqlite::Statement& s) {
          // Columns are read by position into the members in declaration order, so the SELECT
          // list, these indexes and the struct must change together. Any non-zero flag reads as
          // true.
          return DataTableHeaderFooter{
              s.get<std::string>(0), s.get<std::string>(1),       s.get<std::string>(2),
              s.get<std::string>(3), s.get<std::string>(4),       s.get<std::string>(5),
              s.get<std::string>(6), s.get<std::int32_t>(7) != 0, s.get<std::int32_t>(8) != 0,
              s.get<std::string>(9), s.get<std::string>(10)};
        },
        file_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("查询 data_table_header_footer 失败: " + e.text());
  }
}

void upsert_data_table_header_footer(sqlite::Connection& conn, const DataTableHeaderFooter& r) {
  try {
    // The values are bound in the order of the column list. ON CONFLICT needs a unique key on
    // file_id, and created_at is missing from the update list, which is what keeps the stored one.
    conn.execute(
        "INSERT INTO data_table_header_footer (file_id, header_left, header_center, header_right,"
        " footer_left, footer_center, footer_right, different_first, different_odd_even,"
        " created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
        " ON CONFLICT(file_id) DO UPDATE SET header_left = excluded.header_left,"
        " header_center = excluded.header_center, header_right = excluded.header_right,"
        " footer_left = excluded.footer_left, footer_center = excluded.footer_center,"
        " footer_right = excluded.footer_right, different_first = excluded.different_first,"
        " different_odd_even = excluded.different_odd_even, updated_at = excluded.updated_at",
        r.file_id, r.header_left, r.header_center, r.header_right, r.footer_left, r.footer_center,
        r.footer_right, r.different_first ? 1 : 0, r.different_odd_even ? 1 : 0, r.created_at,
        r.updated_at);
  } catch (const sqlite::SqliteError& e) {
    throw Error("UPSERT data_table_header_footer 失败: " + e.text());
  }
}

}  // namespace tallow::data_table
