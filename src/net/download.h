#pragma once
// A GET streamed straight into a file while its SHA-256 is computed, with progress reports at
// most every 200 ms unless a further MiB arrived. The file is never held in memory; on any
// failure after it was created it is removed again.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tallow::net {

struct DownloadProgress {
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;  // 0: unknown
  std::uint8_t percent = 0;
};

struct DownloadRequest {
  std::string url;
  std::chrono::milliseconds connect_timeout{0};  // 0: no limit
  long low_speed_bytes = 0;                      // slower than this per second ...
  std::chrono::seconds low_speed_time{0};        // ... for this long fails (0: never)
  std::optional<std::uint64_t> max_bytes;        // a longer body fails as Failure::TooLarge
  // The expected total from the response's content length (none when it has none).
  std::function<std::uint64_t(std::optional<std::uint64_t>)> total_of =
      [](std::optional<std::uint64_t> length) { return length.value_or(0); };
  // Called when the response has arrived (bytes 0, before the file is created), then while the
  // body arrives, at most once per chunk. Must not throw.
  std::function<void(const DownloadProgress&)> on_progress;
};

struct DownloadResult {
  enum class Failure {
    None,
    Request,     // refused address, no connection, no response head; `detail` says why
    Status,      // a status outside 200..299; nothing was written
    CreateFile,  // the destination could not be created; `detail` is the system text
    Write,       // writing failed; `detail` is the system text
    Read,        // the body broke off (time limit, low speed, lost connection)
    TooLarge,    // the body passed max_bytes
  };
  Failure failure = Failure::None;
  std::string detail;
  long status = 0;
  std::uint64_t total = 0;  // as total_of answered
  std::uint64_t bytes = 0;  // written
  std::string sha256;       // lower-case hexadecimal, when the body arrived whole
};

// Percent of `bytes` in `total` (0 when total is 0), rounded down, at most 100.
std::uint8_t progress_percent(std::uint64_t bytes, std::uint64_t total);

// Fetches `request.url` into `destination` (created or truncated). Every address, redirects
// included, must pass secure_transport_refusal. Never throws for network or file trouble.
DownloadResult download_to_file(const DownloadRequest& request,
                                const std::filesystem::path& destination);

}  // namespace tallow::net
