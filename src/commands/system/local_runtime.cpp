/*
 * Answers the health command from values fixed at build time, and starts the ollama program as a
 * detached process. The program is looked up anew on each start, and the path found is the one
 * launched and named in the reply.
 */
#include "commands/system/local_runtime.h"

#include "base/error.h"
#include "base/process.h"
#include "context/app_config.h"
#include "data_root/data_root.h"

namespace tallow::commands::system {

HealthReport health() {
#if defined(__x86_64__)
  constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
  constexpr const char* kArch = "aarch64";
#else
  constexpr const char* kArch = "unknown";
#endif
  return HealthReport{true, "webkitgtk", std::string(context::kVersion), kArch};
}

std::optional<std::filesystem::path> find_ollama_executable() {
  return base::find_user_or_path_executable("ollama");
}

// A normal return means the process was spawned; nothing here waits until the service answers
// requests.
std::string start_ollama_service() {
  const std::optional<std::filesystem::path> program = find_ollama_executable();
  if (!program) throw Error("未找到 ollama 可执行文件,请先从 https://ollama.com/download 下载安装");
  base::DetachedOptions options;
  options.argv = {program->string(), "serve"};
  options.inherit_env = true;  // the runtime reads its own settings (OLLAMA_HOST, ...) from there
  try {
    base::spawn_detached(options);
  } catch (const Error& e) {
    throw Error("启动 ollama serve 失败: " + e.text());
  }
  return "已启动 " + data_root::display_path(*program);
}

}  // namespace tallow::commands::system
