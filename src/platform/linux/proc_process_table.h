#pragma once
// The process table read from /proc.
#include <filesystem>
#include <memory>

#include "platform/system/process_table.h"

namespace tallow::platform {

// `proc_root` is the mount point of procfs.
std::shared_ptr<ProcessTable> make_proc_process_table(std::filesystem::path proc_root = "/proc");

}  // namespace tallow::platform
