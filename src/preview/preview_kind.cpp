/*
 * Maps a file name to a preview kind, and a kind to its fixed text. The lookup cuts the extension
 * off the name, lower-cases it and searches a hash table. The text function is a separate switch
 * that does not touch the table, so a new kind needs both a case there and a row of extensions
 * here.
 */
#include "preview/preview_kind.h"

#include <initializer_list>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"

namespace tallow::preview {

namespace {

using Table = std::unordered_map<std::string_view, PreviewKind>;

// Initialisation of a function-local static is thread-safe in C++, so concurrent first calls need
// no lock. The keys are views of string literals, which live as long as the program; a view of a
// temporary string would dangle.
const Table& preview_kind_table() {
  static const Table table = [] {
    Table t;
    auto add = [&t](PreviewKind kind, std::initializer_list<std::string_view> extensions) {
      // emplace keeps the first entry for a key, so an extension listed twice stays with the
      // earlier kind.
      for (std::string_view e : extensions) t.emplace(e, kind);
    };
    add(PreviewKind::Office, {"docx", "xlsx", "pptx", "docm", "xlsm", "pptm", "dotm", "dotx",
                              "xltm", "xltx", "potm", "potx", "ppsm", "ppsx"});
    add(PreviewKind::OfficeLegacy,
        {"doc",  "xls",  "ppt",   "pps", "pot", "wps", "et",  "dps", "rtf",
         "odt",  "ods",  "odp",   "ots", "otp", "sxi", "ott", "vsd", "vsdx",
         "fodt", "fods", "pages", "wmf", "emf", "tga", "psd", "eps", "csv"});
    add(PreviewKind::Image,
        {"jpg", "jpeg", "png", "gif", "webp", "bmp", "ico", "cur", "heic", "heif"});
    add(PreviewKind::Tiff, {"tif", "tiff"});
    add(PreviewKind::Pdf, {"pdf"});
    add(PreviewKind::Media, {"mp3", "wav", "m4a", "aac", "flac", "ogg", "wma", "opus", "mp4", "mov",
                             "avi", "mkv", "webm", "flv", "wmv", "3gp"});
    add(PreviewKind::Markdown, {"md", "markdown"});
    add(PreviewKind::Code, {"js",     "ts",   "tsx", "jsx", "mjs",  "cjs",   "py",  "pyw",  "rs",
                            "java",   "c",    "cpp", "h",   "hpp",  "go",    "cs",  "sql",  "sh",
                            "bash",   "bat",  "ps1", "rb",  "php",  "swift", "kt",  "dart", "vue",
                            "svelte", "html", "htm", "css", "scss", "less",  "lua", "r",    "m"});
    add(PreviewKind::Text, {"txt", "log", "ini", "conf", "cfg", "properties", "env", "gitignore"});
    add(PreviewKind::XmlJson, {"xml", "json", "yaml", "yml", "toml"});
    add(PreviewKind::Compress, {"zip", "7z", "rar", "tar", "gz", "bz2", "xz", "tar.gz", "tgz"});
    return t;
  }();
  return table;
}

}  // namespace

std::string_view preview_kind_text(PreviewKind kind) {
  switch (kind) {
    case PreviewKind::Office:
      return "office";
    case PreviewKind::OfficeLegacy:
      return "office-legacy";
    case PreviewKind::Image:
    case PreviewKind::Tiff:
      return "image";
    case PreviewKind::Pdf:
      return "pdf";
    case PreviewKind::Media:
      return "media";
    case PreviewKind::Markdown:
      return "markdown";
    case PreviewKind::Code:
      return "code";
    case PreviewKind::Text:
      return "text";
    case PreviewKind::XmlJson:
      return "xmljson";
    case PreviewKind::Compress:
      return "compress";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new kind lacks a case.
  return "none";
}

std::optional<PreviewKind> preview_kind_for_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // ".gitignore" has its dot at 0 and gives "gitignore", so Text; "name." gives an empty key,
  // which finds nothing.
  const std::string extension = base::to_lower(name.substr(dot + 1));
  const Table& table = preview_kind_table();
  const auto it = table.find(extension);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

}  // namespace tallow::preview
