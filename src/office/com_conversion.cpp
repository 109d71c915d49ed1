/*
 * Converts an office document by running LibreOffice headless on a private copy and moving the
 * finished result to the requested output. The lower-cased extension selects an application, and
 * application and target together select the export filter; either lookup can refuse before a
 * process starts. Input copies, LibreOffice's output and its temporary files share one folder per
 * call, while the LibreOffice profile comes from a small pool guarded by file locks. The
 * process-wide mutex is handed out separately and is not taken by the conversion itself.
 */
#include "office/com_conversion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/call_folder.h"
#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/process.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "docparse/package_bounds.h"
#include "office/conversion_folders.h"

namespace tallow::office {

namespace {

namespace fs = std::filesystem;

enum class Application { Word, Excel, PowerPoint };

// The array has room for the longest row; shorter rows are filled up with empty names.
struct Extensions {
  Application app;
  std::array<std::string_view, 11> names;
};

// Matching is exact, so entries are lower case and without the dot. An extension absent here is
// refused as unsupported.
constexpr Extensions kTable[] = {
    {Application::Word, {"doc", "rtf", "odt", "wps", "docx", "docm", "dotm", "dotx"}},
    {Application::Excel, {"et", "xls", "csv", "ods", "xlsx", "xlsm", "xltm", "xltx"}},
    {Application::PowerPoint,
     {"ppt", "pps", "pot", "odp", "dps", "pptx", "pptm", "potm", "potx", "ppsm", "ppsx"}},
};

std::optional<Application> application_of(std::string_view ext) {
  // Without this test an empty extension would equal the empty filler in the Word row, and a file
  // without an extension would be converted as a Word document.
  if (ext.empty()) return std::nullopt;
  for (const Extensions& row : kTable) {
    for (std::string_view name : row.names) {
      if (name == ext) return row.app;
    }
  }
  return std::nullopt;
}

// The legacy extension of an OOXML one, for OLE2 content under an OOXML name.
std::optional<std::string_view> legacy_extension(std::string_view ext) {
  for (std::string_view x : {"xlsx", "xlsm", "xltm", "xltx"}) {
    if (ext == x) return "xls";
  }
  for (std::string_view x : {"docx", "docm", "dotm", "dotx"}) {
    if (ext == x) return "doc";
  }
  for (std::string_view x : {"pptx", "pptm", "potm", "potx", "ppsm", "ppsx"}) {
    if (ext == x) return "ppt";
  }
  return std::nullopt;
}

bool has_ole2_signature(const fs::path& file) {
  constexpr unsigned char kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  // A file that cannot be opened or holds fewer than 8 bytes counts as not OLE2.
  if (!in.read(head, 8)) return false;
  for (int i = 0; i < 8; ++i) {
    // The cast matters where char is signed: 0xD0 would read as -48 there and not equal 208.
    if (static_cast<unsigned char>(head[i]) != kSignature[i]) return false;
  }
  return true;
}

std::string_view value_name(OfficeTargetFormat t) {
  switch (t) {
    case OfficeTargetFormat::Pdf: return "Pdf";
    case OfficeTargetFormat::Docx: return "Docx";
    case OfficeTargetFormat::Xlsx: return "Xlsx";
    case OfficeTargetFormat::Pptx: return "Pptx";
  }
  return "";
}

// Besides error text, this gives the extension of the file looked for after the run, so it has to
// match what LibreOffice writes.
std::string_view lower_name(OfficeTargetFormat t) {
  switch (t) {
    case OfficeTargetFormat::Pdf: return "pdf";
    case OfficeTargetFormat::Docx: return "docx";
    case OfficeTargetFormat::Xlsx: return "xlsx";
    case OfficeTargetFormat::Pptx: return "pptx";
  }
  return "";
}

// The LibreOffice filter, or none when the application does not produce the target.
std::optional<std::string_view> filter_for(Application app, OfficeTargetFormat target) {
  // In each value the part before the colon is the output extension and the rest names
  // LibreOffice's export filter. Apart from PDF, an application converts just to its own format,
  // so Word to Xlsx yields none.
  switch (app) {
    case Application::Word:
      if (target == OfficeTargetFormat::Pdf) return "pdf:writer_pdf_Export";
      if (target == OfficeTargetFormat::Docx) return "docx:MS Word 2007 XML";
      return std::nullopt;
    case Application::Excel:
      if (target == OfficeTargetFormat::Pdf) return "pdf:calc_pdf_Export";
      if (target == OfficeTargetFormat::Xlsx) return "xlsx:Calc MS Excel 2007 XML";
      return std::nullopt;
    case Application::PowerPoint:
      if (target == OfficeTargetFormat::Pdf) return "pdf:impress_pdf_Export";
      if (target == OfficeTargetFormat::Pptx) return "pptx:Impress MS PowerPoint 2007 XML";
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view application_label(Application app) {
  switch (app) {
    case Application::Word: return "Word";
    case Application::Excel: return "Excel";
    case Application::PowerPoint: return "PowerPoint";
  }
  return "";
}

fs::path cache_home() {
  // A relative or empty value is passed over, here and for HOME, so the profile folder does not
  // depend on the current directory.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".cache";
  }
  return base::temp_directory();
}

// One of four LibreOffice profiles, held with flock for the run; waits while all four are busy.
class ProfileSlot {
 public:
  ProfileSlot() {
    const fs::path root = cache_home() / "com.tallowmere.desktop" / "libreoffice";
    std::error_code ec;
    fs::create_directories(root, ec);
    for (;;) {
      for (int i = 0; i < 4; ++i) {
        const fs::path lock = root / fmt::format("slot-{}.lock", i);
        // flock belongs to the open file description, so two slots in one process exclude each
        // other just as two processes do. O_CLOEXEC keeps the descriptor out of the started
        // LibreOffice, which could otherwise hold the lock after this object is gone.
        base::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!fd) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
          fd_ = std::move(fd);
          folder_ = root / fmt::format("slot-{}", i);
          return;
        }
      }
      // All busy: wait for the first slot.
      const fs::path lock = root / "slot-0.lock";
      base::UniqueFd fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
      // This call blocks, and it waits for slot 0 alone: a release of slot 1, 2 or 3 does not wake
      // it. If a signal interrupts it, the outer loop tries all four again.
      if (fd && ::flock(fd.get(), LOCK_EX) == 0) {
        fd_ = std::move(fd);
        folder_ = root / "slot-0";
        return;
      }
    }
  }
  std::string url() const { return "file://" + folder_.string(); }

 private:
  // The slot is held as long as this descriptor stays open. The profile folder itself remains for
  // the next holder.
  base::UniqueFd fd_;
  fs::path folder_;
};

std::string soffice_program() {
  // An empty variable counts as unset. When the search finds nothing either, the bare name is
  // returned, so a missing program is not reported here.
  if (const char* named = std::getenv("TALLOWMERE_SOFFICE"); named != nullptr && *named != '\0') {
    return named;
  }
  if (auto found = base::find_executable_on_path("soffice")) return found->string();
  return "soffice";
}

void log_info(const std::string& line) { base::write_stderr_line(line + "\n"); }

}  // namespace

std::unique_lock<std::mutex> lock_office_conversion() {
  // Not recursive: a thread that already holds the guard must not ask for it again. Callers keep
  // the guard for the whole conversion.
  static std::mutex conversion;
  return std::unique_lock<std::mutex>(conversion);
}

void convert_office_via_ploverkit_or_com(const fs::path& source, const fs::path& output,
                                         OfficeTargetFormat target,
                                         std::chrono::milliseconds time_limit) {
  std::string ext = base::ascii_lower(source.extension().string());
  if (!ext.empty()) ext.erase(0, 1);
  // LibreOffice has no bounds of its own: a package of kilobytes could hold it for minutes.
  docparse::check_package_bounds(source);
  // Stays equal to the source until a copy succeeds; the second copy step below relies on that
  // comparison.
  fs::path convert_from = source;
  // The OLE2 copy, LibreOffice's output and its own temporary files (it inflates parts into
  // TMPDIR) live in one private folder, removed on every path, also when it is killed.
  const base::CallFolder work = base::CallFolder::create(kConversionFolderPrefix);
  // Content decides here, not the name: "a.xlsx" holding OLE2 data is copied under ".xls", while a
  // real OOXML "a.xlsx" skips this block.
  if (const auto legacy = legacy_extension(ext); legacy && has_ole2_signature(source)) {
    const fs::path copy = work.path() / fmt::format("tallowmere_com_{}.{}",
                                                    base::unix_millis(base::now_utc()), *legacy);
    try {
      base::copy_file_new(source, copy);
      log_info(fmt::format("检测到 OLE2 格式但扩展名为 .{},已复制到临时文件 .{}: {}", ext, *legacy,
                           copy.string()));
      convert_from = copy;
      // Changed together with convert_from, so the application lookup and the error texts describe
      // the file really converted. The application stays the same, as xlsx and xls are both Excel.
      ext = std::string(*legacy);
    } catch (const Error& e) {
      // Not fatal: path and extension are unchanged, so the next block makes an ordinary copy
      // under the original name.
      base::write_stderr_line(fmt::format("OLE2 临时副本失败: {}\n", e.text()));
    }
  }
  if (convert_from == source) {
    // LibreOffice keeps a lock file beside the file it reads, which would make a save of that file
    // (a data table's workbook, say) take it for open in another program: it reads a private copy.
    const fs::path copy = work.path() / "in" / source.filename();
    // Not examined, because a folder that could not be made shows up as a failed copy just below.
    std::error_code made;
    fs::create_directories(copy.parent_path(), made);
    try {
      base::copy_file_new(source, copy);
      convert_from = copy;
    } catch (const Error& e) {
      base::write_stderr_line(fmt::format("转换副本失败,直接转换源文件: {}\n", e.text()));
    }
  }
  // Looked up after the OLE2 step, when the extension is final, and before a slot is taken, so a
  // refusal does not wait for a busy profile.
  const std::optional<Application> app = application_of(ext);
  if (!app) throw Error("不支持的格式: ." + ext);
  const std::optional<std::string_view> filter = filter_for(*app, target);
  if (!filter) {
    throw Error(fmt::format("{} 不支持目标格式: {}", application_label(*app), value_name(target)));
  }
  const fs::path out_dir = work.path() / "out";
  const fs::path own_temp = work.path() / "tmp";
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  fs::create_directories(own_temp, ec);
  // Held until the function returns. LibreOffice allows one running instance per profile, and a
  // second start on the same one would hand its work to the first.
  const ProfileSlot slot;
  base::ProcessOptions options;
  options.argv = {soffice_program(), "--headless", "--norestore", "--nologo", "--nolockcheck",
                  "--nodefault", "-env:UserInstallation=" + slot.url()};
  // A CSV file does not record its own delimiter or encoding, so the import options are spelled
  // out.
  if (ext == "csv") options.argv.push_back("--infilter=CSV:44,34,76,1");
  options.argv.insert(options.argv.end(),
                      {"--convert-to", std::string(*filter), "--outdir", out_dir.string(),
                       convert_from.string()});
  options.inherit_env = true;
  options.env["TMPDIR"] = own_temp.string();
  options.env["TMP"] = own_temp.string();
  options.timeout = time_limit;
  options.stdout_cap = 1u << 20;
  options.stderr_cap = 1u << 20;
  base::ProcessResult run;
  try {
    run = base::run_process(options);
  } catch (const Error& e) {
    throw Error("启动 LibreOffice 失败: " + e.text());
  }
  // Tested before the exit code, so that a run ended by the limit is reported as a timeout and not
  // as a failed conversion. The cast drops fractions: 1500 ms is shown as 1s.
  if (run.timed_out) {
    throw Error(fmt::format(
        "COM 转换超时({}s),已终止子进程",
        std::chrono::duration_cast<std::chrono::seconds>(time_limit).count()));
  }
  // A run without an exit code becomes -1 and so takes the failure path.
  const int exit_code = run.exit_code.value_or(-1);
  if (exit_code != 0) {
    throw Error(fmt::format("COM 转换失败(.{} → {}, exit={}): 请检查文件是否损坏或被其他程序占用",
                            ext, lower_name(target), exit_code));
  }
  // LibreOffice names its output after the input's stem, so the name follows convert_from, not the
  // source: "a.b.docx" to PDF gives "a.b.pdf", and an OLE2 copy gives
  // "tallowmere_com_{millis}.pdf".
  const fs::path produced =
      out_dir / convert_from.filename().replace_extension(std::string(".") +
                                                          std::string(lower_name(target)));
  // An exit code of 0 does not prove that a file was written, so the file itself is looked for.
  if (!fs::exists(produced, ec)) {
    throw Error("COM 转换返回 exit=0 但输出文件不存在: " + output.string());
  }
  try {
    base::copy_file_atomic(produced, output, base::ExistingTarget::Replace);
  } catch (const Error&) {
    throw Error("COM 转换返回 exit=0 但输出文件不存在: " + output.string());
  }
}

}  // namespace tallow::office
