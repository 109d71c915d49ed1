/*
 * Answers requests for the interface's files: a path becomes a table key, the key finds a
 * compressed entry, and the entry is decompressed and sent with a content type. serve_app_request
 * drives these steps and tries several keys before it gives up; normalize_request_path must run
 * before asset_key, because asset_key decodes nothing. The type comes from the body's leading
 * bytes first and from the path's extension second. One fixed path skips the table and reads a
 * font from disk. The index holds views and pointers into the table, so the table must outlive the
 * AssetHandle.
 */
#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "base/fs.h"
#include "base/unicode.h"

namespace tallow::context {
namespace {

constexpr std::size_t kWindow = 4096;

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in one pass, so "%2541" becomes "%41" and not "A". A "%" without two hex digits behind
// it stays as it is: "100%" and "%zz" come out unchanged.
std::string percent_decode_lossy(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_digit(in[i + 1]), lo = hex_digit(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own ++i this steps over all three characters of the escape.
        i += 2;
        continue;
      }
    }
    bytes.push_back(in[i]);
  }
  // Decoded escapes can form any byte sequence, so UTF-8 is checked only once all bytes are
  // joined; a multi-byte character arrives as several escapes.
  return base::to_utf8_lossy(bytes);
}

// Folds only `s` to upper case, so `prefix` must be given in upper case or its letters never
// match.
bool istarts_with(std::string_view s, std::string_view prefix) noexcept {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != prefix[i]) return false;
  }
  return true;
}

// Looks for markup behind an optional byte order mark and leading blanks. The patterns ignore
// case, but "<?xml" must be in lower case.
std::optional<std::string_view> sniff_text(std::string_view body) {
  std::size_t i = 0;
  if (body.starts_with("\xEF\xBB\xBF")) i = 3;
  while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' ||
                             body[i] == '\r' || body[i] == '\f'))
    ++i;
  std::string_view text = body.substr(i);
  // The HTML patterns of the WHATWG sniffing rules, each ended by a blank or ">".
  static constexpr std::array<std::string_view, 17> kHtml = {"<!DOCTYPE HTML",
                                                             "<HTML",
                                                             "<HEAD",
                                                             "<SCRIPT",
                                                             "<IFRAME",
                                                             "<H1",
                                                             "<DIV",
                                                             "<FONT",
                                                             "<TABLE",
                                                             "<A",
                                                             "<STYLE",
                                                             "<TITLE",
                                                             "<B",
                                                             "<BODY",
                                                             "<BR",
                                                             "<P",
                                                             "<!--"};
  for (std::string_view p : kHtml) {
    // The character after the pattern must end the tag name: "<a href" matches "<A", while
    // "<article>" does not, since "r" follows. The size test comes first so that text[p.size()]
    // stays in range.
    if (istarts_with(text, p) && text.size() > p.size() &&
        (text[p.size()] == ' ' || text[p.size()] == '>')) {
      return "text/html";
    }
  }
  if (text.starts_with("<?xml")) return "text/xml";
  // Tested on `body`, not `text`: a shebang counts only at byte 0, with no mark or blanks before
  // it.
  if (body.starts_with("#!")) return "text/x-shellscript";
  return std::nullopt;
}

// False when `s` is too short, so callers can probe any offset without checking the length first.
bool has_at(std::string_view s, std::size_t pos, std::string_view what) noexcept {
  return s.size() >= pos + what.size() &&
         std::memcmp(s.data() + pos, what.data(), what.size()) == 0;
}

}  // namespace

// Feeds the decoder up to 4096 bytes of input and 4096 bytes of output space per round until it
// reports the end of the stream. Empty input gives nothing, because the decoder asks for more and
// none is left.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::size_t offset = 0;
  for (;;) {
    std::size_t avail_in = std::min(kWindow, size - offset);
    const std::uint8_t* next_in = data + offset;
    std::size_t used = out.size();
    // Grow first, then take the pointer: resize may move the buffer, so next_out is derived anew
    // in each round.
    out.resize(used + kWindow);
    std::size_t avail_out = kWindow;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    offset = static_cast<std::size_t>(next_in - data);
    // Cuts off the unused part of the window. For 10000 bytes of output, a last round starting at
    // 8192 that writes 1808 leaves avail_out at 2288, and the size becomes 8192 + 1808 = 10000.
    out.resize(used + (kWindow - avail_out));
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Trailing bytes after the stream's end make it no valid single stream.
        if (offset != size) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset >= size) return std::nullopt;  // truncated
        break;
      // The decoder can still hold output after taking all input, so offset == size is no reason
      // to stop here; the next round runs with avail_in 0.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

AssetHandle::AssetHandle(AssetTableRecord table) : table_(table) {
  index_.reserve(table.count);
  // The map's keys view the entries' own key text, and its values point at the entries. If a key
  // occurs twice, emplace keeps the first.
  for (std::size_t i = 0; i < table.count; ++i)
    index_.emplace(table.entries[i].key, &table.entries[i]);
}

std::optional<std::string> AssetHandle::get(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  const AssetEntry& e = *it->second;
  if (e.key.size() != key.size() || std::memcmp(e.key.data(), key.data(), key.size()) != 0)
    return std::nullopt;
  // Decompresses anew on each call and caches nothing, so a lookup changes no state of the handle.
  return brotli_decompress(e.data, e.size);
}

// The trailing "/" goes before decoding and the leading one after it, so an encoded slash is
// treated differently at each end: "/a%2F" gives "a/", while "%2Fa" gives "a". "/docs/" gives
// "docs", and "/" gives "index.html".
std::string normalize_request_path(std::string_view path) {
  if (path.ends_with("/")) path.remove_suffix(1);
  std::string decoded = percent_decode_lossy(path);
  if (decoded.starts_with("/")) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

// "a//./b\c" becomes "/a/b/c". A ".." component is not resolved but kept as ordinary text, and a
// path without any components gives "/".
std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // `<=` lets an empty path, or one ending in a separator, make a final pass with an empty part;
  // start then becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // Empty and "." components vanish, as path component iteration does.
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    start = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// The first match wins, so specific signatures stand before general ones and the text patterns
// come last.
std::optional<std::string_view> sniff_content_type(std::string_view b) {
  if (has_at(b, 0, "\x89PNG\r\n\x1A\n")) return "image/png";
  if (has_at(b, 0, "\xFF\xD8\xFF")) return "image/jpeg";
  if (has_at(b, 0, "GIF87a") || has_at(b, 0, "GIF89a")) return "image/gif";
  if (has_at(b, 0, "RIFF") && has_at(b, 8, "WEBP")) return "image/webp";
  if (has_at(b, 0, "RIFF") && has_at(b, 8, "WAVE")) return "audio/x-wav";
  if (has_at(b, 0, "RIFF") && has_at(b, 8, "AVI ")) return "video/x-msvideo";
  // Signatures with zero bytes need an explicit length; a view made from the bare literal would
  // end at the first zero.
  if (has_at(b, 0, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  if (has_at(b, 0, std::string_view("II*\x00", 4)) || has_at(b, 0, std::string_view("MM\x00*", 4)))
    return "image/tiff";
  // "BM" alone could begin ordinary text, so a 14-byte minimum and four zero bytes at offset 6 are
  // required too.
  if (has_at(b, 0, "BM") && b.size() >= 14 && has_at(b, 6, std::string_view("\x00\x00\x00\x00", 4)))
    return "image/bmp";
  // The brand follows "ftyp" at offset 8; a brand not listed here counts as MP4.
  if (has_at(b, 4, "ftyp")) {
    if (has_at(b, 8, "avif") || has_at(b, 8, "avis")) return "image/avif";
    if (has_at(b, 8, "heic") || has_at(b, 8, "heix") || has_at(b, 8, "mif1")) return "image/heif";
    if (has_at(b, 8, "M4A ")) return "audio/m4a";
    if (has_at(b, 8, "qt  ")) return "video/quicktime";
    return "video/mp4";
  }
  // WebM and Matroska share this signature; "webm" within the first 64 bytes tells them apart.
  if (has_at(b, 0, "\x1A\x45\xDF\xA3")) {
    return b.substr(0, 64).find("webm") != std::string_view::npos ? "video/webm"
                                                                  : "video/x-matroska";
  }
  if (has_at(b, 0, "ID3") || has_at(b, 0, "\xFF\xFB") || has_at(b, 0, "\xFF\xF3"))
    return "audio/mpeg";
  if (has_at(b, 0, "OggS")) return "audio/ogg";
  if (has_at(b, 0, "fLaC")) return "audio/x-flac";
  if (has_at(b, 0, "%PDF-")) return "application/pdf";
  if (has_at(b, 0, "PK\x03\x04")) {
    // Office documents are ZIP archives, recognised by entry names in the first 4096 bytes. Both a
    // package marker and a folder such as "word/" must appear there, otherwise the type stays
    // application/zip.
    std::string_view head = b.substr(0, 4096);
    if (head.find("[Content_Types].xml") != std::string_view::npos ||
        head.find("_rels/") != std::string_view::npos) {
      if (head.find("word/") != std::string_view::npos)
        return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
      if (head.find("xl/") != std::string_view::npos)
        return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
      if (head.find("ppt/") != std::string_view::npos)
        return "application/vnd.openxmlformats-officedocument.presentationml.presentation";
    }
    return "application/zip";
  }
  if (has_at(b, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) return "application/x-ole-storage";
  if (has_at(b, 0, "\x1F\x8B")) return "application/gzip";
  if (has_at(b, 0, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  if (has_at(b, 0, "Rar!\x1A\x07")) return "application/vnd.rar";
  if (has_at(b, 0, "BZh")) return "application/x-bzip2";
  // The literal is split because a hex escape takes in every hex digit after it: "\xFD7" would be
  // read as one escape. The same holds for the "a" of "asm" below.
  if (has_at(b, 0,
             std::string_view("\xFD"
                              "7zXZ\x00",
                              6)))
    return "application/x-xz";
  if (has_at(b, 0, "\x28\xB5\x2F\xFD")) return "application/zstd";
  if (has_at(b, 0,
             std::string_view("\x00"
                              "asm",
                              4)))
    return "application/wasm";
  if (has_at(b, 0, "wOFF")) return "font/woff";
  if (has_at(b, 0, "wOF2")) return "font/woff2";
  if (has_at(b, 0, std::string_view("\x00\x01\x00\x00\x00", 5))) return "font/ttf";
  if (has_at(b, 0, "OTTO")) return "font/otf";
  return sniff_text(b);
}

std::string content_type_for(std::string_view requested, std::string_view body) {
  // An SVG that opens with "<?xml" would be sniffed as text/xml, so this extension bypasses the
  // sniffer.
  if (!requested.ends_with(".svg")) {
    if (auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain")
      return std::string(*sniffed);
  }
  // Without a dot the whole path is looked up: "settings" matches no row and gets text/html. The
  // comparison is case-sensitive, so "a.CSS" ends there too.
  std::string_view ext = requested;
  if (auto dot = requested.rfind('.'); dot != std::string_view::npos)
    ext = requested.substr(dot + 1);
  struct Row {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Row, 16> kTypes = {{
      {"bin", "application/octet-stream"},
      {"css", "text/css"},
      {"less", "text/css"},
      {"sass", "text/css"},
      {"styl", "text/css"},
      {"csv", "text/csv"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"json", "application/json"},
      {"jsonld", "application/ld+json"},
      {"mp4", "video/mp4"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"txt", "text/plain"},
  }};
  for (const Row& row : kTypes) {
    if (row.ext == ext) return std::string(row.type);
  }
  return "text/html";
}

namespace {

// Fonts that show Chinese, in order of preference (Debian's packages install them here).
constexpr std::array<std::string_view, 3> kChineseFonts = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};

// Reads the font from disk on each request. An empty file is passed over just like one that cannot
// be read.
AssetResponse serve_chinese_font() {
  for (const std::string_view file : kChineseFonts) {
    try {
      std::string body = base::read_file(std::filesystem::path(file));
      if (body.empty()) continue;
      const bool collection = file.ends_with(".ttc");
      return AssetResponse{200, collection ? "font/collection" : "font/ttf", std::move(body)};
    } catch (const std::exception&) {
      // Not installed or unreadable: try the next one.
    }
  }
  return AssetResponse{404, "text/plain", "no Chinese font found"};
}

}  // namespace

AssetResponse serve_app_request(const AssetHandle& assets, std::string_view path) {
  // Compared with the raw path, before any normalising, so a variant with a trailing "/" goes to
  // the asset lookup instead.
  if (path == kChineseFontPath) return serve_chinese_font();
  const std::string requested = normalize_request_path(path);
  // For "/docs/" the keys tried are "/docs", "/docs.html", "/docs/index.html" and finally
  // "/index.html". An entry that fails to decompress counts as absent, so the search moves on.
  std::optional<std::string> body = assets.get(asset_key(requested));
  if (!body) body = assets.get(asset_key(requested + ".html"));
  if (!body) body = assets.get(asset_key(requested + "/index.html"));
  if (!body) body = assets.get("/index.html");
  AssetResponse response;
  // Reached only when the index page itself is absent or cannot be decompressed.
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = "asset not found: " + requested;
    return response;
  }
  // The type is chosen from the requested path, not from the key that matched, and must be
  // computed before the body is moved away.
  response.content_type = content_type_for(requested, *body);
  response.body = std::move(*body);
  return response;
}

}  // namespace tallow::context
