/*
 * Streams one HTTP response into a file while hashing it and reporting progress. http_exchange
 * drives two callbacks that share the result, the open file and the digest: the head callback
 * accepts the status and opens the file, then the data callback checks the size, writes, hashes
 * and counts each chunk. Afterwards the outcome is mapped to a failure kind, and a partial file is
 * removed.
 */
#include "net/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/fs.h"
#include "base/hash.h"
#include "base/time.h"
#include "net/http.h"

namespace tallow::net {

namespace {

// A report is due after 200 ms or 1 MiB (1,048,576 bytes), whichever comes first.
constexpr std::int64_t kReportNanos = 200'000'000;
constexpr std::uint64_t kReportBytes = 1u << 20;

std::int64_t now_nanos() {
  return static_cast<std::int64_t>(base::unix_nanos(base::current_clock().now()));
}

}  // namespace

std::uint8_t progress_percent(std::uint64_t bytes, std::uint64_t total) {
  if (total == 0) return 0;
  // Multiplying first keeps the fraction: 50 of 200 is 5000 / 200 = 25. A count too large to
  // multiply by 100 is pinned at the maximum, since wrapping around could show a tiny percentage.
  const std::uint64_t scaled = bytes > std::numeric_limits<std::uint64_t>::max() / 100
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : bytes * 100;
  const std::uint64_t percent = scaled / total;
  return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

DownloadResult download_to_file(const DownloadRequest& request,
                                const std::filesystem::path& destination) {
  using Failure = DownloadResult::Failure;
  DownloadResult result;
  base::UniqueFd file;
  base::Sha256 digest;
  std::int64_t last_report = 0;
  std::uint64_t bytes_at_report = 0;
  auto report = [&](std::uint64_t bytes) {
    if (request.on_progress) {
      request.on_progress({bytes, result.total, progress_percent(bytes, result.total)});
    }
  };
  // Returning false lets a callback record the reason and stop the exchange in one statement.
  auto fail = [&](Failure failure, std::string detail) {
    result.failure = failure;
    result.detail = std::move(detail);
    return false;
  };

  HttpRequest http;
  http.url = request.url;
  http.connect_timeout = request.connect_timeout;
  http.low_speed_bytes = request.low_speed_bytes;
  http.low_speed_time = request.low_speed_time;
  http.check_url = &secure_transport_refusal;
  HttpSink sink;
  sink.on_head = [&](const HttpHead& head) {
    result.status = head.status;
    // Checked before the file is opened, because O_TRUNC would empty an existing destination for
    // an error response.
    if (head.status < 200 || head.status > 299) return fail(Failure::Status, {});
    result.total = request.total_of(head.content_length);
    report(0);
    last_report = now_nanos();
    file =
        base::UniqueFd(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file) return fail(Failure::CreateFile, base::os_error_text(errno));
    return true;
  };
  sink.on_data = [&](std::string_view chunk) {
    // Checked before writing, so the file does not grow past the limit: with a limit of 100 and 90
    // bytes stored, a chunk of 10 passes and one of 11 fails.
    if (request.max_bytes && result.bytes + chunk.size() > *request.max_bytes) {
      return fail(Failure::TooLarge, {});
    }
    try {
      base::write_all(file.get(), chunk);
    } catch (const Error& e) {
      return fail(Failure::Write, e.text());
    }
    digest.update(chunk);
    result.bytes += chunk.size();
    const std::int64_t now = now_nanos();
    if (now - last_report >= kReportNanos || result.bytes - bytes_at_report >= kReportBytes) {
      report(result.bytes);
      last_report = now;
      bytes_at_report = result.bytes;
    }
    return true;
  };

  const HttpResult exchange = http_exchange(http, sink);
  switch (exchange.outcome) {
    case HttpResult::Outcome::Ok:
      break;
    case HttpResult::Outcome::Refused:
    case HttpResult::Outcome::PrivateAddress:
    case HttpResult::Outcome::InsecurePublic:
    case HttpResult::Outcome::Cancelled:
    case HttpResult::Outcome::SendFailed:
      fail(Failure::Request, exchange.description);
      break;
    case HttpResult::Outcome::BodyFailed:
      fail(Failure::Read, exchange.description);
      break;
    case HttpResult::Outcome::Stopped:
      break;  // `fail` has said why
  }
  if (result.failure == Failure::None && exchange.outcome == HttpResult::Outcome::Ok &&
      (exchange.head.status < 200 || exchange.head.status > 299)) {
    result.failure = Failure::Status;
    result.status = exchange.head.status;
  }
  if (result.failure != Failure::None) {
    // Only a file opened here is removed; a failure before that leaves whatever was at the
    // destination alone.
    if (file) {
      file.reset();
      base::remove_quietly(destination);
    }
    return result;
  }
  // close can report a write error that the earlier writes did not, so its result counts. release
  // gives up ownership first, so the descriptor is not closed twice.
  if (::close(file.release()) != 0) {
    const int code = errno;
    base::remove_quietly(destination);
    result.failure = Failure::Write;
    result.detail = base::os_error_text(code);
    return result;
  }
  result.sha256 = digest.finish_hex();
  return result;
}

}  // namespace tallow::net
