#pragma once
// The media part of a file's metadata: playing time, bitrate, sample rate, channels and the
// container named by the file's extension.
#include <filesystem>
#include <optional>

#include "json/value.h"

namespace tallow::file_metadata {

// "duration" ("00:03:25", left out under one second), "bitrate" ("320 kbps"), "sampleRate",
// "channels" and "codec" (the upper-cased extension). Only AAC, AIFF, APE, FLAC, MPEG audio, MP4,
// MPC, Opus, Vorbis, Speex, WAV and WavPack files are read, the type chosen by the extension
// without regard to case; any other file, or one that cannot be read, gives none. Never fails.
std::optional<json::Object> extract_media_metadata(const std::filesystem::path& path);

// "HH:MM:SS" of whole seconds, the hours with at least two digits.
std::string media_duration_text(std::uint64_t seconds);

}  // namespace tallow::file_metadata
