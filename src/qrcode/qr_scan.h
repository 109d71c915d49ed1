#pragma once
// QR codes and other barcodes read from an image file, or from the images inside a PDF's pages,
// one code per image file (the first the decoder finds, every symbology, its most thorough mode).
// Images are decoded through imaging/image_decoder, under its pixel cap, checked from the header
// before any pixel is decoded.
#include <string>

#include "file_metadata/qr_records.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::qrcode {

using file_metadata::QrScanResult;

// Scans that decode at once in the whole program; a further scan waits for one of them to end.
inline constexpr int kMaxConcurrentScans = 2;

// A ".pdf" name (any case) takes the PDF route, every other file the image route. Failures are
// answered inside the result: "QR 扫描失败: {decoder text}", "PDF 加载失败: {reader text}",
// "临时目录创建失败: {system text}". A PDF's images are written one by one into a private
// temporary folder, removed on every way out. Waits while kMaxConcurrentScans other scans run.
// Never fails.
QrScanResult scan_qr_codes_in_file(const std::string& path);

// "文件不存在: {path}" when nothing is at the path; otherwise the scan.
QrScanResult plugin_scan_qrcode(const std::string& path);

// The stored file of the resource (its kind unchecked), after "[qrcode] File exists: {bool}" on
// the standard error stream. Failures inside the result: "无法获取数据目录: {profile text}",
// "数据库锁获取失败: {lock text}", "资源不存在: resource_id={id}, {database text}". Never fails.
QrScanResult plugin_scan_qrcode_by_resource(app::App& app, db::DbState& db,
                                            const std::string& workspace_id,
                                            const std::string& resource_id);

// The decoder's symbology name as the interface knows it ("QR_CODE", "RSS_14", ...).
std::string barcode_format_name(int zxing_format);

}  // namespace tallow::qrcode
