#pragma once
// The screenshot renderer's C interface. It lives in a module of its own, loaded beside the tool
// only for a screenshot, because the PDF library it links brings dozens of shared libraries that
// every other subcommand would otherwise pay for at start-up.
#include <stddef.h>

extern "C" {

// Page 1 as 8-bit RGB rows, `stride` bytes apart, allocated with malloc (the caller frees `rgb`).
struct PloverkitPage {
  unsigned char* rgb;
  int width;
  int height;
  size_t stride;
};

// Renders page 1 of the PDF at `pdf_path` at `dpi`, scaled down so that neither side passes
// `max_side` pixels. Answers 0 and fills `page`; on failure answers nonzero with the reason,
// NUL-terminated, in `error` (at most `error_size` bytes), and `page` untouched.
int ploverkit_render_first_page(const char* pdf_path, double dpi, double max_side,
                                PloverkitPage* page, char* error, size_t error_size);

typedef int (*PloverkitRenderFirstPage)(const char*, double, double, PloverkitPage*, char*,
                                        size_t);
}

// The module's file name, looked for beside the running tool.
inline constexpr const char* kPloverkitRendererFile = "ploverkit-render.so";
inline constexpr const char* kPloverkitRendererEntry = "ploverkit_render_first_page";
