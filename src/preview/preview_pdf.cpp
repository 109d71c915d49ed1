/*
 * Makes, or accepts from the interface, the small PNG shown for a PDF, and keeps it under one
 * cache name per resource. Generation answers from a fresh cache file, else renders with pdftoppm
 * in a private folder, else asks the office tool. The background entry wraps generation and logs
 * its outcome. The persisting entry checks the bytes and the resource's row, then writes to the
 * same cache name, so that a stored picture can spare a later render.
 */
#include "preview/preview_pdf.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/blob_files.h"
#include "office/com_conversion.h"
#include "office/ploverkit.h"

namespace tallow::preview {

namespace {

namespace fs = std::filesystem;
using L = LogLevel;

constexpr std::chrono::seconds kRenderTimeLimit{30};
// 64 << 20 is 67,108,864 bytes. The picture itself goes to a file, so this cap concerns only what
// the renderer prints to standard output.
constexpr std::size_t kRenderOutputCap = 64u << 20;
constexpr unsigned char kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

bool ends_with_pdf(std::string_view name) { return base::to_lower(name).ends_with(".pdf"); }

// The PDF whose first page is rendered: the stored file itself, or the document's PDF preview.
std::optional<fs::path> renderable_pdf(const ConversionSource& s, const fs::path& cache_dir) {
  if (ends_with_pdf(s.stored_file.filename().string())) return s.stored_file;
  // Order matters when both exist: the standard or high-fidelity PDF wins over the legacy one. A
  // stale file is passed over, since it may picture an older state of the document.
  for (const char* suffix : {".preview.pdf", ".legacy.preview.pdf"}) {
    const fs::path pdf = preview_cache_file(cache_dir, s.resource_id, suffix);
    if (is_preview_cache_fresh(s.stored_file, pdf)) return pdf;
  }
  return std::nullopt;
}

// The path must not exist yet, since O_EXCL makes open fail otherwise; the caller passes a staged
// temporary name.
void write_bytes(const fs::path& path, std::string_view bytes) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd) throw base::OsError(errno);
  base::write_all(fd.get(), bytes);
}

std::string rendered_thumbnail(const ConversionSource& s, const fs::path& cache_dir,
                               const fs::path& thumb, const PreviewLog& log) {
  const std::optional<fs::path> pdf = renderable_pdf(s, cache_dir);
  if (!pdf) throw Error("Shell 缩略图提取失败: 没有可用的 PDF 预览");
  // The renderer writes into a private folder beside the cache files; its PNG is renamed onto the
  // thumbnail only once complete.
  std::optional<base::TempDir> work;
  try {
    work.emplace(base::TempDir::create_in(cache_dir, ".thumb-"));
  } catch (const Error& e) {
    throw Error(std::string("Shell 缩略图提取失败: ") + e.what());
  }
  base::ProcessOptions options;
  // -singlefile stops pdftoppm from adding a page number, so the prefix "page" yields exactly
  // "page.png", the name looked for below. -f 1 -l 1 limits the work to the first page, and
  // -scale-to 512 makes its longer side 512 pixels.
  options.argv = {"pdftoppm", "-png", "-singlefile", "-scale-to", "512", "-f", "1", "-l", "1",
                  pdf->string(), (work->path() / "page").string()};
  options.inherit_env = true;
  options.timeout = kRenderTimeLimit;
  options.stdout_cap = kRenderOutputCap;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    throw Error(std::string("PowerShell 启动失败: ") + e.what());
  }
  const fs::path rendered = work->path() / "page.png";
  std::error_code ec;
  // A successful exit without a picture is a failure as well. This form of exists does not throw
  // on a file system error; when the test itself fails, the picture counts as missing.
  if (!run.success() || !fs::exists(rendered, ec))
    throw Error("Shell 缩略图提取失败: " + base::to_utf8_lossy(run.stderr_data));
  // The interface stores the thumbnail it drew while the renderer ran: that one stays.
  if (is_preview_cache_fresh(s.stored_file, thumb)) {
    log(L::Debug, "PDF 缩略图缓存命中(双重检查): " + path_text(thumb));
    return path_text(thumb);
  }
  // The work folder was made inside the cache directory, so the rename can stay within one file
  // system and replace an old thumbnail in one step.
  if (::rename(rendered.c_str(), thumb.c_str()) != 0)
    throw Error("Shell 缩略图提取失败: " + base::os_error_text(errno));
  log(L::Info, "PDF→PNG 缩略图已生成(Shell IShellItemImageFactory): " + path_text(thumb));
  return path_text(thumb);
}

}  // namespace

std::string generate_pdf_thumbnail(const ConversionSource& s, const OfficePreviewEnv& env) {
  const fs::path dir = ensure_preview_cache_dir(s.profile_dir, s.workspace_id);
  const fs::path thumb = preview_cache_file(dir, s.resource_id, ".pdf.thumb.png");
  if (is_preview_cache_fresh(s.stored_file, thumb)) {
    env.log(L::Debug, "PDF 缩略图缓存命中: " + path_text(thumb));
    return path_text(thumb);
  }
  // pdftoppm draws the thumbnail's 512 pixels in about half the time and CPU the office tool's
  // screenshot takes, outside the conversion lock; the tool is the way when the renderer fails.
  try {
    return rendered_thumbnail(s, dir, thumb, env.log);
  } catch (const Error& rendering) {
    // Without a tool the renderer's error goes to the caller unchanged.
    if (!env.view_tool) throw;
    env.log(L::Debug, std::string("PDF 缩略图渲染失败,尝试 ploverkit: ") + rendering.what());
    std::unique_lock<std::mutex> lock = office::lock_office_conversion();
    if (is_preview_cache_fresh(s.stored_file, thumb)) {
      env.log(L::Debug, "PDF 缩略图缓存命中(双重检查): " + path_text(thumb));
      return path_text(thumb);
    }
    try {
      StagedCacheFile staged(thumb);
      // The tool gets the stored file, even when the renderer worked from a cached PDF preview of
      // it.
      office::ploverkit_view_screenshot(*env.view_tool, s.stored_file, staged.temp_path());
      staged.commit();
      env.log(L::Info, "PDF→PNG 缩略图已生成(ploverkit): " + path_text(thumb));
      return path_text(thumb);
    } catch (const Error& e) {
      env.log(L::Debug, std::string("ploverkit view screenshot 不支持 PDF: ") + e.what());
    }
    // The inner handler has ended here, so a bare throw raises the renderer's error again, not the
    // tool's.
    throw;
  }
}

std::string generate_pdf_thumbnail(const ConversionSource& source) {
  return generate_pdf_thumbnail(
      source, {office::probe_ploverkit_view_support(),
               stderr_preview_log("tallowmere_explorer_lib::preview_pdf")});
}

void generate_pdf_thumbnail_in_background(const fs::path& profile_dir,
                                          const std::string& workspace_id,
                                          const std::string& resource_id,
                                          const std::string& name) noexcept {
  const PreviewLog log = stderr_preview_log("tallowmere_explorer_lib::commands::resources_preview");
  // Finding the file and drawing it run inside the try, because an exception leaving a noexcept
  // function ends the process.
  try {
    const fs::path stored =
        mutations::resolve_resource_blob_file(profile_dir, workspace_id, resource_id, name);
    std::error_code ec;
    if (!fs::exists(stored, ec)) return;
    const std::string thumb =
        generate_pdf_thumbnail({stored, profile_dir, workspace_id, resource_id});
    log(L::Info, "PDF 缩略图后台生成完成: " + thumb);
  } catch (const std::exception& e) {
    log(L::Debug, std::string("PDF 缩略图后台生成失败(不影响预览): ") + e.what());
  }
}

std::string persist_pdf_thumbnail_cache(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::vector<std::uint8_t>& png_bytes) {
  // The checks on the bytes come first, as they need neither profile nor database. A picture of
  // exactly 2,097,152 bytes passes the limit and one byte more is refused.
  if (png_bytes.empty()) throw Error("persist_pdf_thumbnail_cache: empty png bytes");
  if (png_bytes.size() > kThumbnailUploadLimit)
    throw Error("persist_pdf_thumbnail_cache: thumbnail too large: " +
                std::to_string(png_bytes.size()) + " bytes > 2097152 bytes limit");
  // The length test must come before std::equal, which would read past the end of a shorter
  // vector.
  if (png_bytes.size() < 8 || !std::equal(kPngSignature, kPngSignature + 8, png_bytes.begin()))
    throw Error("persist_pdf_thumbnail_cache: only PNG bytes are accepted");
  const fs::path profile_dir = db::require_active_profile_dir(app);
  {
    // This block ends before the file is written, so the database lock is not held during the disk
    // output.
    auto conn = db::lock_db(db);
    const mutations::ResolvedBlob target =
        mutations::resolve_file_resource_blob_path(*conn, profile_dir, workspace_id, resource_id);
    if (target.kind != "file")
      throw Error("persist_pdf_thumbnail_cache: only file kind supported, got " + target.kind);
    if (!ends_with_pdf(target.name))
      throw Error("persist_pdf_thumbnail_cache: only pdf files supported, got " + target.name);
    std::error_code ec;
    if (!fs::exists(target.path, ec))
      throw Error("blob file missing on disk: " + target.path.string());
  }
  const fs::path dir = preview_cache_dir(profile_dir, workspace_id);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    throw Error("mkdir preview cache " + dir.string() + " failed: " +
                base::os_error_text(ec.value()));
  // The name generate_pdf_thumbnail also tests, so it can reuse this file while fresh. There is no
  // freshness test here: a new picture is written even over a fresh one.
  const fs::path thumb = preview_cache_file(dir, resource_id, ".pdf.thumb.png");
  try {
    StagedCacheFile staged(thumb);
    // The view borrows png_bytes without copying and carries the length, so zero bytes inside the
    // picture do not cut it short.
    write_bytes(staged.temp_path(),
                std::string_view(reinterpret_cast<const char*>(png_bytes.data()), png_bytes.size()));
    staged.commit();
  } catch (const Error& e) {
    throw Error("write pdf thumbnail " + thumb.string() + " failed: " + e.what());
  }
  return path_text(thumb);
}

}  // namespace tallow::preview
