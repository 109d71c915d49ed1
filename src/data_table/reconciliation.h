#pragma once
// Reconciling a data table's extraction sources with the rows it really holds: a source file none
// of whose extracted rows is found among the table's rows any more loses its source-row ranges and
// its extraction runs for the table are invalidated. The workbook, meta and mirror stay as they
// are.
#include <cstdint>
#include <string>
#include <vector>

#include "db/state.h"
#include "json/codec.h"

namespace tallow::data_table {

struct ReconcileParams {
  std::string data_table_resource_id;
};
TALLOW_JSON_DECLARE_RECORD(ReconcileParams);

struct ReconcileRecognitionResult {
  std::uint64_t reconciled_files = 0;
  std::uint64_t cleared_files = 0;
  std::vector<std::string> cleared_file_ids;
};
TALLOW_JSON_DECLARE_RECORD(ReconcileRecognitionResult);

// The core; the caller holds the table's writer lock. Every row of the mirror is compared (no
// cap), and a table whose mirror does not exist is refused rather than having every source
// cleared. Throws "prepare 查询失败: …", "query 失败: …", "检查 extraction run 表失败: …", "prepare
// run 对账查询失败: …", "query run 对账失败: …", "读取 run 对账结果失败: …", "数据表 {id} 无 sidecar
// JSON", the meta loader's text, "镜像表 {name} 不存在,需全量同步", "开启识别对账事务失败: …", "删除对账
// 来源记录(file_id={id}): …", the invalidation's text, "提交识别对账事务失败: …" or "db lock poisoned: …".
ReconcileRecognitionResult reconcile_recognition_sources(const db::DbState& db,
                                                         const ReconcileParams& params);

}  // namespace tallow::data_table
