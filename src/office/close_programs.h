#pragma once
// Ending the running office programs when the user asks for it: Microsoft Office and WPS Office
// as they run under Wine, and LibreOffice.
#include <string>
#include <vector>

namespace tallow::platform {
class ProcessTable;
}

namespace tallow::office {

// For each of the fixed program names in its fixed order, ends every process of that name (its
// kernel name or executable base name, both compared cut to 15 bytes for the kernel name) with
// all its descendants, never this process nor one it started. Answers the names of which at least
// one process was ended, in table order. Throws Error "检查进程失败: {system text}" when the
// table cannot be read.
std::vector<std::string> force_close_office_programs(platform::ProcessTable& processes);

}  // namespace tallow::office
