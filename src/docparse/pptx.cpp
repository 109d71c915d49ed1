/*
 * Converts a presentation by scanning the archive's entry names rather than following its
 * relationships. parse_pptx sorts the slide and notes parts by number, reads each slide through
 * pptx_slide_text, adds the notes of the same number and puts the limited, collapsed text into a
 * section. SlideText and CoreValues are streaming handlers that remember which element the
 * incoming text belongs to. A slide that cannot be read or parsed ends the conversion with an
 * error, while failing notes or core properties are left out.
 */
#include "docparse/pptx.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "base/fs.h"
#include "base/unicode.h"
#include "docparse/text.h"
#include "docparse/xml.h"
#include "zip/zip_reader.h"

namespace tallow::docparse {
namespace {

constexpr std::size_t kMaxSlides = 200;
constexpr std::size_t kMaxSlideChars = 5000;
constexpr std::string_view kSlidePrefix = "ppt/slides/slide";
constexpr std::string_view kNotesPrefix = "ppt/notesSlides/notesSlide";
constexpr std::string_view kCorePart = "docProps/core.xml";

DocParseError pptx_error(std::string payload) {
  return DocParseError(DocParseErrorKind::Pptx, std::move(payload));
}

// The number of a part named prefix + digits + ".xml" (one leading "+" allowed), or none.
std::optional<std::uint64_t> part_number(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".xml")) return std::nullopt;
  // Neither prefix ends in a beginning of ".xml", so prefix and suffix cannot overlap and the
  // length cannot wrap. "ppt/slides/slide12.xml" leaves 22 - 16 - 4 = 2 characters, "12".
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  if (middle.starts_with('+')) middle.remove_prefix(1);
  if (middle.empty() ||
      !std::all_of(middle.begin(), middle.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  const auto [end, ec] = std::from_chars(middle.data(), middle.data() + middle.size(), number);
  // A number too large for 64 bits makes the part unnumbered, so it is not taken for a slide or
  // notes.
  if (ec != std::errc() || end != middle.data() + middle.size()) return std::nullopt;
  return number;
}

struct NumberedPart {
  std::uint64_t number;
  const zip::ZipEntry* entry;
};

class SlideText : public xml::Handler {
 public:
  void start_element(std::string_view name, const xml::Attributes&) override {
    if (name == "a:t") in_run_ = true;
  }
  void end_element(std::string_view name) override {
    if (name == "a:t") {
      out_.push_back(' ');
      in_run_ = false;
    } else if (name == "a:p") {
      out_.push_back('\n');
    }
  }
  // An empty-element tag stands for nothing.
  void end_empty_element(std::string_view name) override {
    // Undoes what start_element set; otherwise text after the tag would be taken in as run text.
    // No space is added either.
    if (name == "a:t") in_run_ = false;
  }
  void text(std::string_view piece) override {
    if (in_run_) out_.append(piece);
  }
  std::string take() { return std::move(out_); }

 private:
  bool in_run_ = false;
  std::string out_;
};

// The core title, creator, created and modified: the last non-empty trimmed text directly inside
// dc:title, dc:creator, dcterms:created and dcterms:modified. Dropped whole when the part cannot
// be read or parsed.
class CoreValues : public xml::Handler {
 public:
  std::map<std::string, std::string> values;

  void start_element(std::string_view name, const xml::Attributes&) override {
    // A child element ends the collecting: in a title that holds "A", a child and then "B", the
    // "A" is stored here and the "B" is ignored, because selected_ has been cleared.
    flush();
    selected_.clear();
    if (name == "dc:title") selected_ = "title";
    if (name == "dc:creator") selected_ = "creator";
    if (name == "dcterms:created") selected_ = "created";
    if (name == "dcterms:modified") selected_ = "modified";
    piece_.clear();
  }
  void end_element(std::string_view) override {
    flush();
    selected_.clear();
  }
  void text(std::string_view piece) override {
    // The parser may deliver one text in several pieces, so they are joined until the next flush.
    if (!selected_.empty()) piece_.append(piece);
  }

 private:
  void flush() {
    if (selected_.empty()) return;
    const std::string_view trimmed = base::trim(piece_);
    if (!trimmed.empty()) values[selected_] = std::string(trimmed);
    piece_.clear();
  }
  std::string selected_;
  std::string piece_;
};

std::map<std::string, std::string> read_core(const zip::ZipArchive& archive,
                                             const zip::ZipEntry* entry) {
  if (entry == nullptr) return {};
  try {
    CoreValues core;
    xml::parse_stream(archive.read_text(*entry), core);
    // The map is a member, not a local variable, so without the move it would be copied.
    return std::move(core.values);
  } catch (const std::exception&) {
    return {};
  }
}

std::optional<std::string> read_notes(const zip::ZipArchive& archive, const zip::ZipEntry* entry) {
  if (entry == nullptr) return std::nullopt;
  try {
    return pptx_slide_text(archive.read_text(*entry));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

zip::ZipArchive open_archive(const std::filesystem::path& path, zip::ReadBudget* budget) {
  {
    // Opening the file by itself first yields the errno for an Io error; a zip error after this
    // point becomes a Pptx error instead.
    const base::UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!probe) throw DocParseError::io(errno);
  }
  try {
    zip::ZipLimits limits;
    limits.budget = budget;
    return zip::ZipArchive::open(path, limits);
  } catch (const zip::ZipError& e) {
    throw pptx_error(std::string("打开 zip 容器失败: ") + e.what());
  }
}

std::string limit_slide_text(std::string text) {
  // The limit counts code points, not bytes. An unchanged size means that nothing was cut; the
  // marker comes on top of the 5000.
  const std::string_view head = base::cut_to_code_points(text, kMaxSlideChars);
  if (head.size() == text.size()) return text;
  std::string cut(head);
  cut += "…(已截断)";
  return cut;
}

}  // namespace

std::string pptx_slide_text(std::string_view part_xml) {
  SlideText handler;
  try {
    xml::parse_stream(part_xml, handler);
  } catch (const xml::XmlError& e) {
    const std::string_view what = e.what();
    // expat checks escapes while it parses; name that failure as the unescaping it is.
    const char* lead = what.ends_with("undefined entity") ? "xml unescape: " : "xml parse: ";
    throw Error(lead + std::string(what));
  }
  return handler.take();
}

ParsedDocument parse_pptx(const std::filesystem::path& path, zip::ReadBudget* budget) {
  // The slide, notes and core pointers below refer to entries of this archive, which must
  // therefore live through the whole conversion.
  const zip::ZipArchive archive = open_archive(path, budget);
  std::vector<NumberedPart> slides;
  std::vector<NumberedPart> notes;
  const zip::ZipEntry* core = nullptr;
  for (const zip::ZipEntry& entry : archive.entries()) {
    if (auto n = part_number(entry.name, kSlidePrefix)) {
      slides.push_back({*n, &entry});
    } else if (auto m = part_number(entry.name, kNotesPrefix)) {
      notes.push_back({*m, &entry});
    } else if (entry.name == kCorePart) {
      core = &entry;
    }
  }
  auto by_number = [](const NumberedPart& a, const NumberedPart& b) { return a.number < b.number; };
  // Numeric order puts slide 10 after slide 2. Equal numbers, as in slide7.xml and slide07.xml,
  // keep their archive order.
  std::stable_sort(slides.begin(), slides.end(), by_number);
  std::stable_sort(notes.begin(), notes.end(), by_number);
  // Taken before the list is cut, so slide_count and the truncation test see the full number.
  const std::size_t slide_count = slides.size();
  if (slides.size() > kMaxSlides) slides.resize(kMaxSlides);
  std::map<std::uint64_t, const zip::ZipEntry*> notes_by_number;
  // Of several notes parts with one number, the last in archive order wins.
  for (const NumberedPart& part : notes) notes_by_number[part.number] = part.entry;

  ParsedDocument doc;
  doc.mime = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  doc.kind = DocumentKind::Pptx;
  std::string plain;
  for (const NumberedPart& slide : slides) {
    const std::string& name = slide.entry->name;
    std::string xml_text;
    try {
      xml_text = archive.read_text(*slide.entry);
    } catch (const zip::ZipError& e) {
      throw pptx_error("读取 " + name + " 失败: " + e.what());
    }
    std::string text;
    try {
      text = pptx_slide_text(xml_text);
    } catch (const Error& e) {
      throw pptx_error("解析 " + name + ": " + e.what());
    }
    if (auto it = notes_by_number.find(slide.number); it != notes_by_number.end()) {
      const std::optional<std::string> note = read_notes(archive, it->second);
      // Notes without visible text add no marker.
      if (note && !base::trim(*note).empty()) text += "\n[备注]\n" + *note;
    }
    // The limit covers slide text and notes together, and counts whitespace before it is
    // collapsed.
    std::string section = collapse_whitespace(limit_slide_text(std::move(text)));
    plain += section;
    plain.push_back(' ');
    doc.sections.push_back(
        {0, "第 " + std::to_string(slide.number) + " 张幻灯片", std::move(section)});
  }
  doc.plain_text = collapse_whitespace(plain);
  doc.metadata["slide_count"] = std::to_string(slide_count);
  // True as soon as the package has a numbered notes part, even a blank one or one for a slide
  // past the limit.
  doc.metadata["has_notes"] = notes.empty() ? "false" : "true";
  if (slide_count > kMaxSlides) {
    doc.metadata["truncated"] = "true";
    doc.metadata["max_slides"] = std::to_string(kMaxSlides);
  }
  std::map<std::string, std::string> core_values = read_core(archive, core);
  for (const char* key : {"creator", "created", "modified"}) {
    if (auto it = core_values.find(key); it != core_values.end()) doc.metadata[key] = it->second;
  }
  // The title goes into doc.title and not into the metadata; without one the file name serves.
  if (auto it = core_values.find("title"); it != core_values.end()) {
    doc.title = it->second;
  } else {
    doc.title = path_stem_text(path);
  }
  return doc;
}

}  // namespace tallow::docparse
