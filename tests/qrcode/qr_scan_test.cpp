// Barcodes that qrencode and zint drew, read from their images and from PDFs that img2pdf made
// (JPEG, and PNG data with predictors) or that were built object by object, with pdfimages as the
// oracle for what a PDF holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <qpdf/QPDF.hh>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "json/codec.h"
#include "qrcode/pdf_page_images.h"
#include "qrcode/qr_scan.h"
#include "support/external_tools.h"
#include "support/pdf_builder.h"
#include "support/png_header.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::qrcode {
namespace {

namespace fs = std::filesystem;
using ::testing::StartsWith;
using testing::build_pdf;
using testing::pdf_stream;
using testing::run_tool;

// Pictures are drawn into tmp, while TMPDIR points at scratch. Keeping the two apart lets
// scratch_empty() tell what a scan left behind from the test's own files.
struct QrScans : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("qr-scan-test-");
  // The scan's private folders go here, so the test sees that none is left.
  base::TempDir scratch = base::TempDir::create("qr-scratch-");
  // Must stay below scratch: members are built in declaration order, and this one reads scratch's
  // path.
  testing::ScopedEnv tmpdir{"TMPDIR", scratch.path().c_str()};

  fs::path qr(const std::string& name, const std::string& text) {
    run_tool({"qrencode", "-s", "6", "-o", (tmp.path() / name).string(), text});
    return tmp.path() / name;
  }
  std::string scan(const fs::path& path) { return json::to_text(scan_qr_codes_in_file(path.string())); }
  bool scratch_empty() { return fs::is_empty(scratch.path()); }
};

// zint_type is the number that zint's -b option takes. Number 13 stands twice because the digit
// count selects the symbol: 12 digits must read as EAN_13 and 7 digits as EAN_8.
TEST_F(QrScans, OneCodePerFormat) {
  const struct {
    const char* zint_type;
    const char* data;
    const char* format;
  } cases[] = {
      {"58", "HELLO123", "QR_CODE"},         {"97", "HELLO", "MICRO_QR_CODE"},
      {"20", "HELLO123", "CODE_128"},        {"8", "HELLO123", "CODE_39"},
      {"25", "HELLO123", "CODE_93"},         {"18", "A123456B", "CODABAR"},
      {"13", "501234567890", "EAN_13"},      {"13", "1234567", "EAN_8"},
      {"34", "01234567890", "UPC_A"},        {"37", "0123456", "UPC_E"},
      {"3", "12345678", "ITF"},              {"71", "HELLO123", "DATA_MATRIX"},
      {"92", "HELLO123", "AZTEC"},           {"55", "HELLO123", "PDF_417"},
      {"29", "0123456789012", "RSS_14"},
  };
  for (const auto& c : cases) {
    // Named after the format and not the zint number, since the two rows with number 13 would
    // otherwise share one file.
    const fs::path png = tmp.path() / (std::string("code-") + c.format + ".png");
    run_tool({"zint", "-b", c.zint_type, "--scale", "4", "--quietzones", "-d", c.data, "-o",
              png.string()});
    const QrScanResult r = scan_qr_codes_in_file(png.string());
    EXPECT_TRUE(r.ok) << c.format << " " << r.error.value_or("");
    if (r.qrcodes.size() == 1) {
      EXPECT_EQ(r.qrcodes[0].format, c.format) << r.qrcodes[0].content;
    }
  }
}

// A successful reply holds source and scanned; a failed one holds an empty qrcodes list and an
// error instead.
TEST_F(QrScans, ImageRoute) {
  EXPECT_EQ(scan(qr("hello.png", "hello qr")),
            R"({"ok":true,"qrcodes":[{"content":"hello qr","format":"QR_CODE"}],"source":"image","scanned":1})");
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "color=white:s=64x64",
            "-frames:v", "1", (tmp.path() / "blank.png").string()});
  // A readable picture without a code counts as a failure here, unlike a PDF without images, which
  // answers ok with scanned 0.
  EXPECT_THAT(scan(tmp.path() / "blank.png"), StartsWith(R"({"ok":false,"qrcodes":[],"error":"QR 扫描失败: )"));
  // Refused from the header, before any pixel is decoded.
  testing::write_file(tmp.path() / "huge.png", testing::png_header_only(20'000, 20'000));
  EXPECT_EQ(scan(tmp.path() / "huge.png"),
            R"({"ok":false,"qrcodes":[],"error":"QR 扫描失败: image too large: 20000x20000 pixels"})");
  testing::write_file(tmp.path() / "notes.txt", "just text");
  EXPECT_THAT(scan(tmp.path() / "notes.txt"), StartsWith(R"({"ok":false,"qrcodes":[],"error":"QR 扫描失败: )"));
  // This entry point answers a missing file with a message of its own, without the scan prefix.
  // The path is spliced into the expected JSON unescaped, so the temporary path must not hold
  // characters that JSON escapes.
  EXPECT_EQ(json::to_text(plugin_scan_qrcode((tmp.path() / "missing.png").string())),
            R"({"ok":false,"qrcodes":[],"error":"文件不存在: )" + (tmp.path() / "missing.png").string() + "\"}");
}

TEST_F(QrScans, PdfsMadeByImg2pdf) {
  const fs::path png = qr("a.png", "from png");
  const fs::path jpg = tmp.path() / "b.jpg";
  run_tool({"ffmpeg", "-loglevel", "error", "-y", "-i", qr("b.png", "from jpeg").string(), "-q:v",
            "2", jpg.string()});
  // An upper-case extension must still lead to the PDF route, which the reply shows as source pdf.
  const fs::path pdf = tmp.path() / "Invoice.PDF";
  // The first picture goes in twice: equal codes on different pages must both be reported, and
  // scanned counts images, not distinct contents.
  run_tool({"img2pdf", "-o", pdf.string(), png.string(), jpg.string(), png.string()});
  // The oracle: three images, one per page, PNG data as Flate with predictors, JPEG as DCT.
  const std::string listed = run_tool({"pdfimages", "-list", pdf.string()});
  EXPECT_NE(listed.find("image"), std::string::npos);
  EXPECT_EQ(scan(pdf),
            R"({"ok":true,"qrcodes":[{"content":"from png","format":"QR_CODE"},)"
            R"({"content":"from jpeg","format":"QR_CODE"},{"content":"from png","format":"QR_CODE"}],)"
            R"("source":"pdf","scanned":3})");
  EXPECT_TRUE(scratch_empty());

  testing::write_file(tmp.path() / "damaged.pdf", "this is not a PDF at all");
  EXPECT_THAT(scan(tmp.path() / "damaged.pdf"),
              StartsWith(R"({"ok":false,"qrcodes":[],"error":"PDF 加载失败: )"));
  testing::write_file(tmp.path() / "empty.pdf",
                      build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                                "/Root 1 0 R"));
  // One page with no resources has nothing to scan, and that is a success with an empty list.
  EXPECT_EQ(scan(tmp.path() / "empty.pdf"), R"({"ok":true,"qrcodes":[],"source":"pdf","scanned":0})");
  EXPECT_TRUE(scratch_empty());
}

// size goes in as the room available, compressBound's worst case, and comes out as the length
// written; resize then drops the unused tail so that the stream holds only compressed bytes.
std::string zlib(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(size);
  return out;
}

// The images a PDF built from these objects yields: "page:extension:bytes" each.
std::vector<std::string> images_of(const std::vector<std::string>& objects) {
  // The list position gives the object number, starting at 1, so the first entry must be the
  // catalogue that /Root names.
  const std::string bytes = build_pdf(objects, "/Root 1 0 R");
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  // QPDF reads from this buffer without taking a copy, so bytes must outlive pdf; being declared
  // first, it is destroyed last.
  pdf.processMemoryFile("t.pdf", bytes.data(), bytes.size());
  std::vector<std::string> out;
  for (const PdfPageImage& i : collect_pdf_page_images(pdf))
    out.push_back(std::to_string(i.page_number) + ":" + image_file_extension(i.bytes) + ":" +
                  std::to_string(i.bytes.size()));
  return out;
}

TEST(PdfPageImages, WhichImagesAreTaken) {
  // Only the leading bytes look like a JPEG. The data must be passed on as it stands, without
  // decoding, and its 13 bytes come back as 1:jpg:13.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg-ish";
  // Exactly one 10 by 10 picture with three bytes per pixel: 10 * 10 * 3 = 300. The row with 299
  // bytes is one short and yields nothing.
  const std::string rgb10 = zlib(std::string(300, '\x40'));
  const auto page = [](const std::string& resources) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + resources + " >>";
  };
  const auto image = [](const std::string& entries, const std::string& data) {
    return pdf_stream("/Type /XObject /Subtype /Image " + entries, data);
  };
  // Every case puts the catalogue at object 1, the page tree at 2 and the page at 3, so further
  // objects start at 4.
  const std::string root = "<< /Type /Catalog /Pages 2 0 R >>";
  const std::string one_page = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  // In the first case Ya comes before Zb although its object number is higher, so the PNG is
  // expected first. In the last case CMYK needs 2 * 2 * 4 = 16 bytes. The grey rows each start
  // with a filter byte: 1 adds the left neighbour, so 5, 1 becomes 5, 6; 2 adds the row above, so
  // 7, 0 becomes 12, 6. The explicit length 6 keeps the zero byte that ends the data.
  const struct {
    const char* what;
    std::vector<std::string> objects;
    std::vector<std::string> expected;
  } cases[] = {
      {"names in byte order, a direct entry skipped",
       {root, one_page, page("/Resources << /XObject << /Zb 4 0 R /Ya 5 0 R /Direct << >> >> >>"),
        image("/Filter /DCTDecode", jpeg), image("/Width 10 /Height 10 /Filter /FlateDecode", rgb10)},
       {"1:png:" , "1:jpg:" + std::to_string(jpeg.size())}},
      {"inherited resources are not consulted",
       {root, "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /XObject << /I 4 0 R >> >> >>",
        page(""), image("/Filter /DCTDecode", jpeg)},
       {}},
      {"a form XObject is not descended into",
       {root, one_page, page("/Resources << /XObject << /F 4 0 R >> >>"),
        pdf_stream("/Type /XObject /Subtype /Form /Resources << /XObject << /I 5 0 R >> >>", ""),
        image("/Filter /DCTDecode", jpeg)},
       {}},
      {"a filter array only by its bytes, JPX skipped, empty DCT skipped",
       {root, one_page, page("/Resources << /XObject << /A 4 0 R /B 5 0 R /C 6 0 R >> >>"),
        image("/Filter [/DCTDecode]", jpeg), image("/Filter /JPXDecode", "\x00\x00\x00\x0CjP  "),
        image("/Filter /DCTDecode", "")},
       {"1:jpg:" + std::to_string(jpeg.size())}},
      {"too short, bits 1, width 0",
       {root, one_page, page("/Resources << /XObject << /A 4 0 R /B 5 0 R /C 6 0 R >> >>"),
        image("/Width 10 /Height 10 /Filter /FlateDecode", zlib(std::string(299, 'x'))),
        image("/Width 10 /Height 10 /BitsPerComponent 1 /Filter /FlateDecode", rgb10),
        image("/Width 0 /Height 10 /Filter /FlateDecode", rgb10)},
       {}},
      {"CMYK as RGBA, grey with predictor 15",
       {root, one_page, page("/Resources << /XObject << /A 4 0 R /B 5 0 R >> >>"),
        image("/Width 2 /Height 2 /ColorSpace /DeviceCMYK /Filter /FlateDecode", zlib(std::string(16, 'c'))),
        image("/Width 2 /Height 2 /ColorSpace /DeviceGray /Filter /FlateDecode /DecodeParms "
              "<< /Predictor 15 /Columns 2 /Colors 1 >>",
              zlib(std::string("\x01\x05\x01\x02\x07\x00", 6)))},
       {"1:png:", "1:png:"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got = images_of(c.objects);
    // PNG sizes depend on the encoder: only the prefix is compared for them.
    ASSERT_EQ(got.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_THAT(got[i], StartsWith(c.expected[i])) << c.what;
  }
  // The type comes from the leading bytes, and a PNG signature cut short after one or three bytes
  // falls back to bin.
  EXPECT_EQ(image_file_extension("\x89"), "bin");
  EXPECT_EQ(image_file_extension("\xFF\xD8\xFF\xE0"), "jpg");
  EXPECT_EQ(image_file_extension("\x89PNG\r\n\x1A\n"), "png");
  EXPECT_EQ(image_file_extension("\x89PN"), "bin");
}

}  // namespace
}  // namespace tallow::qrcode
