#pragma once
// The private folders of the office conversions' temporaries (base::CallFolder), known by the
// beginnings of their names, and the start-up sweep of those that a dead process left behind.
#include <chrono>
#include <cstddef>
#include <string_view>

namespace tallow::office {

inline constexpr std::string_view kToolRunFolderPrefix = "ploverkit-run-";  // a tool run's TMPDIR
inline constexpr std::string_view kConversionFolderPrefix = "tallowmere_com_";  // LibreOffice
inline constexpr std::string_view kBatchFolderPrefix = "ploverkit-batch-";      // a batch request
inline constexpr std::string_view kMarkdownPptxFolderPrefix = "tm-pptx-";       // a new deck

// Removes, from the temporary folder, the folders of these kinds that no running call holds and
// that were last changed before `older_than` (base::remove_abandoned_call_folders). Answers how
// many it removed; never fails.
std::size_t remove_abandoned_conversion_folders(std::chrono::system_clock::time_point older_than);

}  // namespace tallow::office
