/*
 * Collects the images that a PDF's pages list as XObjects and returns them as JPEG or PNG file
 * bytes with their page numbers. collect_pdf_page_images walks the pages and passes each stream to
 * image_of, which keeps JPEG data as stored and sends Flate data through flate_image. That path
 * inflates under a size limit, undoes the row filters and re-encodes the pixels with encode_png.
 * An image that cannot be handled yields none and is left out, so one bad entry does not end the
 * walk.
 */
#include "qrcode/pdf_page_images.h"

#include <png.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <zlib.h>

#include <cstdlib>
#include <optional>

#include "base/error.h"

namespace tallow::qrcode {

namespace {

bool starts_with_bytes(std::string_view b, std::string_view prefix) { return b.starts_with(prefix); }

bool is_jpeg_or_png(std::string_view b) {
  return (b.size() >= 2 && starts_with_bytes(b, "\xFF\xD8")) ||
         (b.size() >= 4 && starts_with_bytes(b, "\x89PNG"));
}

// Returns the stream as stored, before its filters are undone, which is what makes DCTDecode data
// a complete JPEG file.
std::string raw_bytes(QPDFObjectHandle& stream) {
  const auto buffer = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

// The dictionary behind `value` (a direct dictionary, or a reference to one).
std::optional<QPDFObjectHandle> dictionary(QPDFObjectHandle value) {
  if (value.isDictionary()) return value;
  return std::nullopt;
}

// An integer entry as a 32-bit unsigned value; 0 when missing or not an integer.
std::uint32_t u32_entry(QPDFObjectHandle dict, const char* key) {
  QPDFObjectHandle v = dict.getKey(key);
  return v.isInteger() ? static_cast<std::uint32_t>(v.getIntValue()) : 0;
}

// At most `limit` bytes of the zlib stream; none on a decompression error.
std::optional<std::string> inflate_bounded(std::string_view data, std::uint64_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  std::string out;
  // Starts at 1 MiB at most and doubles on demand, capped at the limit. A limit of 3,000,000 gives
  // buffers of 1,048,576, then 2,097,152, then 3,000,000 bytes, so a small stream claiming a huge
  // image does not reserve it all at once.
  out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, 1u << 20)));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::size_t produced = 0;
  int rc = Z_OK;
  while (produced < limit) {
    if (produced == out.size())
      out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.size() * 2)));
    // Set again on each round because resize may have moved the buffer.
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(out.size() - produced);
    rc = inflate(&z, Z_NO_FLUSH);
    produced = out.size() - z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK) break;
  }
  inflateEnd(&z);
  // Z_OK here means the limit was reached with the stream still running, and the bytes so far are
  // kept. Input that ends too early stops with Z_BUF_ERROR and gives none.
  if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

// Picks whichever of left (a), above (b) and upper left (c) is closest to a + b - c, with ties
// going to a, then b. For a=50, b=60, c=40 the estimate is 70, the distances are 20, 10 and 30,
// and the result is 60.
std::uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Reverses the PNG row filters; none on an unknown filter type.
std::optional<std::string> unpredict(const std::string& data, std::size_t columns, std::size_t bpp) {
  const std::size_t row = columns * bpp;
  std::string out;
  std::string previous(row, '\0');
  // Each row is one filter-type byte followed by `row` bytes. With 2 columns of 3 bytes a record
  // is 7 bytes, so 20 bytes of data give two rows and the incomplete rest is dropped.
  for (std::size_t at = 0; at + 1 + row <= data.size(); at += 1 + row) {
    const int type = static_cast<std::uint8_t>(data[at]);
    std::string current = data.substr(at + 1, row);
    for (std::size_t i = 0; i < row; ++i) {
      // Neighbours are already restored bytes, which is why current is rewritten in place from
      // left to right. Those left of the first pixel or above the first row count as 0.
      const int a = i >= bpp ? static_cast<std::uint8_t>(current[i - bpp]) : 0;
      const int b = static_cast<std::uint8_t>(previous[i]);
      const int c = i >= bpp ? static_cast<std::uint8_t>(previous[i - bpp]) : 0;
      int x = static_cast<std::uint8_t>(current[i]);
      switch (type) {
        case 0: break;
        case 1: x += a; break;
        case 2: x += b; break;
        case 3: x += (a + b) / 2; break;
        case 4: x += paeth(a, b, c); break;
        default: return std::nullopt;
      }
      // The sum wraps to one byte: a stored 250 with left neighbour 10 under type 1 gives 260,
      // kept as 4.
      current[i] = static_cast<char>(x & 0xFF);
    }
    out += current;
    previous = std::move(current);
  }
  return out;
}

// Values under floor_below become floor_to, and large ones are cut to 1 << 20 to keep the later
// size products small. With the arguments used for the bit depth (9, 8, 8), a depth of 1 becomes 8
// and 16 stays 16.
int int_param(QPDFObjectHandle parms, const char* key, int floor_below, int floor_to, int missing) {
  QPDFObjectHandle v = parms.getKey(key);
  if (!v.isInteger()) return missing;
  const long long n = v.getIntValue();
  return n < floor_below ? floor_to : static_cast<int>(std::min<long long>(n, 1 << 20));
}

std::optional<std::string> flate_image(QPDFObjectHandle stream) {
  QPDFObjectHandle dict = stream.getDict();
  const std::uint32_t width = u32_entry(dict, "/Width"), height = u32_entry(dict, "/Height");
  if (width == 0 || height == 0) return std::nullopt;
  QPDFObjectHandle bpc = dict.getKey("/BitsPerComponent");
  // Only 8-bit samples are handled; a missing entry counts as 8.
  if (bpc.isInteger() && static_cast<std::uint8_t>(bpc.getIntValue()) != 8) return std::nullopt;
  QPDFObjectHandle space = dict.getKey("/ColorSpace");
  const std::string name = space.isName() ? space.getName() : "/DeviceRGB";
  const int channels = name == "/DeviceRGB" ? 3 : name == "/DeviceGray" ? 1 : 4;
  const std::uint64_t needed = std::uint64_t{width} * height * channels;

  std::optional<QPDFObjectHandle> parms = dictionary(dict.getKey("/DecodeParms"));
  int predictor = 0, columns = 1, colors = 1, bits = 8;
  if (parms) {
    QPDFObjectHandle p = parms->getKey("/Predictor");
    // Predictors 10 to 15 share one path because the type byte of each row names the filter
    // actually used.
    if (p.isInteger() && p.getIntValue() >= 10 && p.getIntValue() <= 15)
      predictor = static_cast<int>(p.getIntValue());
    columns = int_param(*parms, "/Columns", 2, 1, 1);
    colors = int_param(*parms, "/Colors", 2, 1, 1);
    bits = int_param(*parms, "/BitsPerComponent", 9, 8, 8);
  }
  // Filtered data has one extra byte per row. A 100 x 50 RGB image needs 15,000 bytes, or 15,050
  // with a predictor.
  const std::uint64_t limit = needed + (predictor ? height : 0);
  if (limit > kMaxInflatedImageBytes) return std::nullopt;
  std::optional<std::string> data = inflate_bounded(raw_bytes(stream), limit);
  if (!data) return std::nullopt;
  if (predictor) {
    // At least 1, since bits is never below 8 nor colors below 1; 8 bits and 3 colors give 3.
    const std::size_t bpp = static_cast<std::size_t>(bits) * colors / 8;
    data = unpredict(*data, static_cast<std::size_t>(columns), bpp);
    if (!data) return std::nullopt;
  }
  // encode_png reads exactly `needed` bytes without knowing the buffer's length, so shorter data
  // must stop here. The row layout came from /DecodeParms and may not agree with width and height.
  if (data->size() < needed) return std::nullopt;
  try {
    return encode_png(reinterpret_cast<const std::uint8_t*>(data->data()), width, height, channels);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<std::string> image_of(QPDFObjectHandle stream) {
  QPDFObjectHandle dict = stream.getDict();
  QPDFObjectHandle subtype = dict.getKey("/Subtype");
  if (!subtype.isName() || subtype.getName() != "/Image") return std::nullopt;
  QPDFObjectHandle filter = dict.getKey("/Filter");
  if (filter.isName() && filter.getName() == "/DCTDecode") {
    std::string bytes = raw_bytes(stream);
    if (bytes.empty()) return std::nullopt;
    return bytes;
  }
  if (filter.isName() && filter.getName() == "/FlateDecode") return flate_image(stream);
  // Reached for other filters, none at all, or a filter given as an array. The stored bytes are
  // kept only if they already begin like a JPEG or PNG, as with a filter array holding just
  // /DCTDecode.
  std::string bytes = raw_bytes(stream);
  if (is_jpeg_or_png(bytes)) return bytes;
  return std::nullopt;
}

// Called by libpng with each piece of output; the I/O pointer is the string that encode_png
// registered.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), length);
}

}  // namespace

// `pixels` must hold width * height * channels bytes, 8 bits a channel and rows without padding. A
// channel count other than 1 or 3 is written as RGBA. Throws Error when libpng fails.
std::string encode_png(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                       int channels) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) throw Error("png_create_write_struct failed");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports errors by jumping back to this setjmp, which then returns non-zero, so the
  // structures are freed here for any failure in the calls below.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw Error("PNG encoding failed");
  }
  png_set_write_fn(png, &out, &png_append, nullptr);
  const int type = channels == 1 ? PNG_COLOR_TYPE_GRAY
                   : channels == 3 ? PNG_COLOR_TYPE_RGB
                                   : PNG_COLOR_TYPE_RGBA;
  png_set_IHDR(png, info, width, height, 8, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(channels);
  for (std::uint32_t y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels + stride * y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The same signatures as in is_jpeg_or_png; anything else, including empty input, is "bin".
std::string image_file_extension(std::string_view bytes) {
  if (bytes.size() < 2) return "bin";
  if (starts_with_bytes(bytes, "\xFF\xD8")) return "jpg";
  if (bytes.size() >= 4 && starts_with_bytes(bytes, "\x89PNG")) return "png";
  return "bin";
}

std::vector<PdfPageImage> collect_pdf_page_images(QPDF& pdf) {
  std::vector<PdfPageImage> out;
  std::vector<QPDFObjectHandle> pages;
  try {
    pages = pdf.getAllPages();
  } catch (const std::exception&) {
    return out;
  }
  for (std::size_t i = 0; i < pages.size(); ++i) {
    try {
      QPDFObjectHandle page = pages[i];
      if (!page.isDictionary()) continue;
      std::optional<QPDFObjectHandle> resources = dictionary(page.getKey("/Resources"));
      if (!resources) continue;
      std::optional<QPDFObjectHandle> xobjects = dictionary(resources->getKey("/XObject"));
      if (!xobjects) continue;
      // The keys come sorted as text, so /Im10 precedes /Im2 in the result. An image listed by two
      // pages is returned once for each, and page numbers start at 1.
      for (const std::string& key : xobjects->getKeys()) {
        try {
          QPDFObjectHandle entry = xobjects->getKey(key);
          if (!entry.isIndirect() || !entry.isStream()) continue;
          if (auto bytes = image_of(entry))
            out.push_back({static_cast<std::uint32_t>(i + 1), std::move(*bytes)});
        } catch (const std::exception&) {
          // This entry is skipped; the next one follows.
        }
      }
    } catch (const std::exception&) {
      // This page is skipped.
    }
  }
  return out;
}

}  // namespace tallow::qrcode
