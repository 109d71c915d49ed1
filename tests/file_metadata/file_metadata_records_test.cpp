/*
 * Pins the JSON text of the QR scan and archival records key by key, then checks that the same
 * types survive being written and read back.
 */
#include <gtest/gtest.h>

#include "file_metadata/archival_json_record.h"
#include "file_metadata/qr_records.h"
#include "support/record_testing.h"

namespace tallow::file_metadata {
namespace {

TEST(QrScanResultTest, WrittenForm) {
  // The unset `source` and `scanned` are left out of the text, while an empty `qrcodes` list is
  // still written as [].
  QrScanResult missing{false, {}, std::nullopt, std::nullopt, "文件不存在: /tmp/x.png"};
  EXPECT_EQ(json::to_text(missing),
            R"({"ok":false,"qrcodes":[],"error":"文件不存在: /tmp/x.png"})");
  EXPECT_EQ(json::to_text(QrScanResult{true, {}, std::nullopt, std::nullopt, std::nullopt}),
            R"({"ok":true,"qrcodes":[]})");
  // A `scanned` of 0 is a set value, so it is written; leaving out depends on the optional, not on
  // zero.
  EXPECT_EQ(
      json::to_text(QrScanResult{true, {{"https://a", "QRCode"}}, "pdf", 0, std::nullopt}),
      R"({"ok":true,"qrcodes":[{"content":"https://a","format":"QRCode"}],"source":"pdf","scanned":0})");
}

TEST(ArchivalJsonRecordTest, WrittenForm) {
  // Unlike the scan result's optionals, an unset description is written as null.
  EXPECT_EQ(json::to_text(ArchivalJsonRecord{"r", std::nullopt}),
            R"({"resourceId":"r","archivalJson":null})");
  // The description is a string that holds JSON, so its quotes come out escaped.
  EXPECT_EQ(json::to_text(ArchivalJsonRecord{"r", R"({"summary":"s"})"}),
            R"({"resourceId":"r","archivalJson":"{\"summary\":\"s\"}"})");
}

TEST(FileMetadataRecordsTest, ReadBackFromTheirWrittenForm) {
  testing::expect_round_trips(std::vector<QrScanResult>{{true, {{"c", "f"}}, "image", 1, "e"}, {}},
                              std::vector<QrCodeHit>{{"c", "f"}},
                              std::vector<ArchivalJsonRecord>{{"r", "{}"}, {}});
}

}  // namespace
}  // namespace tallow::file_metadata
