/*
 * Edits a stored Word, Excel or PowerPoint file by having the office tool set properties on the
 * elements that contain a given text. The two public functions check their request and supply a
 * builder that turns query hits into a JSON batch; run_edit does the rest for both. It resolves
 * the file, takes the file's lock, backs it up, queries, runs the batch, and restores the backup
 * if the batch breaks off or no command succeeds. Tool, backup and temporary-folder errors come
 * back as a reason and detail in the report, while errors in finding the profile or the target are
 * not caught here.
 */
#include "office/office_edits.h"

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "data_root/temp_sweep.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "office/backup.h"
#include "office/ploverkit.h"
#include "office/ploverkit_batch.h"
#include "office/text_match.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_RECORD(FormatOfficeParams, "FormatOfficeParams",
                          field("workspaceId", &FormatOfficeParams::workspace_id),
                          field("resourceId", &FormatOfficeParams::resource_id),
                          field("findText", &FormatOfficeParams::find_text),
                          defaulted("caseSensitive", &FormatOfficeParams::case_sensitive),
                          defaulted("fontSize", &FormatOfficeParams::font_size),
                          defaulted("fontColor", &FormatOfficeParams::font_color),
                          defaulted("textAlign", &FormatOfficeParams::text_align),
                          defaulted("lineHeight", &FormatOfficeParams::line_height))

namespace {

namespace fs = std::filesystem;

// For refusals made before a backup exists; the fields not set here, the backup path among them,
// keep their defaults.
OfficeOperationReport failure(std::string operation, std::string reason, std::string detail) {
  OfficeOperationReport report;
  report.operation = std::move(operation);
  report.reason = std::move(reason);
  report.detail = std::move(detail);
  return report;
}

// Edits of one stored file wait for each other, from the first close to the last.
std::shared_ptr<std::mutex> document_lock(const fs::path& document) {
  // Guards the map only for the lookup, so a long edit of one file does not hold up edits of
  // others.
  static std::mutex registry_mutex;
  // Weak pointers let a mutex go away with its last user; the slot stays and gets a new mutex at
  // the next edit.
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  const std::lock_guard lock(registry_mutex);
  // A new path gets an empty slot, whose lock() is null just like that of an expired one, so both
  // cases take the branch below.
  std::weak_ptr<std::mutex>& slot = registry[document.string()];
  std::shared_ptr<std::mutex> held = slot.lock();
  if (!held) {
    held = std::make_shared<std::mutex>();
    slot = held;
  }
  return held;
}

// `request` is a complete array even with no entries, so `commands` is what tells whether there is
// anything to send.
struct Batch {
  std::string request;  // the JSON array
  std::uint32_t commands = 0;
};

// Builds the batch from the query's hits; none when nothing needs a command.
using BuildBatch = std::function<Batch(const std::vector<QueryMatch>&)>;

// Runs one edit from lookup to report. `find` goes to the tool's query, while `build` makes the
// final choice of hits. `no_match_detail` is the detail text to report when no command comes out
// of it.
OfficeOperationReport run_edit(const db::DbState& db, db::ProfileState& profile,
                               const std::string& workspace_id, const std::string& resource_id,
                               const std::string& operation, const std::string& find,
                               const BuildBatch& build,
                               const std::optional<std::string>& no_match_detail) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  PloverkitTarget target;
  {
    // The inner block gives the connection up after the lookup, before the wait for the file's
    // lock and the tool runs.
    auto conn = db::lock_db(db);
    target = resolve_ploverkit_target_path(*conn, profile_dir, workspace_id, resource_id);
  }
  // Lower-cased for the comparison only, so "Report.DOCX" is accepted and messages keep the name
  // as stored.
  const std::string lower = base::to_lower(target.name);
  const auto ends_with = [&](std::string_view suffix) {
    return lower.size() >= suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (lower.size() < 5 || !(ends_with(".docx") || ends_with(".xlsx") || ends_with(".pptx"))) {
    return failure(operation, "unsupported_extension",
                   fmt::format("仅支持 .docx / .xlsx / .pptx ;文件 {} 不在范围内", target.name));
  }
  const std::optional<fs::path> tool = locate_ploverkit_executable();
  if (!tool) {
    return failure(operation, "unavailable",
                   "未找到 Ploverkit binary。请设 PLOVERKIT_BIN 环境变量,或安装 install.ps1。");
  }
  // Declared before the guard on purpose: locals are destroyed in reverse order, so the mutex is
  // unlocked before this pointer, perhaps its last owner, lets go of it.
  const std::shared_ptr<std::mutex> serial = document_lock(target.path);
  const std::lock_guard one_edit(*serial);
  // Comes before the backup, so that the tool has been told to let go of the file when the copy is
  // taken.
  close_ploverkit_document(*tool, target.path);
  fs::path backup;
  try {
    backup = backup_office_file_before_edit(target.path);
  } catch (const Error& e) {
    return failure(operation, "backup_failed", e.text());
  }
  OfficeOperationReport report;
  report.operation = operation;
  // Set early so that each report from here on, failed or not, tells where the copy is.
  report.backup_path = data_root::display_path(backup);
  std::vector<QueryMatch> hits;
  try {
    hits = query_ploverkit_text(*tool, target.path, find);
  } catch (const OfficeToolError& e) {
    report.reason = e.kind();
    report.detail = e.message();
    return report;
  }
  const Batch batch = build(hits);
  // Finding nothing to change counts as success: ok is true, with "no_match" as the reason.
  if (batch.commands == 0) {
    close_ploverkit_document(*tool, target.path);
    report.ok = true;
    report.reason = "no_match";
    report.detail = no_match_detail;
    return report;
  }
  report.attempted_count = batch.commands;
  std::vector<BatchItemResult> results;
  try {
    fs::path temp;
    try {
      temp = data_root::profile_temp_dir(profile_dir);
    } catch (const Error& e) {
      // Rethrown as a tool error so that it reaches the outer catch and takes the same close,
      // restore and report path as a failed batch.
      throw OfficeToolError("tmp_write_error", e.text());
    }
    results = run_ploverkit_batch_request(*tool, target.path, batch.request, temp);
  } catch (const OfficeToolError& e) {
    // Close first, then restore, so the backup is not copied over a document the tool still has
    // open.
    close_ploverkit_document(*tool, target.path);
    report.restored = restore_office_file_from_backup(backup, target.path);
    report.reason = e.kind();
    report.detail = e.message();
    return report;
  }
  close_ploverkit_document(*tool, target.path);
  std::uint32_t changed = 0;
  // Must run before `results` is moved into the report on the next line.
  for (const BatchItemResult& r : results) changed += r.success ? 1 : 0;
  report.results = std::move(results);
  // Only a batch without one success is rolled back, an empty result list included. With 3
  // commands and 2 successes the file keeps both changes, ok is true, attempted_count is 3 and
  // changed_count is 2.
  if (changed == 0) {
    report.restored = restore_office_file_from_backup(backup, target.path);
    report.reason = "all_failed";
    report.detail = "batch 所有命令均失败,已从备份恢复";
    return report;
  }
  report.ok = true;
  report.changed_count = changed;
  return report;
}

// `out` must already begin with "[": a length above 1 means an entry is there and a comma is
// needed. `props` is pasted in as it is, so it has to be a finished JSON object, while `path` is
// escaped here.
void append_set_command(std::string& out, const std::string& path, std::string_view props) {
  out += out.size() > 1 ? "," : "";
  out += R"({"command":"set","path":)";
  json::detail::encode_string(path, out);
  out += R"(,"props":)";
  out += props;
  out += '}';
}

// A 32-bit value widened to double precision; one that overflowed to infinity is null.
void append_widened(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Widening keeps the float's exact value: 10.5 stays 10.5, but 1.15 becomes about 1.14999998.
  json::detail::encode_double(static_cast<double>(value), out);
}

// Builds the props object from the options that are present. Keys are written in ascending byte
// order, so a new one belongs at its sorted place. The alignment is written under two names, since
// the same props go to each matching hit whatever the file type.
std::string format_properties(const FormatOfficeParams& p) {
  std::string out = "{";
  const auto key = [&](std::string_view name) {
    if (out.size() > 1) out += ',';
    json::detail::encode_string(name, out);
    out += ':';
  };
  if (p.text_align) {
    key("alignment");
    json::detail::encode_string(*p.text_align, out);
  }
  if (p.font_color) {
    key("fontColor");
    json::detail::encode_string(*p.font_color, out);
  }
  if (p.font_size) {
    key("fontSize");
    append_widened(out, *p.font_size);
  }
  if (p.text_align) {
    key("horizontalAlignment");
    json::detail::encode_string(*p.text_align, out);
  }
  if (p.line_height) {
    key("lineSpacing");
    append_widened(out, *p.line_height);
  }
  out += '}';
  return out;
}

}  // namespace

OfficeOperationReport edit_office_document(const db::DbState& db, db::ProfileState& profile,
                                           const EditOfficeRequest& request) {
  if (request.operation != "find_replace") {
    return failure(request.operation, "unsupported_operation", "仅支持 operation='find_replace'");
  }
  // A missing find text is treated like an empty one and refused, whereas a missing replacement
  // means empty text, which deletes the matches.
  const std::string find = request.find_text.value_or("");
  if (find.empty()) return failure(request.operation, "invalid_find", "findText 不能为空");
  const std::string replacement = request.replace_text.value_or("");
  const bool case_sensitive = request.case_sensitive.value_or(false);
  // Captures by reference, which holds because run_edit calls the builder before it returns and
  // does not store it.
  const BuildBatch build = [&](const std::vector<QueryMatch>& hits) {
    Batch batch{"[", 0};
    for (const QueryMatch& hit : hits) {
      // The query is not told about case sensitivity, so each hit is checked again here.
      if (!find_text_matches(hit.text, find, case_sensitive)) continue;
      const std::string changed = replace_find_text(hit.text, find, replacement, case_sensitive);
      // Replacing a text with itself needs no command; if that is true of all hits, the result is
      // "no_match".
      if (changed == hit.text) continue;
      // Both properties carry the element's whole new text, not just the replaced part: "Q1
      // report" with "Q1" replaced by "Q2" sends "Q2 report" twice.
      std::string props = R"({"text":)";
      json::detail::encode_string(changed, props);
      props += R"(,"value":)";
      json::detail::encode_string(changed, props);
      props += '}';
      append_set_command(batch.request, hit.path, props);
      ++batch.commands;
    }
    batch.request += ']';
    return batch;
  };
  return run_edit(db, profile, request.workspace_id, request.resource_id, request.operation, find,
                  build, std::nullopt);
}

OfficeOperationReport format_office_document(const db::DbState& db, db::ProfileState& profile,
                                             const FormatOfficeParams& params) {
  const std::string operation = "set_format";
  if (params.find_text.empty()) return failure(operation, "invalid_find", "findText 不能为空");
  // An empty colour or alignment does not count as a format, but a size or line height counts as
  // soon as it is present, whatever its value.
  const bool any_format = params.font_size || (params.font_color && !params.font_color->empty()) ||
                          (params.text_align && !params.text_align->empty()) ||
                          params.line_height;
  if (!any_format) {
    return failure(operation, "invalid_format",
                   "至少传 1 个格式参数(fontSize / fontColor / textAlign / lineHeight)");
  }
  const bool case_sensitive = params.case_sensitive.value_or(false);
  const BuildBatch build = [&](const std::vector<QueryMatch>& hits) {
    // Built once, as the props do not depend on the hit.
    const std::string props = format_properties(params);
    Batch batch{"[", 0};
    for (const QueryMatch& hit : hits) {
      if (!find_text_matches(hit.text, params.find_text, case_sensitive)) continue;
      // The command addresses the hit's path, so the format applies to that whole element and not
      // only to the words found in it.
      append_set_command(batch.request, hit.path, props);
      ++batch.commands;
    }
    batch.request += ']';
    return batch;
  };
  return run_edit(db, profile, params.workspace_id, params.resource_id, operation,
                  params.find_text, build,
                  fmt::format("findText \"{}\" 未命中文档中任何段落 / 单元格", params.find_text));
}

}  // namespace tallow::office
