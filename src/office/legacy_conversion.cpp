/*
 * Gives the caller an up-to-date converted copy of a stored file, keeping one per resource and
 * target format. It finds the stored path from the database, compares the file times of source and
 * copy, and runs the converter only when the copy is missing or older. The database lock covers
 * just the path lookup, and a separate lock covers the conversion.
 */
#include "office/legacy_conversion.h"

#include <optional>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/com_conversion.h"
#include "office/ploverkit.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_RECORD(LegacyConversionResult, "LegacyConversionResult",
                          field("outPath", &LegacyConversionResult::out_path),
                          field("cached", &LegacyConversionResult::cached))

namespace {

namespace fs = std::filesystem;

// The match is exact. The accepted value also becomes the cache file's extension, so nothing but
// these three reaches the path.
std::optional<OfficeTargetFormat> target_of(const std::string& value) {
  if (value == "docx") return OfficeTargetFormat::Docx;
  if (value == "xlsx") return OfficeTargetFormat::Xlsx;
  if (value == "pptx") return OfficeTargetFormat::Pptx;
  return std::nullopt;
}

std::optional<fs::file_time_type> written(const fs::path& path) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

void log_info(const std::string& line) { base::write_stderr_line(line + "\n"); }

}  // namespace

LegacyConversionResult convert_legacy_office(const db::DbState& db, db::ProfileState& profile,
                                             const std::string& workspace_id,
                                             const std::string& resource_id,
                                             const std::string& target_format) {
  const std::optional<OfficeTargetFormat> target = target_of(target_format);
  if (!target) {
    throw Error("不支持的 target_format: " + target_format + "(仅支持 docx/xlsx/pptx)");
  }
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  fs::path stored;
  {
    auto conn = db::lock_db(db, "convert_legacy_office: db lock poisoned: ");
    stored = resolve_ploverkit_target_path(*conn, profile_dir, workspace_id, resource_id).path;
  }
  const fs::path folder = data_root::build_workspace_dir(profile_dir, workspace_id) / ".velko" /
                          "legacy_cache";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error("创建 legacy_cache 目录失败: " + base::os_error_text(ec.value()));
  // The resource id matched its row above; as a token it stays one file name.
  std::string token;
  data_root::sanitize_path_token(resource_id, token);
  const fs::path cache = folder / (token + "." + target_format);
  // An error from exists reads as "not there" and leads to a conversion.
  if (fs::exists(cache, ec)) {
    const auto source_time = written(stored);
    const auto cache_time = written(cache);
    // Only a copy strictly older than its source is redone: a source of 10:05 replaces a copy of
    // 10:00, while equal times count as a hit. If either time can't be read, the copy is used.
    if (source_time && cache_time && *cache_time < *source_time) {
      log_info("convert_legacy_office: 源文件已更新,重新转换");
    } else {
      log_info("convert_legacy_office: 命中缓存,跳过转换 → " + cache.string());
      return {data_root::display_path(cache), true};
    }
  }
  {
    // Held until the converter has returned or thrown.
    const auto lock = lock_office_conversion();
    convert_office_via_ploverkit_or_com(stored, cache, *target);
  }
  return {data_root::display_path(cache), false};
}

}  // namespace tallow::office
