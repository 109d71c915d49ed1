#pragma once
// The reply of the QR code scans (`plugin_scan_qrcode`, `plugin_scan_qrcode_by_resource`).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::file_metadata {

struct QrCodeHit {
  std::string content;
  std::string format;

  bool operator==(const QrCodeHit&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(QrCodeHit);

// Optional keys are left out when none.
struct QrScanResult {
  bool ok = false;
  std::vector<QrCodeHit> qrcodes;        // in the order found
  std::optional<std::string> source;     // "image" or "pdf"
  std::optional<std::uint64_t> scanned;  // images examined
  std::optional<std::string> error;      // why the scan did not run

  bool operator==(const QrScanResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(QrScanResult);

}  // namespace tallow::file_metadata
