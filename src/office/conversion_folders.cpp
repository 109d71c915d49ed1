/*
 * Sweeps old call folders with the four listed name prefixes out of the temporary folder; a new
 * kind of folder is swept only once its prefix joins kPrefixes.
 */
#include "office/conversion_folders.h"

#include <array>

#include "base/call_folder.h"
#include "base/fs.h"

namespace tallow::office {

std::size_t remove_abandoned_conversion_folders(std::chrono::system_clock::time_point older_than) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {
      kToolRunFolderPrefix, kConversionFolderPrefix, kBatchFolderPrefix, kMarkdownPptxFolderPrefix};
  return base::remove_abandoned_call_folders(base::temp_directory(), kPrefixes, older_than);
}

}  // namespace tallow::office
