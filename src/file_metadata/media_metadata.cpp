/*
 * Reads stream figures through TagLib and puts them into a JSON object. The extension alone picks
 * the reader class; after that the code uses only the common File interface. Nothing is written
 * until the file has proved valid and shows a length, a sample rate or a channel count.
 */
#include "file_metadata/media_metadata.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/unicode.h"
#include "file_metadata/file_extension.h"

namespace tallow::file_metadata {

namespace {

// Returns null for an extension not listed. No second reader is tried, so an ".ogg" file goes to
// the Vorbis reader whatever codec it carries. The true argument makes TagLib read the audio
// properties, without which the caller would have nothing to report.
std::unique_ptr<TagLib::File> open_by_extension(const std::string& ext, const char* path) {
  const auto props = TagLib::AudioProperties::Average;
  if (ext == "mp3" || ext == "mp2" || ext == "mp1" || ext == "aac")
    return std::make_unique<TagLib::MPEG::File>(path, true, props);
  if (ext == "flac") return std::make_unique<TagLib::FLAC::File>(path, true, props);
  if (ext == "ogg") return std::make_unique<TagLib::Ogg::Vorbis::File>(path, true, props);
  if (ext == "opus") return std::make_unique<TagLib::Ogg::Opus::File>(path, true, props);
  if (ext == "spx") return std::make_unique<TagLib::Ogg::Speex::File>(path, true, props);
  if (ext == "wav" || ext == "wave") return std::make_unique<TagLib::RIFF::WAV::File>(path, true, props);
  if (ext == "aiff" || ext == "aif" || ext == "aifc" || ext == "afc")
    return std::make_unique<TagLib::RIFF::AIFF::File>(path, true, props);
  if (ext == "ape") return std::make_unique<TagLib::APE::File>(path, true, props);
  if (ext == "mpc" || ext == "mp+" || ext == "mpp")
    return std::make_unique<TagLib::MPC::File>(path, true, props);
  if (ext == "wv") return std::make_unique<TagLib::WavPack::File>(path, true, props);
  if (ext == "mp4" || ext == "m4a" || ext == "m4b" || ext == "m4p" || ext == "m4r" ||
      ext == "m4v" || ext == "3gp")
    return std::make_unique<TagLib::MP4::File>(path, true, props);
  return nullptr;
}

}  // namespace

std::string media_duration_text(std::uint64_t seconds) {
  char buffer[64];
  // 3725 seconds give "01:02:05" and 360000 give "100:00:00", since the width is a minimum. Even
  // the largest 64-bit input has 16 hour digits, well within the buffer.
  std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(seconds / 3600),
                static_cast<unsigned long long>(seconds % 3600 / 60),
                static_cast<unsigned long long>(seconds % 60));
  return buffer;
}

std::optional<json::Object> extract_media_metadata(const std::filesystem::path& path) {
  try {
    const std::string ext = stored_file_extension(path);
    const auto file = open_by_extension(ext, path.c_str());
    if (!file || !file->isValid()) return std::nullopt;
    // The properties belong to the file object, so this pointer is valid only while file lives and
    // must not be deleted.
    const TagLib::AudioProperties* audio = file->audioProperties();
    // A file of the right name in which the reader found no stream at all.
    if (audio == nullptr ||
        (audio->lengthInMilliseconds() == 0 && audio->sampleRate() == 0 && audio->channels() == 0))
      return std::nullopt;
    json::Object out;
    // Whole-number division cuts off the rest: 205900 ms become 205 seconds, "00:03:25", and 999
    // ms become 0, which leaves the key out.
    const std::uint64_t seconds = static_cast<std::uint64_t>(audio->lengthInMilliseconds()) / 1000;
    if (seconds != 0) out.set("duration", media_duration_text(seconds));
    // The reader gives kb/s; the stored figure is bits per second divided by 1000.
    const std::int64_t bits_per_second = std::int64_t{audio->bitrate()} * 1000;
    // Multiplying and dividing by 1000 cancel out, so 320 gives "320 kbps". A bitrate of 0 is
    // still written, unlike a zero duration.
    out.set("bitrate", std::to_string(bits_per_second / 1000) + " kbps");
    out.set("sampleRate", std::int64_t{audio->sampleRate()});
    out.set("channels", std::int64_t{audio->channels()});
    if (!ext.empty()) out.set("codec", base::to_upper(ext));
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tallow::file_metadata
