#pragma once
// The health answer and the local model runtime, which the core only starts (with "serve") and
// never talks to.
#include <filesystem>
#include <optional>
#include <string>

#include "commands/system/health_report.h"

namespace tallow::commands::system {

// ok, the host framework, the application's version and the build's processor architecture.
HealthReport health();

// Where the runtime is looked for (base::find_user_or_path_executable): the per-user copy
// ($HOME/.local/bin/ollama), then PATH's absolute entries.
std::optional<std::filesystem::path> find_ollama_executable();

// Starts the runtime with "serve", detached; answers "已启动 " + its path. Throws Error
// "未找到 ollama 可执行文件,请先从 https://ollama.com/download 下载安装" and "启动 ollama serve 失败:
// {system text}".
std::string start_ollama_service();

}  // namespace tallow::commands::system
