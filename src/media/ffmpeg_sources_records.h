#pragma once
// The records of the ffmpeg sources file "ffmpeg-sources.json" (text path). Keys that are not
// listed are skipped; an optional key may be absent or null.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::media {

// One download mirror. `kind` is "zip" or "gzip-split"; other texts parse and the installer
// refuses them.
struct CandidateSource {
  std::string url;
  std::optional<std::string> ffprobe_url;  // "gzip-split" only
  std::string kind;
  std::optional<std::string> version_label;

  bool operator==(const CandidateSource&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CandidateSource);

// The sources of one platform.
struct SourceEntry {
  std::vector<CandidateSource>
      candidates;        // tried in order; empty parses, the installer refuses it
  std::string bin_path;  // required, but nothing reads it
  // Hex, any case; empty counts as absent. "zip": of the package; "gzip-split": of the
  // decompressed ffmpeg, and `ffprobe_sha256` of the decompressed ffprobe.
  std::optional<std::string> sha256;
  std::optional<std::string> ffprobe_sha256;

  bool operator==(const SourceEntry&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SourceEntry);

struct PlatformSources {
  std::optional<SourceEntry> windows;
  std::optional<SourceEntry> macos;
  std::optional<SourceEntry> linux_;  // `linux` is a predefined macro in GNU mode

  bool operator==(const PlatformSources&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PlatformSources);

// The whole sources file.
struct FfmpegSourceConfig {
  std::string version;  // must be present; nothing reads it
  PlatformSources sources;

  bool operator==(const FfmpegSourceConfig&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FfmpegSourceConfig);

}  // namespace tallow::media
