/*
 * Keeps the machine-written strategy line of field comments in step with the table's confirmed
 * mappings, while the text people wrote stays in front of it. A cursor cuts a comment into lines
 * and pieces and skips the machine's parts; stripping and merging are built on it and first turn
 * CRLF into LF. A refresh loads the meta, reads the confirmed rows once, renders a line per field
 * from the rows that name it, and saves when a comment differs. The command form takes the table's
 * writer lock, recovers unfinished commits, then locks the database.
 */
#include "data_table/field_strategy_comments.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/unicode.h"
#include "data_table/extraction_commit.h"
#include "data_table/meta_storage.h"
#include "data_table/sql_error_prefix.h"
#include "db/data_table_write_lock.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/reader.h"

namespace tallow::data_table {

// Leaving out fieldKeys leaves none, which refreshes every field; an empty list becomes an empty
// set and refreshes no field.
TALLOW_JSON_DEFINE_RECORD(RefreshFieldStrategyCommentsParams, "RefreshFieldStrategyCommentsParams",
                          field("resourceId", &RefreshFieldStrategyCommentsParams::resource_id),
                          defaulted("fieldKeys", &RefreshFieldStrategyCommentsParams::field_keys))

namespace {

bool starts_with_marker(std::string_view trimmed) {
  return trimmed.starts_with(kAiStrategyMarker) || trimmed.starts_with(kAiSuggestionMarker);
}

// Cuts the text before the first `sep` off `rest`; the last cut leaves `rest` empty (none).
std::string_view cut_next(std::optional<std::string_view>& rest, char sep) {
  // The caller checks that rest holds a view before each call. With "a;" the first cut gives "a"
  // and leaves an empty view, the second gives the empty text and leaves none, which ends the
  // caller's loop.
  const std::string_view text = *rest;
  const std::size_t at = text.find(sep);
  if (at == std::string_view::npos) {
    rest.reset();
    return text;
  }
  rest = text.substr(at + 1);
  return text.substr(0, at);
}

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The user text and the strategy line as one comment; none when both are empty.
std::optional<std::string> compose_comment(const std::string& user_text,
                                           const std::optional<std::string>& line) {
  if (user_text.empty()) return line;
  if (!line) return user_text;
  return user_text + "\n" + *line;
}

// The column order is what read_confirmed_field_strategy_row reads by index, and the sort decides
// which spelling and which strategy win in build_field_strategy_line when labels collide.
constexpr std::string_view kConfirmedStrategyQuery =
    "SELECT data_table_field_key, data_table_field_name, source_label, rule_json "
    "FROM data_table_field_mappings WHERE data_table_resource_id = ?1 AND status = 'confirmed' "
    "ORDER BY data_table_field_key, source_label";

bool is_key_of(const MetaField& field, std::string_view key) {
  return key == field.name || (field.semantic_path && key == *field.semantic_path);
}

}  // namespace

std::optional<std::string_view> next_user_comment_segment(UserCommentCursor& cursor) {
  for (;;) {
    // The current line's pieces run out before the next line is taken. A line "a; b", then a
    // strategy line, then "c" yields a, b and c over three calls, and the fourth gives none. The
    // results are views into the comment, which has to outlive them.
    while (cursor.pieces) {
      const std::string_view piece = base::trim(cut_next(cursor.pieces, ';'));
      if (!piece.empty() && !starts_with_marker(piece)) return piece;
    }
    if (!cursor.lines) return std::nullopt;
    const std::string_view line = cut_next(cursor.lines, '\n');
    // A line that opens with the strategy marker is dropped whole, including what follows a ';'. A
    // marker further along drops its own piece only: "note; 【AI提取】x; more" keeps note and more.
    if (base::trim(line).starts_with(kAiStrategyMarker)) continue;
    cursor.pieces = line;
  }
}

std::vector<std::string> collect_user_comment_segments(std::string_view comment) {
  std::vector<std::string> segments;
  UserCommentCursor cursor(comment);
  while (auto segment = next_user_comment_segment(cursor)) segments.emplace_back(*segment);
  return segments;
}

std::string strip_ai_segments_from_comment(const std::optional<std::string>& comment) {
  if (!comment) return {};
  // Line breaks and ';' both end up as "; ", so "a" above "b;c" becomes "a; b; c". The converted
  // temporary lives until join has returned, and the segments are copies.
  return join(collect_user_comment_segments(crlf_to_lf(*comment)), "; ");
}

std::optional<std::string> merge_comment_with_ai_strategy_line(
    const std::optional<std::string>& previous, const std::optional<std::string>& edited) {
  std::optional<std::string> kept;
  if (previous) {
    const std::string text = crlf_to_lf(*previous);
    std::optional<std::string_view> lines = std::string_view(text);
    // The first strategy line found is kept and ends the search. It is copied because lines points
    // into text, which ends with this block.
    while (lines && !kept) {
      const std::string_view line = base::trim(cut_next(lines, '\n'));
      if (line.starts_with(kAiStrategyMarker)) kept = std::string(line);
    }
  }
  return compose_comment(strip_ai_segments_from_comment(edited), kept);
}

std::optional<std::string> format_field_strategy_text(const std::optional<std::string>& rule_json) {
  if (!rule_json) return std::nullopt;
  json::Value rule;
  try {
    rule = json::parse(*rule_json);
  } catch (const json::DecodeError&) {
    return std::nullopt;
  }
  const json::Value* strategy_value = rule.find("extractionStrategy");
  if (!strategy_value || !strategy_value->is_string()) return std::nullopt;
  const std::string strategy(base::trim(strategy_value->as_string()));
  if (strategy.empty()) return std::nullopt;
  std::vector<std::string> examples;
  const json::Value* listed = rule.find("examples");
  if (listed && listed->is_array()) {
    for (const json::Value& e : listed->as_array()) {
      // The limit counts accepted examples, so blank or non-string entries do not use up one of
      // the three places.
      if (examples.size() == 3) break;
      if (!e.is_string()) continue;
      const std::string_view example = base::trim(e.as_string());
      if (!example.empty()) examples.emplace_back(example);
    }
  }
  if (examples.empty() || strategy.find("示例") != std::string::npos) return strategy;
  return strategy + "；示例值：" + join(examples, "、");
}

std::string normalize_source_label(std::string_view label) {
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < label.size();) {
    const base::Utf8Step step = base::decode_utf8(label, i);
    if (base::is_white_space(step.code_point)) {
      // A space is only noted here and written before the next visible character, which drops
      // white space at both ends and shrinks runs: "  a   b " becomes "a b".
      pending_space = !out.empty();
    } else {
      if (pending_space) out += ' ';
      pending_space = false;
      out.append(label.substr(i, step.length));
    }
    i += step.length;
  }
  return out;
}

std::optional<ConfirmedFieldStrategyRow> read_confirmed_field_strategy_row(sqlite::Statement& stmt) {
  if (!stmt.step()) return std::nullopt;
  return ConfirmedFieldStrategyRow{
      stmt.get<std::string>(0), stmt.get<std::string>(1), stmt.get<std::string>(2),
      format_field_strategy_text(stmt.get<std::optional<std::string>>(3))};
}

std::vector<ConfirmedFieldStrategyRow> collect_confirmed_field_strategy_rows(
    sqlite::Statement& stmt) {
  sqlite::ResetGuard guard(stmt);
  std::vector<ConfirmedFieldStrategyRow> rows;
  while (auto row = read_confirmed_field_strategy_row(stmt)) rows.push_back(std::move(*row));
  return rows;
}

std::optional<std::string> build_field_strategy_line(
    const std::vector<const ConfirmedFieldStrategyRow*>& rows) {
  struct Entry {
    std::string label;
    std::optional<std::string> strategy;
  };
  // Keyed by the lower-cased label, so the map's byte order is the line's order.
  std::map<std::string, Entry> entries;
  for (const ConfirmedFieldStrategyRow* row : rows) {
    std::string label = normalize_source_label(row->source_label);
    if (label.empty()) continue;
    auto [it, added] = entries.try_emplace(base::to_lower(label), Entry{label, row->strategy_text});
    // On labels that differ only in case the first spelling stays, while the last strategy present
    // wins and a row without one clears nothing. "TOTAL" with no strategy followed by "Total" with
    // "sum" gives the label TOTAL with the strategy sum.
    if (!added && row->strategy_text) it->second.strategy = row->strategy_text;
  }
  if (entries.empty()) return std::nullopt;
  // One strategy among the rows switches the whole line to the label-and-strategy form, where
  // labels lacking one stand bare. Without any, the labels are listed as possible sources.
  const bool any_strategy = std::any_of(entries.begin(), entries.end(),
                                        [](const auto& e) { return e.second.strategy.has_value(); });
  std::vector<std::string> parts;
  for (const auto& [key, entry] : entries) {
    if (!any_strategy || !entry.strategy) {
      parts.push_back(entry.label);
    } else {
      parts.push_back(entry.label + "：" + *entry.strategy);
    }
  }
  if (any_strategy) return std::string(kAiStrategyMarker) + join(parts, "；");
  return std::string(kAiStrategyMarker) + "可能来源字段：" + join(parts, "、");
}

std::uint32_t refresh_field_strategy_comments_in_meta(sqlite::Connection& conn,
                                                      const std::string& data_table_resource_id,
                                                      const std::set<std::string>* field_keys) {
  auto meta = load_data_table_meta(conn, data_table_resource_id);
  if (!meta) {
    throw Error(fmt::format("数据表 {} 缺少 meta，无法刷新字段策略备注", data_table_resource_id));
  }
  sqlite::Statement stmt = with_sql_error_prefix("准备 confirmed 字段策略查询失败: ",
                                                 [&] { return conn.prepare(kConfirmedStrategyQuery); });
  with_sql_error_prefix("查询 confirmed 字段策略失败: ",
                        [&] { stmt.bind_all(data_table_resource_id); });
  const std::vector<ConfirmedFieldStrategyRow> rows = with_sql_error_prefix(
      "读取 confirmed 字段策略失败: ", [&] { return collect_confirmed_field_strategy_rows(stmt); });

  std::uint32_t changed = 0;
  for (MetaField& field : meta->fields) {
    if (field_keys && !field_keys->contains(field.name) &&
        !(field.semantic_path && field_keys->contains(*field.semantic_path))) {
      continue;
    }
    std::vector<const ConfirmedFieldStrategyRow*> own;
    for (const auto& row : rows) {
      if (is_key_of(field, row.field_key) || is_key_of(field, row.field_name)) own.push_back(&row);
    }
    // The comment is rebuilt even when own is empty, which is how the line of a field without
    // confirmed mappings disappears. User text comes back in its joined form, so "a;b" turns into
    // "a; b" and counts as a change, as does an empty comment becoming none.
    std::optional<std::string> comment = compose_comment(
        strip_ai_segments_from_comment(field.comment), build_field_strategy_line(own));
    if (comment != field.comment) {
      field.comment = std::move(comment);
      ++changed;
    }
  }
  if (changed > 0) save_data_table_meta(conn, data_table_resource_id, *meta);
  return changed;
}

std::uint32_t refresh_data_table_field_strategy_comments(
    app::App& app, const db::DbState& db, const RefreshFieldStrategyCommentsParams& params) {
  std::optional<std::set<std::string>> keys;
  if (params.field_keys) keys.emplace(params.field_keys->begin(), params.field_keys->end());
  db::DataTableWriterLock writer(params.resource_id);
  // Recovery is handed db rather than a connection, so it runs before lock_db below, and under the
  // writer lock so that the meta read next is the recovered one.
  recover_unfinished_commits_of_table(db::active_profile_dir_source(app), db, params.resource_id);
  auto conn = db::lock_db(db);
  return refresh_field_strategy_comments_in_meta(*conn, params.resource_id,
                                                 keys ? &*keys : nullptr);
}

}  // namespace tallow::data_table
