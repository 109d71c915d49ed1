#pragma once
// Field comments hold what people wrote about a field (user segments) and at most one machine
// line, the strategy line that starts with "【AI提取】" and records how the field's values were
// extracted, built from the table's confirmed field mappings. The functions here read any comment
// by one grammar, rebuild the strategy lines and keep a strategy line through manual edits.
//
// Grammar: "\r\n" reads as "\n"; a line whose trimmed text starts with "【AI提取】" is the
// strategy line; every other line is cut at ";" (not "；"), each piece trimmed (Unicode
// White_Space, U+3000 included), and empty pieces and pieces starting with "【AI提取】" or
// "[AI建议]" dropped. A comment written here is the user text (the segments joined with "; "),
// the strategy line, both separated by "\n", or no comment.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::app {
class App;
}

namespace tallow::db {
class DbState;
}

namespace tallow::data_table {

inline constexpr std::string_view kAiStrategyMarker = "【AI提取】";
inline constexpr std::string_view kAiSuggestionMarker = "[AI建议]";

// The reader's position over one comment whose line breaks are already "\n".
struct UserCommentCursor {
  std::optional<std::string_view> lines;   // the lines not yet taken
  std::optional<std::string_view> pieces;  // the current line's pieces not yet examined

  explicit UserCommentCursor(std::string_view comment) : lines(comment) {}
};

// The next user segment (a trimmed, non-empty slice of the comment), or none at the end.
std::optional<std::string_view> next_user_comment_segment(UserCommentCursor& cursor);

// Every user segment of a comment whose line breaks are "\n", in order.
std::vector<std::string> collect_user_comment_segments(std::string_view comment);

// The user text of a comment (absent counts as empty).
std::string strip_ai_segments_from_comment(const std::optional<std::string>& comment);

// The comment to store after a user's edit: the edit's user text, then the previous comment's
// strategy line (trimmed); an edit cannot bring a strategy line of its own. None means the field
// has no comment.
std::optional<std::string> merge_comment_with_ai_strategy_line(
    const std::optional<std::string>& previous, const std::optional<std::string>& edited);

// The strategy text of a mapping's rule JSON: its trimmed "extractionStrategy", followed by
// "；示例值：" and up to three trimmed string "examples" joined with "、" unless the strategy
// already mentions "示例". None for no rule, text that is not JSON, or no usable strategy.
std::optional<std::string> format_field_strategy_text(const std::optional<std::string>& rule_json);

// The label's words (split at runs of Unicode white space) joined with one space.
std::string normalize_source_label(std::string_view label);

struct ConfirmedFieldStrategyRow {
  std::string field_key;
  std::string field_name;
  std::string source_label;
  std::optional<std::string> strategy_text;  // rendered from rule_json
};

// Steps the confirmed-strategy query once: the next row, or none at the end. Throws the
// database's error (a NULL text column among them).
std::optional<ConfirmedFieldStrategyRow> read_confirmed_field_strategy_row(sqlite::Statement& stmt);

// Every row of the confirmed-strategy query in order; the first row error is thrown.
std::vector<ConfirmedFieldStrategyRow> collect_confirmed_field_strategy_rows(
    sqlite::Statement& stmt);

// The strategy line of one field from its confirmed rows in query order; none when no row has a
// label that is non-empty after normalising.
std::optional<std::string> build_field_strategy_line(
    const std::vector<const ConfirmedFieldStrategyRow*>& rows);

// Rewrites the comment of every field whose name or semantic path is in `field_keys` (every field
// without a set) from the table's confirmed mappings, saves the meta when any comment changed
// (its updated_at untouched) and answers how many did. Runs on the caller's connection, inside the
// caller's transaction when there is one. Throws the meta load's texts, "数据表 {} 缺少 meta，无法
// 刷新字段策略备注", "准备 confirmed 字段策略查询失败: …", "查询 confirmed 字段策略失败: …", "读取
// confirmed 字段策略失败: …" or the meta save's texts; a failure changes no comment.
std::uint32_t refresh_field_strategy_comments_in_meta(sqlite::Connection& conn,
                                                      const std::string& data_table_resource_id,
                                                      const std::set<std::string>* field_keys);

// Array form: one or two elements.
struct RefreshFieldStrategyCommentsParams {
  std::string resource_id;
  std::optional<std::vector<std::string>> field_keys;  // none: every field

  bool operator==(const RefreshFieldStrategyCommentsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RefreshFieldStrategyCommentsParams);

// The refresh for one table, holding its writer lock from the meta's read to its save, then
// DbState; unfinished commits of the table are put back first. Throws "数据表有未恢复的提交，提交日志
// {id}: {message}", "db lock poisoned: …" or the refresh's texts.
std::uint32_t refresh_data_table_field_strategy_comments(
    app::App& app, const db::DbState& db, const RefreshFieldStrategyCommentsParams& params);

}  // namespace tallow::data_table
