/*
 * Keeps the table that links source labels to data-table fields, with one row per table, field key
 * and label. Rows are written in two ways: a single upsert checks its input strictly and replaces
 * the rule, while the commit path takes a batch of decisions, collapses duplicates and merges each
 * confirmed rule with the stored one. Touching a mapping only moves its time stamps, and only
 * while it is confirmed. The functions that take a Connection neither lock nor open a transaction;
 * those that take a DbState lock it and forward.
 */
#include "data_table/field_mappings.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/extraction_runs.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/sql_error_prefix.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tallow::data_table {

// The quoted names are the JSON keys. Renaming a C++ member leaves the JSON unchanged, while
// renaming a key breaks whoever reads or writes the old one.
TALLOW_JSON_DEFINE_RECORD(FieldMapping, "FieldMapping", field("id", &FieldMapping::id),
                          field("workspaceId", &FieldMapping::workspace_id),
                          field("dataTableResourceId", &FieldMapping::data_table_resource_id),
                          field("dataTableFieldKey", &FieldMapping::data_table_field_key),
                          field("dataTableFieldName", &FieldMapping::data_table_field_name),
                          field("sourceLabel", &FieldMapping::source_label),
                          field("confidence", &FieldMapping::confidence),
                          field("mappingType", &FieldMapping::mapping_type),
                          field("status", &FieldMapping::status),
                          field("ruleJson", &FieldMapping::rule_json),
                          field("evidenceJson", &FieldMapping::evidence_json),
                          field("rejectionReason", &FieldMapping::rejection_reason),
                          field("confirmedAt", &FieldMapping::confirmed_at),
                          field("lastUsedAt", &FieldMapping::last_used_at),
                          field("createdAt", &FieldMapping::created_at),
                          field("updatedAt", &FieldMapping::updated_at))

TALLOW_JSON_DEFINE_RECORD(
    UpsertFieldMappingParams, "UpsertFieldMappingParams",
    field("workspaceId", &UpsertFieldMappingParams::workspace_id),
    field("dataTableResourceId", &UpsertFieldMappingParams::data_table_resource_id),
    field("dataTableFieldKey", &UpsertFieldMappingParams::data_table_field_key),
    field("dataTableFieldName", &UpsertFieldMappingParams::data_table_field_name),
    field("sourceLabel", &UpsertFieldMappingParams::source_label),
    field("confidence", &UpsertFieldMappingParams::confidence),
    field("mappingType", &UpsertFieldMappingParams::mapping_type),
    field("status", &UpsertFieldMappingParams::status),
    field("ruleJson", &UpsertFieldMappingParams::rule_json),
    field("evidenceJson", &UpsertFieldMappingParams::evidence_json),
    field("rejectionReason", &UpsertFieldMappingParams::rejection_reason))

TALLOW_JSON_DEFINE_RECORD(ListFieldMappingsParams, "ListFieldMappingsParams",
                          field("dataTableResourceId",
                                &ListFieldMappingsParams::data_table_resource_id),
                          field("status", &ListFieldMappingsParams::status))

TALLOW_JSON_DEFINE_RECORD(CommitMappingInput, "CommitMappingInput",
                          field("dataTableFieldKey", &CommitMappingInput::data_table_field_key),
                          field("dataTableFieldName", &CommitMappingInput::data_table_field_name),
                          field("sourceLabel", &CommitMappingInput::source_label),
                          field("confidence", &CommitMappingInput::confidence),
                          field("status", &CommitMappingInput::status),
                          defaulted("ruleJson", &CommitMappingInput::rule_json),
                          optional("evidenceJson", &CommitMappingInput::evidence_json),
                          optional("rejectionReason", &CommitMappingInput::rejection_reason))

namespace {

// The column order is the contract with map_field_mapping_row, which reads by index 0 to 15. The
// trailing space lets a WHERE literal follow directly through string literal concatenation.
#define TM_MAPPING_COLUMNS                                                                    \
  "SELECT id, workspace_id, data_table_resource_id, data_table_field_key, "                  \
  "data_table_field_name, source_label, confidence, mapping_type, status, rule_json, "        \
  "evidence_json, rejection_reason, confirmed_at, last_used_at, created_at, updated_at FROM " \
  "data_table_field_mappings "

// Accepted by the single upsert. The commit path takes no type from its input and inserts
// 'approximate'.
constexpr std::string_view kMappingTypes[] = {"direct", "compose", "approximate", "supplement"};
// Listing and the single upsert accept all three; collapse_decisions refuses "pending", since a
// commit carries only decisions already made.
constexpr std::string_view kMappingStatuses[] = {"confirmed", "rejected", "pending"};
// Joins several strategies into the one extractionStrategy text when rules are merged.
constexpr std::string_view kStrategySeparator = "；兼容策略：";

// The comparison is exact, so a value with other letter case or surrounding spaces is not a
// member.
template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&set)[N]) {
  return std::find(std::begin(set), std::end(set), value) != std::end(set);
}

bool blank(std::string_view text) { return base::trim(text).empty(); }

// Indexes follow TM_MAPPING_COLUMNS, so a column inserted in the middle there shifts every later
// index here. Columns 9 to 13 are read as optional because they may be NULL.
FieldMapping map_field_mapping_row(sqlite::Statement& s) {
  FieldMapping m;
  m.id = s.get<std::int64_t>(0);
  m.workspace_id = s.get<std::string>(1);
  m.data_table_resource_id = s.get<std::string>(2);
  m.data_table_field_key = s.get<std::string>(3);
  m.data_table_field_name = s.get<std::string>(4);
  m.source_label = s.get<std::string>(5);
  m.confidence = s.get<double>(6);
  m.mapping_type = s.get<std::string>(7);
  m.status = s.get<std::string>(8);
  m.rule_json = s.get<std::optional<std::string>>(9);
  m.evidence_json = s.get<std::optional<std::string>>(10);
  m.rejection_reason = s.get<std::optional<std::string>>(11);
  m.confirmed_at = s.get<std::optional<std::string>>(12);
  m.last_used_at = s.get<std::optional<std::string>>(13);
  m.created_at = s.get<std::string>(14);
  m.updated_at = s.get<std::string>(15);
  return m;
}

// Absent text and malformed JSON both give none. A caller that must tell them apart has to look at
// the text itself, as merge_committed_rule_json does.
std::optional<json::Value> parse_quietly(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    return json::parse(*text);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
}

// The trimmed, non-empty strings of value[plural]; else value[singular] trimmed when not empty.
std::vector<std::string> collect_rule_texts(const json::Value& value, std::string_view plural,
                                            std::string_view singular) {
  std::vector<std::string> out;
  if (!value.is_object()) return out;
  if (const json::Value* list = value.find(plural); list && list->is_array()) {
    for (const json::Value& e : list->as_array()) {
      if (!e.is_string()) continue;
      const std::string_view t = base::trim(std::string_view(e.as_string()));
      if (!t.empty()) out.emplace_back(t);
    }
  }
  // The singular key also steps in when the list exists but holds nothing usable: {"examples":["
  // "],"example":"a"} gives just "a".
  if (out.empty()) {
    if (const json::Value* one = value.find(singular); one && one->is_string()) {
      const std::string_view t = base::trim(std::string_view(one->as_string()));
      if (!t.empty()) out.emplace_back(t);
    }
  }
  return out;
}

// Stored texts come first, so a merge keeps their order and appends what is new: stored A, B and
// incoming B, C give A, B, C. Duplicates are compared after trimming, by exact text.
std::vector<std::string> merged_texts(const std::optional<json::Value>& stored,
                                      const std::optional<json::Value>& incoming,
                                      std::string_view plural, std::string_view singular) {
  std::vector<std::string> all;
  for (const auto* v : {&stored, &incoming}) {
    if (!*v) continue;
    for (std::string& t : collect_rule_texts(**v, plural, singular)) {
      if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(std::move(t));
    }
  }
  return all;
}

json::Value string_array(const std::vector<std::string>& texts) {
  json::Array a;
  for (const std::string& t : texts) a.emplace_back(t);
  return json::Value(std::move(a));
}

// The input pointer refers into the caller's vector, which must outlive the decision and must not
// be resized meanwhile.
struct Decision {
  const CommitMappingInput* input;
  std::string key;    // trimmed field key
  std::string label;  // normalised source label
};

// Validates the whole batch and reduces it to one decision per trimmed field key and normalised
// label. The first decision of a pair wins and a later one with the same status is dropped whole,
// its rule and evidence included. The caller receives the list only after every entry has passed,
// so a bad entry stops the batch before its first write. The result is ordered by key and then
// label, not by input order.
std::vector<Decision> collapse_decisions(const std::vector<CommitMappingInput>& decisions) {
  std::map<std::pair<std::string, std::string>, Decision> kept;
  for (const CommitMappingInput& d : decisions) {
    if (d.status != "confirmed" && d.status != "rejected") {
      throw Error(fmt::format("提交映射状态无效: {}", d.status));
    }
    if (blank(d.source_label)) throw Error("长期映射缺少 sourceLabel");
    if (d.status == "rejected" && blank(d.rejection_reason.value_or(""))) {
      throw Error("拒绝映射必须包含 rejectionReason");
    }
    Decision next{&d, std::string(base::trim(d.data_table_field_key)),
                  normalize_source_label(d.source_label)};
    // try_emplace leaves an existing entry untouched, so it still holds the first decision to
    // compare with. The keys " K " and "K" with the same label meet here as one pair; confirmed
    // against rejected is an error, because neither could win without losing the other.
    auto [it, inserted] = kept.try_emplace({next.key, next.label}, next);
    if (!inserted && it->second.input->status != d.status) {
      throw Error(fmt::format("同一映射 {} -> {} 同时包含 confirmed 和 rejected 决定", next.label,
                              d.data_table_field_key));
    }
  }
  std::vector<Decision> out;
  for (auto& [key, d] : kept) out.push_back(std::move(d));
  return out;
}

}  // namespace

// An empty result is not an error: a table without mappings, or an unknown table id, gives an
// empty list.
std::vector<FieldMapping> query_field_mappings(sqlite::Connection& conn,
                                               const ListFieldMappingsParams& p) {
  if (blank(p.data_table_resource_id)) throw Error("dataTableResourceId 不能为空");
  if (p.status && !one_of(*p.status, kMappingStatuses)) {
    throw Error(fmt::format("无效映射状态: {}", *p.status));
  }
  // Without a status ?2 is bound as NULL and the first half of the condition lets every row
  // through. The sorting makes the order repeatable, since SQLite promises none without it.
  sqlite::Statement stmt = with_sql_error_prefix("准备字段映射查询失败: ", [&] {
    return conn.prepare(TM_MAPPING_COLUMNS
                        "WHERE data_table_resource_id = ?1 AND (?2 IS NULL OR status = ?2) "
                        "ORDER BY data_table_field_key, source_label");
  });
  with_sql_error_prefix("查询字段映射失败: ",
                        [&] { stmt.bind_all(p.data_table_resource_id, p.status); });
  return with_sql_error_prefix("读取字段映射失败: ", [&] {
    sqlite::ResetGuard guard(stmt);
    std::vector<FieldMapping> out;
    while (stmt.step()) out.push_back(map_field_mapping_row(stmt));
    return out;
  });
}

// All arguments are checked before the database is used. On an existing row the new values replace
// the old ones, with no merging of rules: an absent rule_json clears the stored one.
FieldMapping upsert_field_mapping(sqlite::Connection& conn, const UpsertFieldMappingParams& p) {
  const std::pair<std::string_view, const std::string*> keys[] = {
      {"dataTableResourceId", &p.data_table_resource_id},
      {"dataTableFieldKey", &p.data_table_field_key},
      {"dataTableFieldName", &p.data_table_field_name},
      {"sourceLabel", &p.source_label},
  };
  for (const auto& [key, value] : keys) {
    if (blank(*value)) throw Error(fmt::format("{} 不能为空", key));
  }
  // Written as a negated range so that NaN is refused as well: every comparison with NaN is false,
  // so a test for below 0 or above 1 would let it through.
  if (!(p.confidence >= 0 && p.confidence <= 1)) throw Error("confidence 必须在 0 到 1 之间");
  if (!one_of(p.mapping_type, kMappingTypes)) {
    throw Error(fmt::format("无效 mappingType: {}", p.mapping_type));
  }
  if (!one_of(p.status, kMappingStatuses)) throw Error(fmt::format("无效映射状态: {}", p.status));
  validate_optional_json_text(p.rule_json, "ruleJson");
  validate_optional_json_text(p.evidence_json, "evidenceJson");
  if (p.status == "rejected" && blank(p.rejection_reason.value_or(""))) {
    throw Error("拒绝映射时必须提供 rejectionReason");
  }
  std::string workspace;
  // A blank workspace id counts as absent and is looked up from the resource instead.
  if (p.workspace_id && !blank(*p.workspace_id)) {
    workspace = base::trim(*p.workspace_id);
  } else {
    const auto found = with_sql_error_prefix("推导字段映射 workspace 失败: ", [&] {
      return conn.query_optional(
          "SELECT workspace_id FROM resources WHERE id = ?1",
          [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
          p.data_table_resource_id);
    });
    // The result has two levels: the outer is empty when the resource has no row, the inner when
    // its workspace_id is NULL. Both end here.
    if (!found || !*found) throw Error("目标数据表资源不存在，无法推导 workspaceId");
    workspace = **found;
  }
  // One time stamp serves the creation, update and confirmation columns, so a newly confirmed row
  // carries the same value in all three.
  const std::string now = base::now_rfc3339_utc();
  // Any other status stores NULL, so changing a confirmed mapping to rejected or pending also
  // clears its confirmation time.
  const std::optional<std::string> confirmed_at =
      p.status == "confirmed" ? std::optional<std::string>(now) : std::nullopt;
  // The conflict clause needs a unique index over exactly these three columns; SQLite rejects the
  // statement without one. id, created_at and last_used_at are not in the update list, so an
  // existing row keeps them.
  with_sql_error_prefix("保存字段映射失败: ", [&] {
    conn.execute(
        "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id, "
        "data_table_field_key, data_table_field_name, source_label, confidence, mapping_type, "
        "status, rule_json, evidence_json, rejection_reason, confirmed_at, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13) "
        "ON CONFLICT(data_table_resource_id, data_table_field_key, source_label) DO UPDATE SET "
        "workspace_id = excluded.workspace_id, "
        "data_table_field_name = excluded.data_table_field_name, "
        "confidence = excluded.confidence, mapping_type = excluded.mapping_type, "
        "status = excluded.status, rule_json = excluded.rule_json, "
        "evidence_json = excluded.evidence_json, rejection_reason = excluded.rejection_reason, "
        "confirmed_at = excluded.confirmed_at, updated_at = excluded.updated_at",
        workspace, p.data_table_resource_id, p.data_table_field_key, p.data_table_field_name,
        p.source_label, p.confidence, p.mapping_type, p.status, p.rule_json, p.evidence_json,
        p.rejection_reason, confirmed_at, now);
  });
  // The row is read back by its unique key instead of being built from the parameters, because
  // after an update the id, creation time and last use come from the older row.
  return with_sql_error_prefix("读取已保存字段映射失败: ", [&] {
    return conn.query_row(TM_MAPPING_COLUMNS
                          "WHERE data_table_resource_id = ?1 AND data_table_field_key = ?2 "
                          "AND source_label = ?3",
                          map_field_mapping_row, p.data_table_resource_id, p.data_table_field_key,
                          p.source_label);
  });
}

// Gives none both for an unknown id and for a mapping that is not confirmed; neither case changes
// the row.
std::optional<FieldMapping> touch_field_mapping(sqlite::Connection& conn, std::int64_t id) {
  const std::string now = base::now_rfc3339_utc();
  const std::int64_t changed = with_sql_error_prefix("更新映射使用时间失败: ", [&] {
    return conn.execute(
        "UPDATE data_table_field_mappings SET last_used_at = ?2, updated_at = ?2 "
        "WHERE id = ?1 AND status = 'confirmed'",
        id, now);
  });
  if (changed == 0) return std::nullopt;
  return with_sql_error_prefix("读取字段映射失败: ", [&] {
    return conn.query_optional(TM_MAPPING_COLUMNS "WHERE id = ?1", map_field_mapping_row, id);
  });
}

// Combines an incoming rule with the stored one. The incoming object is the base, so its other
// keys replace the stored rule entirely, while strategies and examples are gathered from both.
// Stored {"kind":"x","examples":["a"]} with incoming {"kind":"alias","examples":["b"]} gives kind
// "alias" and examples a, b.
std::optional<std::string> merge_committed_rule_json(const std::optional<std::string>& rule_text,
                                                     const std::optional<std::string>& stored_text) {
  std::optional<json::Value> stored = parse_quietly(stored_text);
  if (!rule_text && !stored) return std::nullopt;
  const std::optional<json::Value> incoming = parse_quietly(rule_text);
  // With nothing stored to merge into, text that is not JSON is handed back unchanged. rule_text
  // is present here, since the earlier test returned when both were missing.
  if (!incoming && !stored) return rule_text;
  // Incoming text that does not parse falls back to the stored rule, which is then written again.
  json::Value base = incoming ? *incoming : *stored;
  // Valid JSON that is not an object, such as [1], has no keys to merge into and gives none.
  if (!base.is_object()) return std::nullopt;
  const auto strategies =
      merged_texts(stored, incoming, "extractionStrategies", "extractionStrategy");
  const auto examples = merged_texts(stored, incoming, "examples", "example");
  json::Object& object = base.edit_object();
  // Strategies A and B give the single text A, separator, B and the list [A, B]. Later merges read
  // the list first, so the joined text is not picked up as a further strategy. Without any
  // strategy both keys stay as the base had them.
  if (!strategies.empty()) {
    std::string joined;
    for (const std::string& s : strategies) {
      if (!joined.empty()) joined += kStrategySeparator;
      joined += s;
    }
    object.set("extractionStrategy", json::Value(joined));
    object.set("extractionStrategies", string_array(strategies));
  }
  if (!examples.empty()) object.set("examples", string_array(examples));
  return json::write(base);
}

// Writes the decisions one after another. If one fails, the earlier rows have already been
// executed, so a caller that wants all or nothing must wrap the call in its own transaction.
void save_committed_field_mappings(sqlite::Connection& conn, std::string_view workspace_id,
                                   std::string_view data_table_id,
                                   const std::vector<CommitMappingInput>& decisions,
                                   std::string_view now) {
  for (const Decision& d : collapse_decisions(decisions)) {
    const CommitMappingInput& in = *d.input;
    const bool confirmed = in.status == "confirmed";
    std::optional<std::string> rule_text = in.rule_json;
    // A confirmed mapping without a rule gets this minimal object, which also gives the merge a
    // base to add stored strategies and examples to.
    if (confirmed && !rule_text) rule_text = R"({"kind":"alias"})";
    std::optional<std::string> stored;
    // Only a confirmed decision looks up the stored rule. For a rejected one stored stays empty,
    // so the row takes just the rule sent with the rejection, or NULL without one.
    if (confirmed) {
      // The lookup uses the same normalised label as the insert below, so both address the same
      // row. value_or flattens a missing row and a NULL rule into the same empty value.
      stored = with_sql_error_prefix("读取既有字段策略失败: ", [&] {
        return conn
            .query_optional(
                "SELECT rule_json FROM data_table_field_mappings WHERE data_table_resource_id = ?1 "
                "AND data_table_field_key = ?2 AND source_label = ?3",
                [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                data_table_id, in.data_table_field_key, d.label)
            .value_or(std::nullopt);
      });
    }
    const std::optional<std::string> rule = merge_committed_rule_json(rule_text, stored);
    // Out-of-range confidence is pulled to the nearest limit, 1.7 to 1 and -0.2 to 0, where the
    // single upsert would throw.
    const double confidence = std::clamp(in.confidence, 0.0, 1.0);
    const std::optional<std::string> confirmed_at =
        confirmed ? std::optional<std::string>(now) : std::nullopt;
    // On conflict the workspace, field name, mapping type, creation time and last use keep their
    // stored values, so 'approximate' applies only to new rows and a type set through the single
    // upsert survives a later commit.
    with_sql_error_prefix("批量保存字段映射失败: ", [&] {
      conn.execute(
          "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id, "
          "data_table_field_key, data_table_field_name, source_label, confidence, mapping_type, "
          "status, rule_json, evidence_json, rejection_reason, confirmed_at, created_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'approximate', ?7, ?8, ?9, ?10, ?11, ?12, "
          "?12) ON CONFLICT(data_table_resource_id, data_table_field_key, source_label) DO UPDATE "
          "SET status = excluded.status, confidence = excluded.confidence, "
          "rule_json = excluded.rule_json, evidence_json = excluded.evidence_json, "
          "rejection_reason = excluded.rejection_reason, confirmed_at = excluded.confirmed_at, "
          "updated_at = excluded.updated_at",
          workspace_id, data_table_id, in.data_table_field_key, in.data_table_field_name, d.label,
          confidence, in.status, rule, in.evidence_json, in.rejection_reason, confirmed_at, now);
    });
  }
}

// The time comes from the caller, so all mappings touched in one call share it.
void touch_reused_field_mappings(sqlite::Connection& conn, std::string_view data_table_id,
                                 const std::vector<std::int64_t>& ids, std::string_view now) {
  // The set makes an id that occurs several times cost one update.
  const std::set<std::int64_t> distinct(ids.begin(), ids.end());
  for (const std::int64_t id : distinct) {
    with_sql_error_prefix("更新复用映射时间失败: ", [&] {
      // The table id in the condition keeps an id from another table from being touched. Such an
      // id, like an unconfirmed or deleted mapping, matches no row and is passed over without an
      // error.
      conn.execute(
          "UPDATE data_table_field_mappings SET last_used_at = ?3, updated_at = ?3 "
          "WHERE id = ?1 AND data_table_resource_id = ?2 AND status = 'confirmed'",
          id, data_table_id, now);
    });
  }
}

// The lock lasts until the complete list has been built, so the rows come from one uninterrupted
// read on this connection.
std::vector<FieldMapping> list_data_table_field_mappings(const db::DbState& db,
                                                         const ListFieldMappingsParams& params) {
  auto conn = db::lock_db(db);
  return query_field_mappings(*conn, params);
}

// Saving and reading back happen under one lock, so no other user of this DbState can change the
// row in between.
FieldMapping upsert_data_table_field_mapping(const db::DbState& db,
                                             const UpsertFieldMappingParams& params) {
  auto conn = db::lock_db(db);
  return upsert_field_mapping(*conn, params);
}

// The lock spans both the update and the read that follows, so the mapping returned carries the
// time stamp just written.
std::optional<FieldMapping> touch_data_table_field_mapping(const db::DbState& db,
                                                           std::int64_t id) {
  auto conn = db::lock_db(db);
  return touch_field_mapping(*conn, id);
}

#undef TM_MAPPING_COLUMNS

}  // namespace tallow::data_table
