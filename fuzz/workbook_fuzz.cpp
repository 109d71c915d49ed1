// Any bytes as a workbook of one format (TM_FUZZ_FORMAT): opening it and reading every sheet
// may fail only with WorkbookError.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "base/fs.h"
#include "docparse/workbook.h"

using tallow::docparse::WorkbookFormat;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const tallow::base::TempDir dir = tallow::base::TempDir::create("fuzz-workbook-");
  const std::filesystem::path path = dir.path() / "input";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);  // no flush to disk: speed
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    const auto workbook = tallow::docparse::open_workbook_as(path, WorkbookFormat::TM_FUZZ_FORMAT);
    for (std::size_t i = 0; i < workbook->sheet_names().size(); ++i) {
      try {
        workbook->read_sheet(i);
      } catch (const tallow::docparse::WorkbookError&) {}
    }
  } catch (const tallow::docparse::WorkbookError&) {}
  return 0;
}
