/*
 * Turns an image file into a one-page PDF through qpdf. The file is size-checked, read and decoded
 * to pixels; the page size is worked out in millimetres from the pixel counts and the chosen
 * paper; then write_pdf builds the document in memory and returns its bytes. Layout is done in
 * millimetres and turned into points only when the PDF objects are written. Failures surface as
 * Error with a text for their stage.
 */
#include "office/image_to_pdf.h"

#include <fmt/format.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "imaging/image_decoder.h"

namespace tallow::office {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr float kMmPerPixel = 0.0846667f;  // 25.4 / 300
// The sum of both margins, so a single margin is half of it: the 10.0f in write_pdf must change
// along with it.
constexpr float kMargins = 20.0f;          // 10 mm on each side
constexpr float kPagePointsPerMm = 2.834646f;
// Used for the image's offset only; the page boxes use kPagePointsPerMm.
constexpr float kOffsetPointsPerMm = 2.835f;

struct Paper {
  const char* name;
  float width, height;  // mm, upright
};
// The first entry is the fallback for unknown names, and the sizes must be upright for the
// landscape swap to work.
constexpr Paper kPapers[] = {
    {"a4", 210, 297}, {"letter", 216, 279}, {"a3", 297, 420}, {"a5", 148, 210}};

// Names match exactly, and an unknown one gives A4. Any orientation but "landscape" stays upright;
// landscape A4 becomes 297 x 210.
Paper paper_of(const ConvertImageToPdfParams& params) {
  Paper paper = kPapers[0];
  for (const Paper& p : kPapers) {
    if (params.page_size == p.name) paper = p;
  }
  if (params.orientation == "landscape") std::swap(paper.width, paper.height);
  return paper;
}

// The page grows to hold the image and its margins; a comparison that is not a number keeps
// the paper.
float page_length(float paper, float image_mm) {
  // An image 3000 pixels wide is 254 mm, so it needs 274 mm and widens an A4 page of 210; one of
  // 600 pixels needs 70.8 mm and leaves the paper as it is.
  const float needed = kMargins + image_mm;
  return needed > paper ? needed : paper;
}

std::string os_text(const std::error_code& ec) { return base::os_error_text(ec.value()); }

std::string read_image_file(const fs::path& path) {
  std::error_code ec;
  // The size is asked for before reading, so that an oversized file is refused without being
  // loaded.
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) {
    throw Error("获取图片文件信息失败: " + path.string() + " (" + os_text(ec) + ")");
  }
  if (size > kMaxImageFileBytes) {
    throw Error(fmt::format("图片文件过大({}MB),超过上限 200MB。请压缩图片或减小分辨率后再转 PDF。",
                            size / kMiB));
  }
  std::string bytes;
  try {
    bytes = base::read_file(path);
  } catch (const base::OsError& e) {
    throw Error("读取图片文件失败: " + path.string() + " (" + e.text() + ")");
  }
  if (bytes.empty()) throw Error("图片字节为空");
  return bytes;
}

// PDF numbers: fixed notation, never an exponent.
std::string number(double v) { return fmt::format("{:.4f}", v); }

// A PDF image holds no interleaved alpha, so alpha layouts are split into a colour stream and a
// grey /SMask of the same size. For RGBA the step is 4: pixel 1 takes its colour from bytes 4 to 6
// and its mask from byte 7. Layouts without alpha pass their pixels on unchanged, which relies on
// rows without padding and one byte per sample.
QPDFObjectHandle image_object(QPDF& pdf, const imaging::DecodedImage& image) {
  const bool grey = image.layout == imaging::PixelLayout::Gray ||
                    image.layout == imaging::PixelLayout::GrayAlpha;
  const bool alpha = image.layout == imaging::PixelLayout::GrayAlpha ||
                     image.layout == imaging::PixelLayout::Rgba;
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const std::size_t colour_samples = grey ? 1 : 3;
  std::string colour;
  std::string mask;
  if (alpha) {
    colour.resize(pixels * colour_samples);
    mask.resize(pixels);
    const std::size_t step = colour_samples + 1;
    for (std::size_t i = 0; i < pixels; ++i) {
      for (std::size_t s = 0; s < colour_samples; ++s) {
        colour[i * colour_samples + s] = image.pixels[i * step + s];
      }
      mask[i] = image.pixels[i * step + colour_samples];
    }
  }
  // Leaves out /Length and /Filter, which QPDFWriter fills in when it writes the stream.
  auto dictionary = [&](const char* space) {
    return QPDFObjectHandle::parse(fmt::format(
        "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} "
        "/BitsPerComponent 8 >>",
        image.width, image.height, space));
  };
  QPDFObjectHandle stream = pdf.newStream(alpha ? colour : image.pixels);
  stream.replaceDict(dictionary(grey ? "DeviceGray" : "DeviceRGB"));
  if (alpha) {
    QPDFObjectHandle soft_mask = pdf.newStream(mask);
    soft_mask.replaceDict(dictionary("DeviceGray"));
    // getDict returns a handle to the stream's own dictionary, so this changes the stream itself.
    stream.getDict().replaceKey("/SMask", soft_mask);
  }
  return stream;
}

struct PdfResult {
  std::string bytes;
  std::size_t warnings = 0;
};

PdfResult write_pdf(const imaging::DecodedImage& image, float page_w, float page_h,
                    float image_w, float image_h) {
  QPDF pdf;
  // Keeps qpdf from printing warnings; they are still collected for the count returned below.
  pdf.setSuppressWarnings(true);
  pdf.emptyPDF();
  // The trailer's /Info entry has to be an indirect reference.
  QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
  info.replaceKey("/Title", QPDFObjectHandle::newUnicodeString("image-to-pdf"));
  pdf.getTrailer().replaceKey("/Info", info);

  // Half the free space plus one margin. For 600 pixels on A4 width: (210 - 20 - 50.8) / 2 + 10 =
  // 79.6 mm. On a side where the page has grown the free space is zero, leaving the 10 mm margin.
  const float x = ((page_w - kMargins - image_w) * 0.5f + 10.0f) * kOffsetPointsPerMm;
  const float y = ((page_h - kMargins - image_h) * 0.5f + 10.0f) * kOffsetPointsPerMm;
  // Scale 1 at 300 dpi: a pixel is 72 / 300 points.
  const double draw_w = image.width * 72.0 / 300.0;
  const double draw_h = image.height * 72.0 / 300.0;
  const std::string box = "[0 0 " + number(page_w * kPagePointsPerMm) + " " +
                          number(page_h * kPagePointsPerMm) + "]";
  QPDFObjectHandle page = pdf.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Page /MediaBox " + box + " /TrimBox " + box + " /CropBox " + box +
      " /Resources << /XObject << >> >> >>"));
  page.getKey("/Resources").getKey("/XObject").replaceKey("/Im0", image_object(pdf, image));
  // PDF draws an image into a unit square, so the cm matrix both scales it to draw_w by draw_h
  // points and moves its lower left corner to x, y. /Im0 must match the resource name set above.
  page.replaceKey("/Contents",
                  pdf.newStream("q " + number(draw_w) + " 0 0 " + number(draw_h) + " " +
                                number(x) + " " + number(y) + " cm /Im0 Do Q\n"));
  QPDFPageDocumentHelper(pdf).addPage(page, false);

  QPDFWriter writer(pdf);
  writer.setOutputMemory();
  writer.setStreamDataMode(qpdf_s_compress);
  writer.write();
  const std::shared_ptr<Buffer> buffer = writer.getBufferSharedPointer();
  // The bytes are copied out of qpdf's buffer, and warnings are counted after the write so that
  // those raised by it are included.
  return {std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()),
          pdf.getWarnings().size()};
}

}  // namespace

std::vector<std::uint8_t> convert_image_to_pdf(const ConvertImageToPdfParams& params) {
  const fs::path path(params.image_path);
  const std::string bytes = read_image_file(path);
  imaging::DecodedImage image;
  try {
    image = imaging::decode_image(bytes);
  } catch (const Error& e) {
    throw Error("图片解码失败(RawImage): " + e.text());
  }
  base::write_stderr_line(fmt::format("convert_image_to_pdf: {} ({}x{}px, {}MB)\n", path.string(),
                                      image.width, image.height, bytes.size() / kMiB));
  const Paper paper = paper_of(params);
  const float image_w = static_cast<float>(image.width) * kMmPerPixel;
  const float image_h = static_cast<float>(image.height) * kMmPerPixel;
  const float page_w = page_length(paper.width, image_w);
  const float page_h = page_length(paper.height, image_h);
  PdfResult pdf;
  // qpdf reports failures as standard exceptions, so the catch is wider than Error.
  try {
    pdf = write_pdf(image, page_w, page_h, image_w, image_h);
  } catch (const std::exception& e) {
    throw Error(std::string("PDF 生成失败: ") + e.what());
  }
  base::write_stderr_line(fmt::format("convert_image_to_pdf: 输出 PDF {}MB, 页面 {}x{}mm, warnings: {}\n",
                                      pdf.bytes.size() / kMiB, page_w, page_h, pdf.warnings));
  return std::vector<std::uint8_t>(pdf.bytes.begin(), pdf.bytes.end());
}

}  // namespace tallow::office
