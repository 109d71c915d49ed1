#pragma once
// The report of `export_resources`. Every key is always written; lists as arrays even when empty.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::mutations {

struct ExportFailure {
  std::string rel_path;  // below the target folder
  std::string reason;

  bool operator==(const ExportFailure&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExportFailure);

// Each file of the selection ends in exactly one of copied, skipped, renamed or failed.
struct ExportReport {
  std::uint64_t total_files = 0;
  std::uint64_t copied = 0;
  std::uint64_t skipped = 0;
  std::uint64_t renamed = 0;
  std::vector<ExportFailure> failed;
  // Whole milliseconds of a monotonic clock. 64 bits hold any duration a steady clock can
  // measure, so the value is always written in full.
  std::uint64_t elapsed_ms = 0;
  std::string target_dir;

  bool operator==(const ExportReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExportReport);

// The payload of the event "export:progress", sent after each file of the selection.
struct ExportProgressEvent {
  std::string phase = "copying";
  std::uint64_t completed = 0;  // files ended so far, failures included
  std::uint64_t total = 0;
  std::string current_path;

  bool operator==(const ExportProgressEvent&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExportProgressEvent);

// `elapsed_ms` of an export that ran for `elapsed` on a steady clock: whole milliseconds, the
// remainder dropped (under 1 ms is 0).
std::uint64_t export_elapsed_ms(std::chrono::nanoseconds elapsed);

}  // namespace tallow::mutations
