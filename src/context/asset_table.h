#pragma once
// The interface's built files, Brotli-compressed into read-only data of the executable, and the app
// scheme that serves them: every request is answered from the table, unknown paths with the page.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tallow::context {

// One file: its key ("/index.html", "/assets/index-….js") and the whole file as one Brotli stream.
struct AssetEntry {
  std::string_view key;
  const unsigned char* data;
  std::size_t size;
};

// The table as the build lays it out: entries in a fixed order (sorted by key), never copied.
struct AssetTableRecord {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;
};

// The handle the application context owns; shared by every thread without a lock.
class AssetHandle {
 public:
  explicit AssetHandle(AssetTableRecord table);

  // Called once when the application is built; nothing to prepare.
  void setup() const noexcept {}

  // The uncompressed bytes of `key`, or nothing when the key is absent or its bytes are no valid
  // Brotli stream. Compares keys byte for byte.
  std::optional<std::string> get(std::string_view key) const;

  // Every entry in the table's order, values still compressed.
  std::span<const AssetEntry> iterate() const noexcept { return {table_.entries, table_.count}; }

 private:
  AssetTableRecord table_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

// Decompresses one Brotli stream through 4 KiB windows; nothing when the stream is invalid or
// truncated.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// The requested path after removing one trailing "/", percent-decoding (ill-formed UTF-8 becomes
// U+FFFD) and removing one leading "/"; empty becomes "index.html".
std::string normalize_request_path(std::string_view path);

// The table key for a path: its components (split at "/" and "\") joined behind a leading "/".
std::string asset_key(std::string_view path);

// Content-Type for a body served under `requested` (a path after normalize_request_path): sniffed
// from the body unless the path ends with ".svg", else by the text after the last ".".
std::string content_type_for(std::string_view requested, std::string_view body);

// The first sniffed type of `body` (images, archives, fonts, media, PDF, HTML, XML, shell scripts),
// or nothing.
std::optional<std::string_view> sniff_content_type(std::string_view body);

// The app-scheme path that answers the machine's Chinese font, which the interface lays into the
// PDFs it makes from text (pages may read no other file of the machine). The font is the first of
// a fixed list of system font files; no request names a file.
inline constexpr std::string_view kChineseFontPath = "/system-fonts/chinese";

// Answers one request of the app scheme for the path of its URL. The font path answers 404 when no
// listed font is installed or readable.
AssetResponse serve_app_request(const AssetHandle& assets, std::string_view path);

}  // namespace tallow::context
