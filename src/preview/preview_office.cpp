/*
 * Turns an Office document into a cached picture, PDF or HTML page by trying converters in turn.
 * Each generator answers from a fresh cache file if it can, else checks the package bounds, takes
 * the conversion lock and tests the cache again before converting. A converter's Error is logged
 * while another attempt remains, and reaches the caller or becomes a general error when none does.
 * The standard and high-fidelity generators share their cache names, so either can answer with a
 * file the other made, while the legacy one keeps its own.
 */
#include "preview/preview_office.h"

#include <fcntl.h>

#include <cerrno>
#include <mutex>

#include "base/error.h"
#include "base/fs.h"
#include "docparse/package_bounds.h"
#include "office/com_conversion.h"
#include "office/ploverkit.h"

namespace tallow::preview {

namespace {

namespace fs = std::filesystem;
using L = LogLevel;

constexpr char kHighFidelityFailed[] =
    "Office 高保真预览转换全部失败(COM + ploverkit view pdf + screenshot)";

struct CachePaths {
  fs::path png, pdf, html;
};

CachePaths cache_paths(const ConversionSource& s) {
  const fs::path dir = ensure_preview_cache_dir(s.profile_dir, s.workspace_id);
  return {preview_cache_file(dir, s.resource_id, ".preview.png"),
          preview_cache_file(dir, s.resource_id, ".preview.pdf"),
          preview_cache_file(dir, s.resource_id, ".preview.html")};
}

// One office tool view written to a temporary name and renamed onto `target`.
using ToolView = void (*)(const fs::path&, const fs::path&, const fs::path&);
void staged_view(ToolView view, const fs::path& tool, const fs::path& source, const fs::path& target) {
  // When view throws, commit is not reached and target keeps what it held before.
  StagedCacheFile staged(target);
  view(tool, source, staged.temp_path());
  staged.commit();
}

// The converter gets the final path, not a staged one, and its Error passes straight to the
// caller, which decides whether anything is left to try.
void com_pdf(const fs::path& source, const fs::path& target) {
  office::convert_office_via_ploverkit_or_com(source, target, office::OfficeTargetFormat::Pdf);
}

// The tool's HTML rendering; the path when it was written, none after a failure (logged).
std::optional<std::string> tool_html(const ConversionSource& s, const fs::path& tool,
                                     const fs::path& html, const PreviewLog& log) {
  office::OfficeToolCapture run;
  try {
    run = office::run_ploverkit_capture(tool, {"view", path_text(s.stored_file), "html"});
  } catch (const Error& e) {
    log(L::Warn, std::string("ploverkit view html spawn 失败,尝试 COM 兜底: ") + e.what());
    return std::nullopt;
  }
  // Exit code 0 with no output counts as a failure too, so an empty page is not cached.
  if (run.exit_code != 0 || run.stdout_bytes.empty()) {
    log(L::Warn, "ploverkit view html 失败(exit=" + std::to_string(run.exit_code) +
                     "),尝试 COM 兜底: " + run.stderr_text);
    return std::nullopt;
  }
  try {
    StagedCacheFile staged(html);
    {
      // O_EXCL refuses a name that already exists. The inner block ends the descriptor's life
      // before commit renames the file.
      base::UniqueFd fd(::open(staged.temp_path().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!fd) throw base::OsError(errno);
      base::write_all(fd.get(), run.stdout_bytes);
    }
    staged.commit();
  } catch (const Error& e) {
    // The answer is a path, so a page that was rendered but not stored is of no use; the caller
    // goes on to the LibreOffice PDF.
    log(L::Warn, std::string("写入 HTML 预览缓存失败: ") + e.what());
    return std::nullopt;
  }
  log(L::Info, "Office→HTML 预览缓存已生成: " + path_text(html));
  return path_text(html);
}

}  // namespace

OfficePreviewEnv default_office_preview_env() {
  return {office::probe_ploverkit_view_support(),
          stderr_preview_log("tallowmere_explorer_lib::preview_office")};
}

// With a tool, a fresh PDF or HTML file is considered only after the screenshot has failed, so a
// document with just a cached PDF still gets a PNG attempt. Without a tool, only the PNG and the
// PDF are looked for.
std::string generate_office_preview(const ConversionSource& s, const OfficePreviewEnv& env) {
  const CachePaths c = cache_paths(s);
  const PreviewLog& log = env.log;
  if (is_preview_cache_fresh(s.stored_file, c.png)) {
    log(L::Debug, "Office 预览缓存命中(PNG): " + path_text(c.png));
    return path_text(c.png);
  }
  docparse::check_package_bounds(s.stored_file);
  if (!env.view_tool) {
    log(L::Info, "ploverkit 不可用,直接用 COM 兜底");
  } else {
    const fs::path& tool = *env.view_tool;
    // The lock lives in this else block and is released at its end. The fallback below locks
    // again, and locking a std::mutex twice on one thread is undefined behaviour, so the two must
    // not overlap.
    std::unique_lock<std::mutex> lock = office::lock_office_conversion();
    if (is_preview_cache_fresh(s.stored_file, c.png)) {
      log(L::Debug, "Office 预览缓存命中(PNG,双重检查): " + path_text(c.png));
      return path_text(c.png);
    }
    try {
      staged_view(&office::ploverkit_view_screenshot, tool, s.stored_file, c.png);
      log(L::Info, "Office→PNG 预览缓存已生成(screenshot): " + path_text(c.png));
      return path_text(c.png);
    } catch (const Error& e) {
      log(L::Warn, std::string("ploverkit view screenshot 失败,尝试 pdf: ") + e.what());
    }
    // Tested before the tool's PDF attempt, as the high-fidelity generator may have left this
    // file.
    if (is_preview_cache_fresh(s.stored_file, c.pdf)) {
      log(L::Debug, "Office 预览缓存命中(PDF): " + path_text(c.pdf));
      return path_text(c.pdf);
    }
    try {
      staged_view(&office::ploverkit_view_pdf, tool, s.stored_file, c.pdf);
      log(L::Info, "Office→PDF 预览缓存已生成: " + path_text(c.pdf));
      return path_text(c.pdf);
    } catch (const Error& e) {
      log(L::Warn, std::string("ploverkit view pdf 失败,尝试 html: ") + e.what());
    }
    if (is_preview_cache_fresh(s.stored_file, c.html)) {
      log(L::Debug, "Office 预览缓存命中(HTML): " + path_text(c.html));
      return path_text(c.html);
    }
    // None means the HTML attempt failed and was logged; control then leaves the block for the
    // LibreOffice conversion.
    if (auto html = tool_html(s, tool, c.html, log)) return *html;
  }
  // The tool's attempts are over: the lock is taken again for the LibreOffice conversion.
  if (is_preview_cache_fresh(s.stored_file, c.pdf)) {
    log(L::Debug, "Office COM 预览缓存命中(PDF): " + path_text(c.pdf));
    return path_text(c.pdf);
  }
  std::unique_lock<std::mutex> lock = office::lock_office_conversion();
  if (is_preview_cache_fresh(s.stored_file, c.pdf)) {
    log(L::Debug, "Office COM 预览缓存命中(PDF,双重检查): " + path_text(c.pdf));
    return path_text(c.pdf);
  }
  // The last attempt is not caught here, so the tool's earlier errors are found only in the log.
  com_pdf(s.stored_file, c.pdf);
  log(L::Info, "Office→PDF 预览缓存已生成(COM兜底): " + path_text(c.pdf));
  return path_text(c.pdf);
}

// Holds the lock through all three attempts, unlike the standard preview, which lets go between
// the tool and LibreOffice. A fresh ".preview.pdf" answers at once, even one the tool made for the
// standard preview.
std::string generate_office_preview_high_fidelity(const ConversionSource& s,
                                                  const OfficePreviewEnv& env) {
  const CachePaths c = cache_paths(s);
  const PreviewLog& log = env.log;
  if (is_preview_cache_fresh(s.stored_file, c.pdf)) {
    log(L::Debug, "Office HQ 预览缓存命中(PDF): " + path_text(c.pdf));
    return path_text(c.pdf);
  }
  docparse::check_package_bounds(s.stored_file);
  std::unique_lock<std::mutex> lock = office::lock_office_conversion();
  if (is_preview_cache_fresh(s.stored_file, c.pdf)) {
    log(L::Debug, "Office HQ 预览缓存命中(PDF,双重检查): " + path_text(c.pdf));
    return path_text(c.pdf);
  }
  try {
    com_pdf(s.stored_file, c.pdf);
    log(L::Info, "Office→PDF HQ 预览缓存已生成(COM): " + path_text(c.pdf));
    return path_text(c.pdf);
  } catch (const Error& e) {
    log(L::Warn, std::string("COM 转 PDF 失败,尝试 ploverkit view pdf: ") + e.what());
  }
  // Without a tool nothing is left to try; the conversion's own text is in the log only.
  if (!env.view_tool) throw Error(kHighFidelityFailed);
  try {
    staged_view(&office::ploverkit_view_pdf, *env.view_tool, s.stored_file, c.pdf);
    log(L::Info, "Office→PDF HQ 预览缓存已生成(ploverkit): " + path_text(c.pdf));
    return path_text(c.pdf);
  } catch (const Error& e) {
    log(L::Warn, std::string("ploverkit view pdf 失败,尝试 screenshot 兜底: ") + e.what());
  }
  // A PNG is accepted only once both PDF conversions have failed, so a fresh one from the standard
  // preview does not displace a PDF.
  if (is_preview_cache_fresh(s.stored_file, c.png)) {
    log(L::Debug, "Office HQ 预览缓存命中(PNG 兜底): " + path_text(c.png));
    return path_text(c.png);
  }
  try {
    staged_view(&office::ploverkit_view_screenshot, *env.view_tool, s.stored_file, c.png);
    log(L::Info, "Office→PNG HQ 预览缓存已生成(screenshot 兜底): " + path_text(c.png));
    return path_text(c.png);
  } catch (const Error& e) {
    log(L::Warn, std::string("ploverkit view screenshot 兜底失败: ") + e.what());
  }
  throw Error(kHighFidelityFailed);
}

std::string generate_legacy_office_preview(const ConversionSource& s, const OfficePreviewEnv& env) {
  const fs::path dir = ensure_preview_cache_dir(s.profile_dir, s.workspace_id);
  // The separate suffix keeps this file apart from ".preview.pdf"; the thumbnail code looks for
  // both names.
  const fs::path pdf = preview_cache_file(dir, s.resource_id, ".legacy.preview.pdf");
  if (is_preview_cache_fresh(s.stored_file, pdf)) {
    env.log(L::Debug, "旧格式 Office 预览缓存命中: " + path_text(pdf));
    return path_text(pdf);
  }
  docparse::check_package_bounds(s.stored_file);
  std::unique_lock<std::mutex> lock = office::lock_office_conversion();
  if (is_preview_cache_fresh(s.stored_file, pdf)) {
    env.log(L::Debug, "旧格式 Office 预览缓存命中(双重检查): " + path_text(pdf));
    return path_text(pdf);
  }
  // The only attempt: view_tool is not consulted for legacy documents.
  com_pdf(s.stored_file, pdf);
  env.log(L::Info, "旧格式 Office→PDF 预览缓存已生成: " + path_text(pdf));
  return path_text(pdf);
}

std::string generate_office_preview(const ConversionSource& source) {
  return generate_office_preview(source, default_office_preview_env());
}
std::string generate_office_preview_high_fidelity(const ConversionSource& source) {
  return generate_office_preview_high_fidelity(source, default_office_preview_env());
}
std::string generate_legacy_office_preview(const ConversionSource& source) {
  return generate_legacy_office_preview(source, default_office_preview_env());
}

}  // namespace tallow::preview
