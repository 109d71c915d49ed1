// Any bytes as a zip archive: listing and reading every entry may fail only with ZipError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "zip/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tallow::zip::ZipLimits limits;
  limits.max_entry_size = 16 << 20;  // keeps each run small; the caps themselves are tested
  limits.ratio_floor = 1 << 20;
  try {
    const tallow::zip::ZipArchive archive = tallow::zip::ZipArchive::from_bytes(
        std::string(reinterpret_cast<const char*>(data), size), limits);
    for (const tallow::zip::ZipEntry& entry : archive.entries()) {
      try {
        archive.read(entry);
      } catch (const tallow::zip::ZipError&) {}
    }
  } catch (const tallow::zip::ZipError&) {}
  return 0;
}
