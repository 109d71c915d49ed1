/*
 * Turns a stored file into a summary row, either through a language model called elsewhere or with
 * a local placeholder. For the model, prepare_summary_input() answers a cached summary or the chat
 * messages with a content hash and a job id; the caller later hands the model's reply, hash and
 * job to finalize_summary_with_llm_output(), which stores the row and closes the job.
 * summarize_file() needs no model and stores the start of the text at once. Files are hashed and
 * parsed with DbState released, and the lock is taken again for each database step.
 */
#include "mutations/summaries.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "base/hash.h"
#include "base/unicode.h"
#include "db/state.h"
#include "docparse/dispatch.h"
#include "docparse/document.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "metadata/summary_reply.h"
#include "mutations/resource_manifest.h"
#include "mutations/summary_store.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(ChatMessage, "ChatMessage", field("role", &ChatMessage::role),
                          field("content", &ChatMessage::content))

TALLOW_JSON_DEFINE_RECORD(PreparedSummaryInput, "PreparedSummaryInput",
                          field("cached", &PreparedSummaryInput::cached),
                          field("messages", &PreparedSummaryInput::messages),
                          field("contentHash", &PreparedSummaryInput::content_hash),
                          field("jobId", &PreparedSummaryInput::job_id))

const std::string_view kSummarySystemPrompt =
    "你是文档摘要 + 档案著录助手。阅读用户提供的文档,输出一份 JSON 格式的结果,**不要任何 markdown 包裹、不要任何额外解释**。\n"
    "\n"
    "JSON schema(所有字段除 summary 外都可省略,不确定时**不要编造**):\n"
    "{\n"
    "  \"summary\": string,                    // 必填。100-300 字客观摘要,保留关键数据/人名/日期/数字\n"
    "  \"title\": string,                      // 规范题名(可能 != 文件名,如 '会议纪要 2026-04-20')\n"
    "  \"docType\": string,                    // 文种枚举:'合同' | '报表' | '纪要' | '函' | '方案' | 'PPT' | '代码' | '图片' | '其他'\n"
    "  \"subjects\": string[],                 // 主题词数组,如 ['采购', '合同', '2026Q2'](≤5 个)\n"
    "  \"responsible\": string[],              // 责任者数组(作者/部门/撰稿人)\n"
    "  \"createdDate\": string,                // 原件产生日期 ISO 8601 格式 'YYYY-MM-DD'\n"
    "  \"classification\": string,             // 'public' | 'internal' | 'confidential'\n"
    "  \"language\": string                    // 'zh-CN' | 'en' | 'mixed' 等 BCP-47 编码\n"
    "}\n"
    "\n"
    "要求:\n"
    "1. summary 是必填,其他字段不确定就省略,**不要写 'unknown' / 'N/A' / null**\n"
    "2. 输出必须是合法 JSON,直接以 `{` 开头、`}` 结尾,不要包裹任何 markdown\n"
    "3. 摘要使用客观陈述句,不做主观评价\n"
    "4. 若文档是表格/电子表格,summary 归纳结构和主要列的含义\n"
    "5. 若文档内容为空或无法识别,summary 如实说明,其他字段全部省略";

namespace {

// Budgets count code points of document text, not bytes; the two reserves are taken off the
// context window in the window's own unit, before doubling.
constexpr std::uint64_t kMinBudget = 8'000;
constexpr std::uint64_t kMaxBudget = 1'000'000;
constexpr std::int64_t kDefaultReserve = 2'000;
constexpr std::int64_t kAnswerReserve = 2'000;
constexpr std::size_t kPlaceholderChars = 500;
// Stored as the model id, so a row from summarize_file() can be told from one a model wrote.
constexpr std::string_view kPlaceholderModel = "placeholder-truncated";
constexpr std::string_view kFinalize = "finalize_summary_with_llm_output: ";

// Lets the helpers shared by both commands put the running command's name at the front of their
// errors.
struct CommandText {
  std::string_view prefix;  // "prepare_summary_input: " or "summarize_file: "
};

std::string user_message(const docparse::ParsedDocument& doc, std::uint64_t budget) {
  const std::size_t n = base::code_point_count(doc.plain_text);
  std::string content;
  // With 10,000 code points and a budget of 8,000, the first 8,000 are sent and the note gives
  // 10000 in total and 2000 left out. A text of exactly the budget goes whole. Title, metadata and
  // the note itself come on top of the budget.
  if (n > budget) {
    content = base::cut_to_code_points(doc.plain_text, budget);
    content += fmt::format("\n\n(共 {} 字,后续 {} 字已省略)", n, n - budget);
  } else {
    content = doc.plain_text;
  }
  std::string metadata;
  for (const auto& [key, value] : doc.metadata) {
    if (!metadata.empty()) metadata += '\n';
    metadata += fmt::format("  - {}: {}", key, value);
  }
  if (metadata.empty()) metadata = "(无)";
  const std::string_view title =
      doc.title && !doc.title->empty() ? std::string_view(*doc.title) : "(无标题)";
  return fmt::format("【文档标题】: {}\n【文档类型】: {}\n【文档元数据】:\n{}\n\n【文档内容】:\n{}",
                     title, doc.mime, metadata, content);
}

// The stored file of a file resource, found and checked under the lock, read without it.
std::filesystem::path file_of(db::DbState& db, const std::filesystem::path& profile_dir,
                              std::string_view workspace_id, std::string_view resource_id,
                              CommandText text) {
  SummaryBlob blob;
  {
    auto conn = db::lock_db(db);
    blob = resolve_summary_blob(*conn, profile_dir, workspace_id, resource_id);
  }
  // The lock is already released here; the kind and the path were copied out, so the disk check
  // does not hold up other users of the database.
  if (blob.kind != "file") {
    throw Error(fmt::format("{}only file kind supported, got {}", text.prefix, blob.kind));
  }
  std::error_code ec;
  if (!std::filesystem::exists(blob.path, ec)) {
    throw Error(fmt::format("{}blob file not found at {}", text.prefix, blob.path.string()));
  }
  return blob.path;
}

docparse::ParsedDocument converted(const std::filesystem::path& path, CommandText text) {
  try {
    return docparse::parse_document_file(path);
  } catch (const Error& e) {
    throw Error(fmt::format("{}parse failed: {}", text.prefix, e.text()));
  }
}

// {"archival":{…},"content_hash":"…"}: compact, keys in byte order at both levels.
std::string summary_doc_ir(const std::string& content_hash,
                           const std::optional<metadata::ArchivalMetadata>& archival) {
  json::Object doc;
  // The text is parsed back into a value so that it nests as an object; set as a string it would
  // be stored quoted and escaped. Without a record the key is left out altogether.
  if (archival) doc.set("archival", json::parse(metadata::archival_json_text(*archival)));
  doc.set("content_hash", json::Value(content_hash));
  return json::write(json::Value(std::move(doc)));
}

}  // namespace

// Each unit of the window left after both reserves allows two code points. A window of 32,000 with
// the default reserve leaves 28,000 and gives 56,000; one of 8,000 leaves 4,000 and gives the
// minimum of 8,000; from 504,000 on the result stays at 1,000,000. A missing or non-positive
// window also gives the minimum, and a negative reserve counts as 0.
std::uint64_t summary_char_budget(std::optional<std::int64_t> context_window,
                                  std::optional<std::int64_t> prompt_template_reserve) {
  if (!context_window || *context_window <= 0) return kMinBudget;
  const std::int64_t reserve = std::max<std::int64_t>(prompt_template_reserve.value_or(kDefaultReserve), 0);
  // Both terms are at most INT64_MAX and the window is positive: no overflow in signed form
  // once the reserve is subtracted first.
  const std::int64_t available = *context_window - reserve - kAnswerReserve;
  if (available <= 0) return kMinBudget;
  // Doubled as unsigned, because twice a large signed value could overflow while twice any
  // positive int64 fits in 64 unsigned bits.
  const std::uint64_t doubled = static_cast<std::uint64_t>(available) * 2;
  return std::clamp(doubled, kMinBudget, kMaxBudget);
}

std::vector<ChatMessage> build_summary_messages(const docparse::ParsedDocument& doc,
                                                std::uint64_t budget) {
  return {ChatMessage{"system", std::string(kSummarySystemPrompt)},
          ChatMessage{"user", user_message(doc, budget)}};
}

std::string placeholder_summary_text(const docparse::ParsedDocument& doc) {
  std::string out;
  if (doc.title && !doc.title->empty()) out += fmt::format("《{}》\n\n", *doc.title);
  const std::size_t n = base::code_point_count(doc.plain_text);
  out += base::cut_to_code_points(doc.plain_text, kPlaceholderChars);
  // The ellipsis appears only when text was cut: 500 code points are shown whole, 501 lose the
  // last one. The closing line gives the full length either way.
  if (n > kPlaceholderChars) out += "…";
  out += fmt::format("\n\n(占位摘要 / 共 {} 字 / 未经 LLM 精炼)", n);
  return out;
}

PreparedSummaryInput prepare_summary_input(db::DbState& db, const std::filesystem::path& profile_dir,
                                           const SummaryInputRequest& request) {
  const CommandText text{"prepare_summary_input: "};
  const std::filesystem::path path =
      file_of(db, profile_dir, request.workspace_id, request.resource_id, text);
  std::string hash;
  try {
    // Hashed before parsing, so a cache hit saves the whole conversion.
    hash = base::compute_file_sha256(path);
  } catch (const Error& e) {
    throw Error(fmt::format("{}sha256 failed: {}", text.prefix, e.text()));
  }
  // `force` skips only this lookup. A hit answers without messages, hash or job, since there is
  // nothing left for a model to do.
  if (!request.force) {
    auto conn = db::lock_db(db);
    if (auto cached = find_cached_file_summary(*conn, request.resource_id, hash)) {
      return PreparedSummaryInput{std::move(cached), std::nullopt, std::nullopt, std::nullopt};
    }
  }
  const docparse::ParsedDocument doc = converted(path, text);
  std::optional<std::string> job;
  {
    auto conn = db::lock_db(db);
    // Opened only after the file was parsed, so a document that cannot be read leaves no open job
    // behind.
    job = open_summary_job(*conn, request.workspace_id, request.resource_id);
  }
  return PreparedSummaryInput{
      std::nullopt,
      build_summary_messages(
          doc, summary_char_budget(request.context_window, request.prompt_template_reserve)),
      std::move(hash), std::move(job)};
}

queries::FileSummaryRecord summarize_file(db::DbState& db, const std::filesystem::path& profile_dir,
                                          const std::string& workspace_id,
                                          const std::string& resource_id) {
  const CommandText text{"summarize_file: "};
  const std::filesystem::path path = file_of(db, profile_dir, workspace_id, resource_id, text);
  const docparse::ParsedDocument doc = converted(path, text);
  // doc_ir_json is not set here, so unlike a finalized summary this one carries no content hash.
  NewFileSummary summary;
  summary.resource_id = resource_id;
  summary.summary_kind = "file";
  summary.summary_text = placeholder_summary_text(doc);
  summary.model_id = std::string(kPlaceholderModel);
  // Taken after parsing and held through the manifest refresh, which reads through the same
  // connection.
  auto conn = db::lock_db(db);
  queries::FileSummaryRecord stored;
  try {
    stored = put_file_summary(*conn, summary);
  } catch (const Error& e) {
    throw Error(fmt::format("{}put_file_summary failed: {}", text.prefix, e.text()));
  }
  // The row's summary_version is in its manifest.
  refresh_resource_manifests_quietly(*conn, profile_dir, {resource_id});
  return stored;
}

queries::FileSummaryRecord finalize_summary_with_llm_output(
    db::DbState& db, const std::function<std::filesystem::path()>& profile_dir,
    const LlmSummaryOutput& output) {
  const metadata::ParsedSummaryReply parsed = metadata::parse_summary_llm_reply(output.llm_content);
  if (parsed.summary_text.empty()) {
    const std::string error = std::string(kFinalize) + "LLM 返回空 content,拒绝入库";
    // Marking the job as failed is secondary: a poisoned DbState is passed over, and an Error
    // during the update is swallowed, so the caller still gets the message about the empty reply.
    if (output.job_id && !db.is_poisoned()) {
      try {
        auto conn = db::lock_db(db);
        set_ai_job_state(*conn, *output.job_id, JobOutcome::Failed, error);
      } catch (const Error&) {
        // A poisoned lock skips the job update.
      }
    }
    throw Error(error);
  }
  std::optional<std::string> archival_text;
  if (parsed.archival) archival_text = metadata::archival_json_text(*parsed.archival);
  // Asked before DbState is taken; without a profile no row can be summarised either.
  std::optional<std::filesystem::path> dir;
  try {
    dir = profile_dir();
  } catch (const Error&) {
    // The summary is stored even without a folder; only the manifest refresh below is left out.
    dir.reset();
  }

  auto conn = db::lock_db(db);
  NewFileSummary summary;
  summary.resource_id = output.resource_id;
  summary.summary_kind = output.summary_kind.value_or("file");
  summary.summary_text = parsed.summary_text;
  summary.model_id = output.model;
  // The hash comes from the caller and is not computed again, so it must be the one
  // prepare_summary_input() answered for the text the model saw.
  summary.doc_ir_json = summary_doc_ir(output.content_hash, parsed.archival);
  queries::FileSummaryRecord stored;
  try {
    stored = put_file_summary(*conn, summary);
  } catch (const Error& e) {
    const std::string error = std::string(kFinalize) + "put_file_summary failed: " + e.text();
    // Uses the connection already held; locking DbState a second time here is not needed.
    if (output.job_id) set_ai_job_state(*conn, *output.job_id, JobOutcome::Failed, error);
    throw Error(error);
  }
  // A summary of kind "file" counts as a change to the resource's row; for another kind the
  // manifest is rewritten only if the archival record below is saved.
  bool row_changed = summary.summary_kind == "file";
  // A reply without an archival record leaves the one already in the row untouched.
  if (archival_text) {
    try {
      conn->prepare_cached("UPDATE resources SET archival_json = ?1 WHERE id = ?2")
          .execute(*archival_text, output.resource_id);
      // Set after the update has run, so a failed one does not cause a refresh by itself.
      row_changed = true;
    } catch (const Error&) {
      // The version is stored; a lost record changes neither the reply nor the job.
    }
  }
  // The row's summary_version and archival record are in its manifest.
  if (row_changed && dir) refresh_resource_manifests_quietly(*conn, *dir, {output.resource_id});
  // Last, so the job reads as succeeded only once the summary is stored and the manifest step has
  // run.
  if (output.job_id) set_ai_job_state(*conn, *output.job_id, JobOutcome::Succeeded, std::nullopt);
  return stored;
}

}  // namespace tallow::mutations
