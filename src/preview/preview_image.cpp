/*
 * Finds or makes the card thumbnail of a stored picture. The file's current fingerprint is
 * compared with the one in the resource's key file; a match yields the content hash without
 * reading the picture, and the hash names the thumbnail. On a miss the picture is hashed, the
 * folder is searched for that hash, and only then is the image decoded. The key file is written
 * last, and an exception on the way ends as a logged none.
 */
#include "preview/preview_image.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/hash.h"
#include "imaging/image_thumbnail.h"

namespace tallow::preview {

namespace {

namespace fs = std::filesystem;

// What changes whenever the stored file's content may have: a rewrite renames a new inode into
// place, and an in-place write moves the change time, which no caller can set back.
std::optional<std::string> fingerprint(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto time = [](const timespec& t) {
    return std::to_string(t.tv_sec) + "." + std::to_string(t.tv_nsec);
  };
  // Only compared for equality, so the unpadded nanoseconds do not matter. The text holds no
  // newline, which lets the key file end it with one.
  return std::to_string(st.st_size) + " " + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino) + " " + time(st.st_mtim) + " " + time(st.st_ctim);
}

// The hash becomes part of a file name, so nothing but 64 lower-case hex digits is accepted from a
// key file.
bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The hash the key file gives for that fingerprint, or none (no key file, another fingerprint,
// or a damaged key).
std::optional<std::string> remembered_hash(const fs::path& key_file, const std::string& print) {
  std::string key;
  try {
    key = base::read_file(key_file);
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::size_t newline = key.find('\n');
  // The key file holds the fingerprint, a newline, the hash and a last newline that may be absent.
  // Further text after the hash fails the digit test.
  if (newline == std::string::npos || key.substr(0, newline) != print) return std::nullopt;
  std::string hash = key.substr(newline + 1);
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  if (!is_sha256_hex(hash)) return std::nullopt;
  return hash;
}

fs::path thumbnail_file(const fs::path& dir, const std::string& hash,
                        imaging::ThumbnailFormat format) {
  return dir / (hash + (format == imaging::ThumbnailFormat::Png ? ".thumb.png" : ".thumb.jpg"));
}

std::optional<fs::path> existing_thumbnail(const fs::path& dir, const std::string& hash) {
  for (const auto format : {imaging::ThumbnailFormat::Jpeg, imaging::ThumbnailFormat::Png}) {
    const fs::path file = thumbnail_file(dir, hash, format);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> image_thumbnail(const ConversionSource& source, ThumbnailMaking making,
                                           const PreviewLog& log) {
  try {
    const std::optional<std::string> print = fingerprint(source.stored_file);
    if (!print) return std::nullopt;
    const fs::path dir = preview_cache_dir(source.profile_dir, source.workspace_id);
    const fs::path key_file = preview_cache_file(dir, source.resource_id, ".thumb.key");
    std::optional<std::string> hash = remembered_hash(key_file, *print);
    // A matching key whose thumbnail is gone falls through, and the remembered hash is reused
    // below.
    if (hash) {
      if (const std::optional<fs::path> cached = existing_thumbnail(dir, *hash)) {
        log(LogLevel::Debug, "图片缩略图缓存命中: " + path_text(*cached));
        return path_text(*cached);
      }
    }
    if (making == ThumbnailMaking::LookUpOnly) return std::nullopt;
    ensure_preview_cache_dir(source.profile_dir, source.workspace_id);
    if (!hash) hash = base::compute_file_sha256(source.stored_file);
    // Searched again because the hash may be new by now, and another resource with identical
    // content may have left its thumbnail.
    std::optional<fs::path> thumb = existing_thumbnail(dir, *hash);
    if (!thumb) {
      const imaging::Thumbnail made =
          imaging::make_thumbnail(source.stored_file, kImageThumbnailFit);
      // A file changed while it was read would leave a thumbnail under another content's hash.
      if (fingerprint(source.stored_file) != print) {
        // Also reached when the file has vanished, as an empty fingerprint differs from print.
        log(LogLevel::Warn, "图片在生成缩略图时被修改,已放弃: " + path_text(source.stored_file));
        return std::nullopt;
      }
      thumb = thumbnail_file(dir, *hash, made.format);
      base::write_file_atomic(*thumb, made.bytes, 0666, base::Flush::No);
      log(LogLevel::Info, "图片缩略图已生成(" + std::to_string(made.width) + "x" +
                              std::to_string(made.height) + "): " + path_text(*thumb));
    }
    // Written even when the thumbnail was only found, so the next request for the unchanged file
    // gets its hash from here. Coming after the thumbnail, it refers to one already in place.
    base::write_file_atomic(key_file, *print + "\n" + *hash + "\n", 0666, base::Flush::No);
    return path_text(*thumb);
  } catch (const std::exception& e) {
    log(LogLevel::Warn, "图片缩略图生成失败: " + path_text(source.stored_file) + ": " + e.what());
    return std::nullopt;
  }
}

}  // namespace tallow::preview
