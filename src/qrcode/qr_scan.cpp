/*
 * Turns a path or a stored resource into a scan result. The extension of the file name chooses
 * between decoding the file as one image and collecting the images of a PDF, and both routes end
 * in the same read of one barcode from a luminance picture. The resource lookup and the existence
 * check come first and hand a path on to one shared scan function. That function holds one of a
 * fixed number of places while it works. Failures on the way are mostly turned into a message
 * inside the result, at the step where they arise.
 */
#include "qrcode/qr_scan.h"

// Must stand before the ZXing header: it selects the form of Result::text() that returns a UTF-8
// std::string, which first_code stores as it is.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <fcntl.h>
#include <qpdf/QPDF.hh>
#include <sys/stat.h>

#include <cerrno>
#include <semaphore>
#include <system_error>

#include "app/app.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "imaging/image_decoder.h"
#include "mutations/blob_files.h"
#include "qrcode/pdf_page_images.h"
#include "sqlite/sqlite.h"

namespace tallow::qrcode {

namespace {

namespace fs = std::filesystem;

QrScanResult failed(std::string error) {
  QrScanResult r;
  r.error = std::move(error);
  return r;
}

// The first code of the decoded image. Throws Error with the decoder's reason.
file_metadata::QrCodeHit first_code(const imaging::DecodedImage& image) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Any);
  // These three switches trade time for finds: a slower search, tries at other rotations, and
  // passes over a reduced copy of a large image.
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setTryDownscale(true);
  // The view borrows the pixels without copying and gets no row stride, so it reads exactly width
  // bytes per row, one per pixel. Callers must therefore decode with PixelForm::Luminance.
  const ZXing::Result result = ZXing::ReadBarcode(
      ZXing::ImageView(reinterpret_cast<const std::uint8_t*>(image.pixels.data()),
                       static_cast<int>(image.width), static_cast<int>(image.height),
                       ZXing::ImageFormat::Lum),
      hints);
  if (!result.isValid()) {
    if (result.error()) throw Error(result.error().msg());
    throw Error("no barcode found");
  }
  return {result.text(), barcode_format_name(static_cast<int>(result.format()))};
}

// Takes what follows the last dot of the final path component: "a/scan.v2.PDF" gives "pdf",
// "folder.pdf/scan" gives nothing. A name that is not UTF-8 also gives nothing and so takes the
// image route.
std::string lower_extension(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  if (!base::is_valid_utf8(name)) return std::string();
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : base::to_lower(std::string_view(name).substr(dot + 1));
}

QrScanResult scan_pdf(const std::string& path) {
  // The reader keeps reading from the buffer, which must outlive it.
  std::string bytes;
  QPDF pdf;
  try {
    // qpdf would otherwise print its warnings about damaged files to the standard error stream.
    pdf.setSuppressWarnings(true);
    bytes = base::read_file(path);
    // qpdf uses the path here only as a label in its messages; the content comes from the buffer.
    pdf.processMemoryFile(path.c_str(), bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    return failed(std::string("PDF 加载失败: ") + e.what());
  }
  const std::vector<PdfPageImage> images = collect_pdf_page_images(pdf);
  QrScanResult r;
  r.ok = true;
  r.source = "pdf";
  // Counts the images collected, including those that later cannot be written or hold no code.
  r.scanned = images.size();
  // A PDF without usable images is a successful scan with nothing found, and needs no temporary
  // folder.
  if (images.empty()) return r;
  // Declared outside the try block so that the folder lasts through the loop below.
  std::optional<base::TempDir> private_dir;
  fs::path folder;
  try {
    private_dir.emplace(base::TempDir::create("tallowmere-qr-"));
    folder = private_dir->path() /
             ("qr-scan-" + std::to_string(base::unix_millis(base::now_utc())));
    if (::mkdir(folder.c_str(), 0700) != 0) throw base::OsError(errno);
  } catch (const Error& e) {
    return failed(std::string("临时目录创建失败: ") + e.what());
  }
  for (std::size_t i = 0; i < images.size(); ++i) {
    // The index runs over the whole PDF, which keeps names unique: two images on page 1 and one on
    // page 2 give page_1_img_0, page_1_img_1 and page_2_img_2.
    const fs::path file = folder / ("page_" + std::to_string(images[i].page_number) + "_img_" +
                                    std::to_string(i) + "." + image_file_extension(images[i].bytes));
    try {
      // O_EXCL makes the open fail if the name already exists, so nothing is overwritten.
      base::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!fd) continue;
      base::write_all(fd.get(), images[i].bytes);
    } catch (const Error&) {
      continue;
    }
    try {
      r.qrcodes.push_back(first_code(imaging::decode_image_file(file, imaging::PixelForm::Luminance)));
    } catch (const Error&) {
      // An image without a code is no failure of the scan.
    }
  }
  return r;
}

// One of the places of the scans that run at once, held for a scan's whole run: each scan can
// hold a large image's pixels and a core for seconds.
class ScanPlace {
 public:
  ScanPlace() { places().acquire(); }
  ~ScanPlace() { places().release(); }
  // A copy would release a place it never acquired and let more scans run than
  // kMaxConcurrentScans.
  ScanPlace(const ScanPlace&) = delete;
  ScanPlace& operator=(const ScanPlace&) = delete;

 private:
  static std::counting_semaphore<kMaxConcurrentScans>& places() {
    // A function-local static is initialised once, even with several threads, so every ScanPlace
    // counts on the same semaphore.
    static std::counting_semaphore<kMaxConcurrentScans> places(kMaxConcurrentScans);
    return places;
  }
};

// Whether the file system can say anything about the path (a folder counts).
bool metadata_readable(const fs::path& path) {
  // The error_code overload turns a denied folder into false instead of an exception. Links are
  // followed, so a dangling one counts as absent.
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

}  // namespace

// Works on an int so that the header needs no ZXing type; first_code casts the format to int and
// the switch casts it back. A format without a case gets the default string.
std::string barcode_format_name(int zxing_format) {
  using F = ZXing::BarcodeFormat;
  switch (static_cast<F>(zxing_format)) {
    case F::Aztec: return "AZTEC";
    case F::Codabar: return "CODABAR";
    case F::Code39: return "CODE_39";
    case F::Code93: return "CODE_93";
    case F::Code128: return "CODE_128";
    case F::DataBar: return "RSS_14";
    case F::DataBarExpanded: return "RSS_EXPANDED";
    case F::DataMatrix: return "DATA_MATRIX";
    case F::EAN8: return "EAN_8";
    case F::EAN13: return "EAN_13";
    case F::ITF: return "ITF";
    case F::MaxiCode: return "MAXICODE";
    case F::PDF417: return "PDF_417";
    case F::QRCode: return "QR_CODE";
    case F::UPCA: return "UPC_A";
    case F::UPCE: return "UPC_E";
    case F::MicroQRCode: return "MICRO_QR_CODE";
    default: return "UNSUPORTED_FORMAT";
  }
}

QrScanResult scan_qr_codes_in_file(const std::string& path) {
  // Taken before anything is read, so loading a PDF also waits its turn. A caller must not already
  // hold a place: two such callers would wait for each other forever.
  const ScanPlace place;
  try {
    if (lower_extension(path) == "pdf") return scan_pdf(path);
    QrScanResult r;
    // Here an image without a code is a failure with the decoder's text, unlike an image inside a
    // PDF, which is passed over.
    try {
      r.qrcodes.push_back(
          first_code(imaging::decode_image_file(path, imaging::PixelForm::Luminance)));
    } catch (const Error& e) {
      return failed(std::string("QR 扫描失败: ") + e.what());
    }
    r.ok = true;
    r.source = "image";
    r.scanned = 1;
    return r;
  } catch (const std::exception& e) {
    // Reached by exceptions that are not an Error, such as std::bad_alloc, and by whatever leaves
    // scan_pdf.
    return failed(std::string("QR 扫描失败: ") + e.what());
  }
}

QrScanResult plugin_scan_qrcode(const std::string& path) {
  // Runs before a place is taken, so a missing file is answered without waiting for other scans.
  if (!metadata_readable(path)) return failed("文件不存在: " + path);
  return scan_qr_codes_in_file(path);
}

QrScanResult plugin_scan_qrcode_by_resource(app::App& app, db::DbState& db,
                                            const std::string& workspace_id,
                                            const std::string& resource_id) {
  fs::path profile_dir;
  try {
    profile_dir = db::require_active_profile_dir(app);
  } catch (const Error& e) {
    return failed(std::string("无法获取数据目录: ") + e.what());
  }
  std::string name;
  try {
    // The connection is held only within this block, so a scan that lasts seconds does not keep
    // the database locked.
    auto conn = db.lock();
    try {
      // Both ids must match, so a resource of another workspace is answered as not found.
      auto row = conn->query_optional(
          "SELECT name FROM resources WHERE id = ?1 AND workspace_id = ?2",
          [](sqlite::Statement& s) { return s.get<std::string>(0); }, resource_id, workspace_id);
      if (!row) return failed("资源不存在: resource_id=" + resource_id + ", Query returned no rows");
      name = std::move(*row);
    } catch (const sqlite::SqliteError& e) {
      return failed("资源不存在: resource_id=" + resource_id + ", " + e.what());
    }
  } catch (const app::PoisonError& e) {
    return failed(std::string("数据库锁获取失败: ") + e.what());
  }
  fs::path stored;
  try {
    stored = mutations::resolve_resource_blob_file(profile_dir, workspace_id, resource_id, name);
  } catch (const Error& e) {
    return failed("资源不存在: resource_id=" + resource_id + ", " + e.what());
  }
  // Only a diagnostic: the scan runs even after "false", and its own failure then becomes the
  // answer.
  base::write_stderr_line(std::string("[qrcode] File exists: ") +
                          (metadata_readable(stored) ? "true" : "false") + "\n");
  return scan_qr_codes_in_file(stored.string());
}

}  // namespace tallow::qrcode
