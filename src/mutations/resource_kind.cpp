/*
 * Labels a resource by walking one ordered table of rules and stopping at the first that is met. A
 * rule pairs a MIME test with a list of extensions, and both are tried before the next rule is
 * looked at. An early rule's extension therefore beats a later rule's MIME type: "notes.md" sent
 * as "application/pdf" is labelled "markdown".
 */
#include "mutations/resource_kind.h"

#include "base/unicode.h"

namespace tallow::mutations {

namespace {

struct Rule {
  const char* label;
  bool (*mime)(std::string_view m);
  std::string_view extensions;  // each surrounded by blanks
};

bool contains(std::string_view m, std::string_view part) {
  return m.find(part) != std::string_view::npos;
}

// Order matters: modern office MIME types all contain "officedocument", so presentation and
// spreadsheet come before document.
const Rule kRules[] = {
    {"markdown", [](std::string_view m) { return contains(m, "markdown"); }, " md "},
    {"pdf", [](std::string_view m) { return contains(m, "pdf"); }, " pdf "},
    {"image", [](std::string_view m) { return m.starts_with("image/"); },
     " jpg png gif bmp svg tif jpeg webp tiff "},
    {"audio", [](std::string_view m) { return m.starts_with("audio/"); }, " mp3 wav m4a aac flac "},
    {"video", [](std::string_view m) { return m.starts_with("video/"); }, " mp4 mov avi mkv webm "},
    {"presentation", [](std::string_view m) { return contains(m, "presentation"); },
     " ppt key pptx "},
    {"spreadsheet", [](std::string_view m) { return contains(m, "spreadsheet"); },
     " xls csv xlsx "},
    {"document", [](std::string_view m) { return contains(m, "word") || contains(m, "document"); },
     " doc wps txt docx "},
};

}  // namespace

std::string infer_resource_kind(std::string_view name, const std::optional<std::string>& mime_type,
                                std::string_view kind) {
  if (kind == "folder") return "folder";
  // An absent MIME type becomes empty text, which meets none of the MIME tests, so the extension
  // alone decides.
  const std::string m = mime_type ? base::to_lower(*mime_type) : std::string();
  const std::size_t dot = name.rfind('.');
  // Only the text after the last dot counts: "a.tar.GZ" gives "gz", and "name." gives an empty
  // extension.
  const std::string e =
      dot == std::string_view::npos ? std::string() : base::to_lower(name.substr(dot + 1));
  for (const Rule& rule : kRules) {
    if (rule.mime(m)) return rule.label;
    // An extension holding a blank could match across two entries: "a.xls csv" would find " xls
    // csv " in the spreadsheet list.
    if (!e.empty() && e.find(' ') == std::string::npos &&
        rule.extensions.find(" " + e + " ") != std::string_view::npos) {
      return rule.label;
    }
  }
  return "other";
}

}  // namespace tallow::mutations
