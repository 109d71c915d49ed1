#pragma once
// A synthetic photograph for the picture benchmarks: grey noise (sigma 14) in the red band and
// horizontal and vertical gradients in the other two, as a JPEG at quality 90 — about as large as
// a camera's JPEG of the same size. libvips must be started first.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tallow::bench {

[[noreturn]] inline void vips_failed(const char* what) {
  std::fprintf(stderr, "%s failed: %s\n", what, vips_error_buffer());
  std::exit(1);
}

// The photograph's JPEG bytes, `width` × `height`. Exits the benchmark when libvips fails.
inline std::string synthetic_photo_jpeg(int width, int height) {
  VipsImage* noise = nullptr;
  VipsImage* xy = nullptr;
  VipsImage* ramps = nullptr;
  VipsImage* joined = nullptr;
  VipsImage* bytes = nullptr;
  // Each gradient climbs about 180 and 200 levels across the picture, whatever its size.
  double scale[] = {180.0 / width, 200.0 / height};
  double offset[] = {20, 0};
  if (vips_gaussnoise(&noise, width, height, "sigma", 14.0, "mean", 128.0, nullptr) != 0 ||
      vips_xyz(&xy, width, height, nullptr) != 0 ||
      vips_linear(xy, &ramps, scale, offset, 2, nullptr) != 0) {
    vips_failed("making the photograph");
  }
  VipsImage* bands[] = {noise, ramps};
  if (vips_bandjoin(bands, &joined, 2, nullptr) != 0 ||
      vips_cast_uchar(joined, &bytes, nullptr) != 0) {
    vips_failed("making the photograph");
  }
  bytes->Type = VIPS_INTERPRETATION_sRGB;
  void* jpeg = nullptr;
  std::size_t size = 0;
  if (vips_jpegsave_buffer(bytes, &jpeg, &size, "Q", 90, nullptr) != 0)
    vips_failed("saving the photograph");
  std::string out(static_cast<const char*>(jpeg), size);
  g_free(jpeg);
  for (VipsImage* image : {noise, xy, ramps, joined, bytes}) g_object_unref(image);
  return out;
}

}  // namespace tallow::bench
