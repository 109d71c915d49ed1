/*
 * Binds the JSON keys of the QR scan reply and its hits to their struct members, with source,
 * scanned and error as optional keys.
 */
#include "file_metadata/qr_records.h"

namespace tallow::file_metadata {

// Key strings and member pointers are separate, so renaming a member leaves the JSON unchanged.
TALLOW_JSON_DEFINE_RECORD(QrCodeHit, "QrCodeHit", field("content", &QrCodeHit::content),
                          field("format", &QrCodeHit::format))

TALLOW_JSON_DEFINE_RECORD(QrScanResult, "QrScanResult", field("ok", &QrScanResult::ok),
                          field("qrcodes", &QrScanResult::qrcodes),
                          optional("source", &QrScanResult::source).skip_if_none(),
                          optional("scanned", &QrScanResult::scanned).skip_if_none(),
                          optional("error", &QrScanResult::error).skip_if_none())

}  // namespace tallow::file_metadata
