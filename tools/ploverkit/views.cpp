/*
 * Turns a document into a PDF, a PNG of its first page or an HTML page. The PDF and PNG paths
 * check that the input exists and send anything not named .pdf through the office conversion; the
 * PNG path then hands the PDF to a renderer loaded from a module and encodes the pixels with
 * libpng. The HTML path needs neither: it opens the package and lets the editor write the body.
 * Library errors on the conversion, copy and write steps are rethrown as ToolError.
 */
#include "views.h"

#include <png.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/markup_escape.h"
#include "base/unicode.h"
#include "editor.h"
#include "modules.h"
#include "office/com_conversion.h"
#include "package.h"
#include "renderer/page_renderer.h"

namespace tallow::ploverkit {

namespace fs = std::filesystem;

namespace {

// At 72 dpi one PDF point is one pixel, so a page of 612 by 792 points gives an image of about
// that many pixels.
constexpr double kDpi = 72;
// LibreOffice's start on a busy machine can pass the module's own 60 s; the core allows every run
// of this tool 120 s, so the conversion may take nearly all of that.
constexpr std::chrono::seconds kConversionLimit{110};
constexpr double kMaxSide = 4096;

// Goes by the file name alone, in either case; the content is not looked at.
bool is_pdf(const fs::path& p) { return base::ascii_lower(p.extension().string()) == ".pdf"; }

void require_file(const fs::path& input) {
  std::error_code ec;
  // The error_code overload keeps a failed lookup from throwing a filesystem error, so it too ends
  // in the ToolError below.
  if (!fs::is_regular_file(input, ec))
    throw ToolError(fmt::format("no document at {}", input.string()));
}

// The conversion of an Office document (any kind LibreOffice takes) to PDF at `out`.
void office_to_pdf(const fs::path& input, const fs::path& out) {
  try {
    office::convert_office_via_ploverkit_or_com(input, out, office::OfficeTargetFormat::Pdf,
                                                kConversionLimit);
  } catch (const Error& e) {
    throw ToolError(e.text());
  }
}

// The renderer module beside the running tool, loaded on first use and kept for the process.
PloverkitRenderFirstPage renderer_entry() {
  // If loading throws, the static stays uninitialised and the next call tries again.
  static const PloverkitRenderFirstPage entry = reinterpret_cast<PloverkitRenderFirstPage>(
      module_entry(kPloverkitRendererFile, kPloverkitRendererEntry, "screenshot renderer"));
  return entry;
}

void render_first_page(const fs::path& pdf, const fs::path& out) {
  PloverkitPage page{};
  std::array<char, 1024> error{};
  if (renderer_entry()(pdf.c_str(), kDpi, kMaxSide, &page, error.data(), error.size()) != 0)
    throw ToolError(error.data());
  // Takes over the pixels before encoding, so a throw from the encoder still frees them.
  const std::unique_ptr<unsigned char, decltype(&std::free)> rgb(page.rgb, &std::free);
  const std::string png = encode_png_rgb(rgb.get(), page.width, page.height, page.stride);
  try {
    base::write_file_atomic(out, png, 0644, base::Flush::No);
  } catch (const Error& e) {
    throw ToolError(fmt::format("write {}: {}", out.string(), e.text()));
  }
}

}  // namespace

std::string encode_png_rgb(const unsigned char* rgb, int width, int height, std::size_t stride) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw ToolError("png: out of memory");
  png_infop info = png_create_info_struct(png);
  std::string out;
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. `out` is
  // built before it, so the jump skips no destructor. A width or height of zero ends here too.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    throw ToolError("png: encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), size);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Speed over size: a preview is written once and read a few times.
  png_set_compression_level(png, 1);
  // One fixed filter spares libpng from trying several on each row.
  png_set_filter(png, 0, PNG_FILTER_SUB);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y)
    png_write_row(png, const_cast<png_bytep>(rgb + static_cast<std::size_t>(y) * stride));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

void view_pdf(const fs::path& input, const fs::path& out) {
  require_file(input);
  if (!is_pdf(input)) return office_to_pdf(input, out);
  try {
    base::copy_file_atomic(input, out, base::ExistingTarget::Replace);
  } catch (const Error& e) {
    throw ToolError(fmt::format("copy {}: {}", input.string(), e.text()));
  }
}

void view_screenshot(const fs::path& input, const fs::path& out) {
  require_file(input);
  if (is_pdf(input)) return render_first_page(input, out);
  // The directory has to stay in scope until the renderer has read the PDF in it.
  base::TempDir dir = base::TempDir::create("ploverkit-view-");
  const fs::path pdf = dir.path() / "page.pdf";
  office_to_pdf(input, pdf);
  render_first_page(pdf, out);
}

std::string view_html(const fs::path& input) {
  // The editor works on the package by reference, so the package is declared first and destroyed
  // last.
  Package package = Package::open(input);
  std::unique_ptr<Editor> editor = make_editor(package);
  std::string body;
  editor->write_html(body, ElementPaths::Omit);
  std::string page =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'\">\n<title>";
  base::append_markup_escaped(page, input.filename().string());
  page +=
      "</title>\n<style>body{font-family:sans-serif;margin:1.5em;line-height:1.4}"
      "table{border-collapse:collapse;margin:.5em 0}td{border:1px solid #ccc;padding:2px 6px;"
      "vertical-align:top}section{margin-bottom:2em}</style>\n</head><body>\n";
  page += body;
  page += "</body></html>\n";
  return page;
}

}  // namespace tallow::ploverkit
