#pragma once
// Converting a Word, Excel or PowerPoint document (legacy, OpenDocument, WPS, RTF, CSV included)
// to PDF, DOCX, XLSX or PPTX with LibreOffice headless, bounded in time, its output appearing
// only when complete; and the one process-wide lock that lets one conversion run at a time.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>

namespace tallow::office {

enum class OfficeTargetFormat { Pdf, Docx, Xlsx, Pptx };

inline constexpr std::chrono::seconds kConversionTimeLimit{60};

// Takes the process-wide conversion lock; it is released with the guard. Never fails.
std::unique_lock<std::mutex> lock_office_conversion();

// Converts `source` into `output` (replaced only on success). The application comes from the
// lower-cased extension of the file converted; an OOXML name on OLE2 content is converted from a
// private copy under its legacy extension. LibreOffice is TALLOWMERE_SOFFICE when set, else
// `soffice` on PATH, run with one of four private profiles and its temporary files in the call's
// own folder. A package past docparse::check_package_bounds is refused before LibreOffice starts
// with its DocParseError "文档过大，已停止解析（解压后超过 256 MiB）". Throws Error "不支持的格式:
// .{ext}", "Word 不支持目标格式: {Target}" (Excel, PowerPoint alike), "启动 LibreOffice 失败: {text}",
// "COM 转换超时(60s),已终止子进程", "COM 转换失败(.{ext} → {target}, exit={n}): 请检查文件是否损坏或
// 被其他程序占用", "COM 转换返回 exit=0 但输出文件不存在: {output}".
void convert_office_via_ploverkit_or_com(const std::filesystem::path& source,
                                         const std::filesystem::path& output,
                                         OfficeTargetFormat target,
                                         std::chrono::milliseconds time_limit = kConversionTimeLimit);

}  // namespace tallow::office
