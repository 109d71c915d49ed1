#pragma once
// The bounds of one document given whole to a converter that has none of its own (LibreOffice,
// the office tool): how many parts and sheets its package may hold, how much its parts may
// inflate to, and how large a sheet may be laid out. A package past them is refused before the
// converter starts, which would otherwise run for minutes and gigabytes on a file of kilobytes.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "docparse/workbook.h"

namespace tallow::docparse {

// The entries of one package, and the sheets of a workbook or the slides of a presentation
// (several may name one part).
inline constexpr std::size_t kMaxPackageParts = 10'000;
inline constexpr std::size_t kMaxSheetsOrSlides = 10'000;
// The cells between a worksheet's first and last cell, as a converter lays it out.
inline constexpr std::uint64_t kMaxSheetArea = kMaxSheetCells;

// Checks a zip package (any other file, and a package this cannot read, passes unread: the
// converter answers for it). Throws DocParseError TooLarge "文档过大，已停止解析（解压后超过
// 256 MiB）" when the package holds more than kMaxPackageParts entries; its entries declare more
// than kMaxInflatedBytes beyond their stored sizes in all (pictures, stored about as large as
// they are, count for little; markup that inflates a thousandfold counts in full); its main part
// lists more than kMaxSheetsOrSlides sheets or slides; the cells of a worksheet span more than
// kMaxSheetArea cells; or reading its worksheets (a part that several sheets name is read once
// for each) inflates more than kMaxInflatedBytes. Memory stays small whatever the package holds:
// parts are streamed, never held whole.
void check_package_bounds(const std::filesystem::path& path);

}  // namespace tallow::docparse
