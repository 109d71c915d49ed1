#pragma once
// The check of an ffmpeg argument list from the interface before anything runs: local files inside
// the active profile's workspaces only, each named as one plain file, no network or pipe
// protocols, no option or filter that opens files by name, and every input opened with demuxers
// that read only their own file. Names of options, formats, filters and protocols are compared in
// any letter case, as ffmpeg compares them.
#include <filesystem>
#include <string>
#include <vector>

namespace tallow::media {

// Throws Error "禁止使用网络/管道协议前缀 '{prefix}'(安全限制:仅允许本地文件操作)" for the first
// argument that begins with a network or pipe protocol (in any letter case).
void refuse_protocol_prefixes(const std::vector<std::string>& args);

// The command line that ffmpeg_run runs for `args`, after checking them against `workspaces`
// (the active profile's workspaces folder): "-protocol_whitelist file,pipe" and a
// "-format_whitelist" of single-file demuxers before every input. A path argument must be one
// plain file name: no "|", and no "[" or ":" before its first "/". Throws the error of
// refuse_protocol_prefixes, then Error "workspaces 目录无法访问( {folder} ): {text}",
// "ffmpeg 参数不允许: {argument}", "ffmpeg 路径参数必须是绝对路径(当前: '{argument}')",
// "ffmpeg 路径不存在或无法访问( '{argument}'): {text}",
// "ffmpeg 路径必须在 workspaces 目录下(当前: '{path}',workspaces: '{folder}')".
std::vector<std::string> checked_ffmpeg_args(const std::filesystem::path& workspaces,
                                             const std::vector<std::string>& args);

}  // namespace tallow::media
