/*
 * Ties the JSON keys of the sources file to the record types, which nest from FfmpegSourceConfig
 * through PlatformSources and SourceEntry down to CandidateSource.
 */
#include "media/ffmpeg_sources_records.h"

namespace tallow::media {

// A `field` key must be present, so a candidate with just "url" and "kind" parses. Renaming a
// required key makes existing files fail to parse; renaming an optional one goes unnoticed,
// because the old key is skipped as unlisted and the member reads as none.
TALLOW_JSON_DEFINE_RECORD(CandidateSource, "CandidateSource", field("url", &CandidateSource::url),
                          optional("ffprobe_url", &CandidateSource::ffprobe_url),
                          field("kind", &CandidateSource::kind),
                          optional("version_label", &CandidateSource::version_label))

TALLOW_JSON_DEFINE_RECORD(SourceEntry, "SourceEntry", field("candidates", &SourceEntry::candidates),
                          field("bin_path", &SourceEntry::bin_path),
                          optional("sha256", &SourceEntry::sha256),
                          optional("ffprobe_sha256", &SourceEntry::ffprobe_sha256))

TALLOW_JSON_DEFINE_RECORD(PlatformSources, "PlatformSources",
                          optional("windows", &PlatformSources::windows),
                          optional("macos", &PlatformSources::macos),
                          optional("linux", &PlatformSources::linux_))

TALLOW_JSON_DEFINE_RECORD(FfmpegSourceConfig, "FfmpegSourceConfig",
                          field("version", &FfmpegSourceConfig::version),
                          field("sources", &FfmpegSourceConfig::sources))

}  // namespace tallow::media
