#pragma once
// Field mappings: which label of a source document feeds which field of a data table. One row of
// data_table_field_mappings per (data table, field key, source label), with a mapping type, a
// confidence in 0..1, the user's decision and free JSON texts for the rule and the evidence. The
// interface lists, upserts and touches them; the commit and the strategy confirmation store the
// user's decisions in their own transaction, merging the rules of confirmed pairs.
//
// The Connection functions run on a connection the caller holds exclusively; the DbState ones
// are the command bodies and lock it themselves ("db lock poisoned: …"). Every failure throws
// tallow::Error with the text named beside the function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

struct FieldMapping {
  std::int64_t id = 0;
  std::string workspace_id;
  std::string data_table_resource_id;
  std::string data_table_field_key;
  std::string data_table_field_name;
  std::string source_label;
  double confidence = 0;
  std::string mapping_type;  // "direct", "compose", "approximate" or "supplement"
  std::string status;        // "confirmed", "rejected" or "pending"
  std::optional<std::string> rule_json;
  std::optional<std::string> evidence_json;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> confirmed_at;
  std::optional<std::string> last_used_at;
  std::string created_at;
  std::string updated_at;

  bool operator==(const FieldMapping&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FieldMapping);

struct UpsertFieldMappingParams {
  std::optional<std::string> workspace_id;  // none or blank: the data table's
  std::string data_table_resource_id;
  std::string data_table_field_key;
  std::string data_table_field_name;
  std::string source_label;
  double confidence = 0;
  std::string mapping_type;
  std::string status;
  std::optional<std::string> rule_json;
  std::optional<std::string> evidence_json;
  std::optional<std::string> rejection_reason;

  bool operator==(const UpsertFieldMappingParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpsertFieldMappingParams);

struct ListFieldMappingsParams {
  std::string data_table_resource_id;
  std::optional<std::string> status;

  bool operator==(const ListFieldMappingsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListFieldMappingsParams);

// One mapping decision of a commit or a strategy confirmation. Array form: all eight elements,
// except that `ruleJson` alone may be left off (so five elements fail at `evidenceJson`).
struct CommitMappingInput {
  std::string data_table_field_key;
  std::string data_table_field_name;
  std::string source_label;
  double confidence = 0;
  std::string status;  // only "confirmed" and "rejected" are stored; any other fails the commit
  std::optional<std::string> rule_json;
  std::optional<std::string> evidence_json;
  std::optional<std::string> rejection_reason;

  bool operator==(const CommitMappingInput&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitMappingInput);

// The table's mappings (of one status when given) by field key, then source label. Throws
// "dataTableResourceId 不能为空", "无效映射状态: {}", "准备字段映射查询失败: …", "查询字段映射失败: …" or
// "读取字段映射失败: …".
std::vector<FieldMapping> query_field_mappings(sqlite::Connection& conn,
                                               const ListFieldMappingsParams& params);

// Checks, then inserts or replaces the row of (table, key, label) and reads it back. Throws "{key}
// 不能为空", "confidence 必须在 0 到 1 之间", "无效 mappingType: {}", "无效映射状态: {}", "{key} 不是有效
// JSON: …", "拒绝映射时必须提供 rejectionReason", "目标数据表资源不存在，无法推导 workspaceId", "推导字段映射
// workspace 失败: …", "保存字段映射失败: …" or "读取已保存字段映射失败: …".
FieldMapping upsert_field_mapping(sqlite::Connection& conn, const UpsertFieldMappingParams& params);

// Stamps the reuse of a confirmed mapping; none when no confirmed mapping has the id. Throws
// "更新映射使用时间失败: …" or "读取字段映射失败: …".
std::optional<FieldMapping> touch_field_mapping(sqlite::Connection& conn, std::int64_t id);

// The rule to store for a decision: the incoming rule text merged with the stored rule (either may
// be absent), as compact JSON with sorted keys; none, or the text itself, as the merge's rules say.
std::optional<std::string> merge_committed_rule_json(const std::optional<std::string>& rule_text,
                                                     const std::optional<std::string>& stored);

// Stores the decisions of one commit, collapsed by (trimmed key, normalised label), inside the
// caller's transaction (rolled back by the caller on failure). Throws "提交映射状态无效: {}", "长期映射
// 缺少 sourceLabel", "拒绝映射必须包含 rejectionReason", "同一映射 {label} -> {key} 同时包含 confirmed 和
// rejected 决定", "读取既有字段策略失败: …" or "批量保存字段映射失败: …".
void save_committed_field_mappings(sqlite::Connection& conn, std::string_view workspace_id,
                                   std::string_view data_table_id,
                                   const std::vector<CommitMappingInput>& decisions,
                                   std::string_view now);

// Stamps the reuse of the table's confirmed mappings among `ids`, inside the caller's transaction.
// Throws "更新复用映射时间失败: …".
void touch_reused_field_mappings(sqlite::Connection& conn, std::string_view data_table_id,
                                 const std::vector<std::int64_t>& ids, std::string_view now);

// Command bodies.
std::vector<FieldMapping> list_data_table_field_mappings(const db::DbState& db,
                                                         const ListFieldMappingsParams& params);
FieldMapping upsert_data_table_field_mapping(const db::DbState& db,
                                             const UpsertFieldMappingParams& params);
std::optional<FieldMapping> touch_data_table_field_mapping(const db::DbState& db, std::int64_t id);

}  // namespace tallow::data_table
