/*
 * Reads the docProps/core.xml and docProps/app.xml entries of a ZIP package and turns their
 * elements into members of one JSON object. Each part's text goes through a small pull parser; the
 * name of the last opened element is remembered until its text arrives, looked up in the part's
 * table, unescaped, and stored as an integer or a string. The parser hands out views into the XML
 * text, so that text must outlive the reader and the views taken from it. Failures surface as an
 * empty result or fewer members, not as errors.
 */
#include "file_metadata/office_extractor.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "zip/zip_reader.h"

namespace tallow::file_metadata {

namespace {

// Pairs of XML element name, without its namespace prefix, and the JSON key it is stored under.
// The two tables have no key in common, so neither part can replace a member of the other.
constexpr std::pair<std::string_view, std::string_view> kCoreTable[] = {
    {"title", "title"},
    {"creator", "author"},
    {"subject", "subject"},
    {"keywords", "keywords"},
    {"description", "description"},
    {"category", "category"},
    {"lastModifiedBy", "lastModifiedBy"},
    {"created", "createdAt"},
    {"modified", "modifiedAt"},
    {"revision", "revisions"},
};
constexpr std::pair<std::string_view, std::string_view> kAppTable[] = {
    {"Application", "application"},
    {"LastSavedBy", "lastSavedBy"},
    {"TotalTime", "totalTime"},
    {"Template", "template"},
    {"Pages", "pages"},
    {"Words", "words"},
    {"Characters", "characters"},
    {"Paragraphs", "paragraphs"},
    {"Lines", "lines"},
    {"Company", "company"},
};

// A pull reader over one XML text, as far as the properties parts need it: start, end and empty
// tags by qualified name, text trimmed (white-space-only text is not delivered), and everything
// else (comments, CDATA, declarations, processing instructions, the doctype) skipped. A comment
// ends the text before it, so the text after it is a text of its own.
class PullReader {
 public:
  // Other stands for input that was consumed but carries nothing for the caller. Eof and Error
  // both end the reading; after Error the position is not meant to be read from again.
  enum class Event { Start, End, Empty, Text, Other, Eof, Error };

  explicit PullReader(std::string_view xml) : xml_(xml) {}

  // Each call consumes at least one character or returns Eof or Error, so a loop that stops on
  // those two ends.
  Event next() {
    // Input that runs out with elements still open was cut short, which is an error and not a
    // normal end.
    if (at_ >= xml_.size()) return open_.empty() || !seen_root_ ? Event::Eof : Event::Error;
    if (xml_[at_] != '<') {
      const std::size_t lt = xml_.find('<', at_);
      const std::string_view raw = xml_.substr(at_, lt == std::string_view::npos ? lt : lt - at_);
      at_ = lt == std::string_view::npos ? xml_.size() : lt;
      text_ = base::trim(raw);
      return text_.empty() ? Event::Other : Event::Text;
    }
    // The longer openings are tested before the bare "<!", which they also begin with; otherwise a
    // comment holding a '>' would end at that character.
    if (xml_.compare(at_, 4, "<!--") == 0) return skip_to("-->");
    if (xml_.compare(at_, 9, "<![CDATA[") == 0) return skip_to("]]>");
    if (xml_.compare(at_, 2, "<?") == 0) return skip_to("?>");
    if (xml_.compare(at_, 2, "<!") == 0) return skip_to(">");
    const std::size_t gt = tag_end();
    if (gt == std::string_view::npos) return Event::Error;
    std::string_view tag = xml_.substr(at_ + 1, gt - at_ - 1);
    at_ = gt + 1;
    if (tag.starts_with('/')) {
      const std::string_view name = base::trim(tag.substr(1));
      // End tags must close the innermost open element by its full qualified name, so "<a><b></a>"
      // fails at "</a>".
      if (open_.empty() || open_.back() != name) return Event::Error;
      open_.pop_back();
      name_ = name;
      return Event::End;
    }
    // For "<a x='1'/>" the slash goes first, then the name is cut at the first white space,
    // leaving "a". An empty element is not pushed on the open stack, since no end tag will follow.
    const bool empty = tag.ends_with('/');
    if (empty) tag.remove_suffix(1);
    const std::size_t name_end = tag.find_first_of(" \t\r\n");
    name_ = tag.substr(0, name_end);
    if (name_.empty()) return Event::Error;
    seen_root_ = true;
    if (empty) return Event::Empty;
    open_.push_back(name_);
    return Event::Start;
  }

  std::string_view name() const { return name_; }
  std::string_view text() const { return text_; }

 private:
  Event skip_to(std::string_view end) {
    const std::size_t found = xml_.find(end, at_);
    if (found == std::string_view::npos) return Event::Error;
    at_ = found + end.size();
    return Event::Other;
  }
  // The '>' that ends the tag at at_, outside quoted attribute values.
  std::size_t tag_end() const {
    // Holds the quote character that opened the current attribute value, or 0 outside one. Only
    // the same character closes it, so an apostrophe inside double quotes changes nothing.
    char quote = 0;
    for (std::size_t i = at_ + 1; i < xml_.size(); ++i) {
      const char c = xml_[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      } else if (c == '<') {
        return std::string_view::npos;
      }
    }
    return std::string_view::npos;
  }

  std::string_view xml_;
  std::size_t at_ = 0;
  std::string_view name_, text_;
  // Names of the elements not yet closed, outermost first.
  std::vector<std::string_view> open_;
  bool seen_root_ = false;
};

// The five predefined entities and character references; none for any other reference.
std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    if (raw[i] != '&') {
      out += raw[i++];
      continue;
    }
    const std::size_t semi = raw.find(';', i);
    // One reference that cannot be resolved gives up the whole text, so no half-decoded value is
    // stored.
    if (semi == std::string_view::npos) return std::nullopt;
    const std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "apos") out += '\'';
    else if (ref == "quot") out += '"';
    else if (ref.size() > 1 && ref[0] == '#') {
      // "&#x41;" gives the digits "41" in base 16 and "&#65;" gives "65" in base 10; both append
      // "A".
      const bool hex = ref[1] == 'x';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // Digits must be present and used up to the last one. Zero, surrogates and values past
      // 0x10FFFF are refused because they are no characters that can be written as UTF-8 text
      // here.
      if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() ||
          cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
      base::append_utf8(static_cast<char32_t>(cp), out);
    } else {
      return std::nullopt;
    }
    i = semi + 1;
  }
  return out;
}

// Chooses between integer and string by the text alone, whichever element it came from: "12" and
// "+12" become 12, "007" becomes 7, while "2.5", "-" and an empty text stay strings. Numbers
// outside the signed 64-bit range also stay strings with their digits intact.
json::Value property_value(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (all_digits) {
    // The magnitude is read as unsigned so that the most negative 64-bit value fits.
    std::uint64_t magnitude = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (r.ec == std::errc()) {
      constexpr std::uint64_t kMaxPositive = std::uint64_t{INT64_MAX};
      if (!negative && magnitude <= kMaxPositive) return json::Value(std::int64_t(magnitude));
      // The negative range reaches one further than the positive: 9223372036854775808 is accepted
      // only with a minus sign. It is returned as INT64_MIN directly, because that magnitude has
      // no positive signed counterpart to negate.
      if (negative && magnitude <= kMaxPositive + 1)
        return json::Value(magnitude == kMaxPositive + 1 ? INT64_MIN : -std::int64_t(magnitude));
    }
  }
  return json::Value(text);
}

// "dc:title" gives "title", so the tables match whatever prefix the document binds to the
// namespace.
std::string_view local_name(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

}  // namespace

void read_properties_part(std::string_view xml, PropertiesPart part, json::Object& out) {
  std::span<const std::pair<std::string_view, std::string_view>> table =
      part == PropertiesPart::Core ? std::span(kCoreTable) : std::span(kAppTable);
  PullReader reader(xml);
  // The element whose text is awaited; none before the first tag, after a closing or empty tag,
  // and once a text was taken.
  std::optional<std::string_view> current;
  for (;;) {
    switch (reader.next()) {
      case PullReader::Event::Start:
        current = local_name(reader.name());
        break;
      case PullReader::Event::End:
      case PullReader::Event::Empty:
        current.reset();
        break;
      case PullReader::Event::Text: {
        if (!current) break;
        const std::string_view element = *current;
        // Only the first text after a start tag counts: "<title>A<!-- x -->B</title>" stores "A",
        // as "B" finds no current element.
        current.reset();
        for (const auto& [name, key] : table) {
          if (name != element) continue;
          if (auto text = unescape(reader.text())) out.set(key, property_value(*text));
        }
        break;
      }
      case PullReader::Event::Other:
        break;
      case PullReader::Event::Eof:
      case PullReader::Event::Error:
        return;
    }
  }
}

std::optional<json::Object> extract_office_document_properties(const std::filesystem::path& path) {
  std::optional<std::string> core, app;
  try {
    const zip::ZipArchive archive = zip::ZipArchive::open(path);
    for (const zip::ZipEntry& entry : archive.entries()) {
      std::optional<std::string>* slot = entry.name == "docProps/core.xml" ? &core
                                         : entry.name == "docProps/app.xml" ? &app
                                                                            : nullptr;
      if (slot == nullptr) continue;
      // Caught per entry, so a failure in one part does not lose the other. When a name occurs
      // twice, the last readable entry wins.
      try {
        *slot = archive.read_text(entry);
      } catch (const std::exception&) {
        // An unreadable part keeps what an earlier entry of that name gave.
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!core && !app) return std::nullopt;
  json::Object out;
  if (core) read_properties_part(*core, PropertiesPart::Core, out);
  if (app) read_properties_part(*app, PropertiesPart::App, out);
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tallow::file_metadata
