// Page 1 of a PDF through poppler-cpp, handed back as RGB rows.
#include "page_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

namespace {

// snprintf cuts a long text to fit and still ends it with NUL; with size 0 the buffer is not
// touched. The fixed result 1 lets callers fail in a single return statement.
int fail(char* error, size_t size, const char* text) {
  if (size > 0) std::snprintf(error, size, "%s", text);
  return 1;
}

int fail(char* error, size_t size, const std::string& text) { return fail(error, size, text.c_str()); }

int render(const char* pdf_path, double dpi, double max_side, PloverkitPage* out, char* error,
           size_t error_size) {
  const std::string path = pdf_path;
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  // A PDF that needs a password loads but stays locked, so it is refused like an unreadable one.
  if (!doc || doc->is_locked()) return fail(error, error_size, "cannot read PDF " + path);
  if (doc->pages() < 1) return fail(error, error_size, "PDF has no pages: " + path);
  std::unique_ptr<poppler::page> page(doc->create_page(0));
  if (!page) return fail(error, error_size, "cannot read page 1 of " + path);
  const poppler::rectf box = page->page_rect(poppler::media_box);
  // Landscape and seascape are quarter turns, so the sides trade places: 612 by 792 points becomes
  // 792 by 612.
  const bool turned = page->orientation() == poppler::page::landscape ||
                      page->orientation() == poppler::page::seascape;
  const double w = turned ? box.height() : box.width();
  const double h = turned ? box.width() : box.height();
  // A point is 1/72 inch: 792 points at 150 dpi make 1650 pixels. With max_side 1000 the dpi drops
  // to about 90.9; a smaller page is never enlarged.
  const double side = std::max(w, h) * dpi / 72;
  if (side > max_side) dpi = dpi * max_side / side;
  poppler::page_renderer renderer;
  renderer.set_render_hints(poppler::page_renderer::antialiasing |
                            poppler::page_renderer::text_antialiasing);
  renderer.set_image_format(poppler::image::format_rgb24);
  const poppler::image img = renderer.render_page(page.get(), dpi, dpi);
  if (!img.is_valid()) return fail(error, error_size, "cannot render page 1 of " + path);
  // format_rgb24 rows hold three bytes a pixel, red first.
  const size_t stride = static_cast<size_t>(img.bytes_per_row());
  const size_t bytes = stride * static_cast<size_t>(img.height());
  // malloc(0) may answer null, which would pass for a lack of memory, so at least one byte is
  // asked for.
  auto* rgb = static_cast<unsigned char*>(std::malloc(bytes > 0 ? bytes : 1));
  if (!rgb) return fail(error, error_size, "out of memory rendering " + path);
  // `img` frees its pixels when this function returns, so the caller needs a copy.
  std::memcpy(rgb, img.const_data(), bytes);
  *out = PloverkitPage{rgb, img.width(), img.height(), stride};
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ploverkit_render_first_page(
    const char* pdf_path, double dpi, double max_side, PloverkitPage* page, char* error,
    size_t error_size) {
  // Nothing may unwind into the tool across this C boundary.
  try {
    return render(pdf_path, dpi, max_side, page, error, error_size);
  } catch (const std::bad_alloc&) {
    // A literal picks the const char* overload, which builds no string and so needs no memory when
    // there is none.
    return fail(error, error_size, "out of memory rendering a PDF page");
  } catch (...) {
    return fail(error, error_size, "the PDF renderer failed");
  }
}
