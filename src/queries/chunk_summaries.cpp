/*
 * Reads a file's text chunks from file_summaries, and its recognition summary from
 * file_recognition_results. A chunk's index is its row's version minus one, and its character
 * range comes from a JSON document stored in the same row. The list carries shortened previews and
 * the lookup of one chunk the full text. The list and the count let database errors through, while
 * the two single lookups answer them with none.
 */
#include "queries/chunk_summaries.h"

#include <limits>

#include "base/unicode.h"
#include "json/reader.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

TALLOW_JSON_DEFINE_RECORD(ChunkListItem, "ChunkListItem",
                          field("chunkIndex", &ChunkListItem::chunk_index),
                          field("charStart", &ChunkListItem::char_start),
                          field("charEnd", &ChunkListItem::char_end),
                          optional("textPreview", &ChunkListItem::text_preview).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(ChunkDetail, "ChunkDetail",
                          field("chunkIndex", &ChunkDetail::chunk_index),
                          field("text", &ChunkDetail::text),
                          field("charStart", &ChunkDetail::char_start),
                          field("charEnd", &ChunkDetail::char_end))

namespace {

// Counted in code points, so the cut never splits a multi-byte character.
constexpr std::size_t kPreviewChars = 80;

// Gives 0 for a missing member and for a value of another kind, such as a string or a negative
// number.
std::uint64_t offset_member(const json::Value& doc, std::string_view key) {
  const json::Value* value = doc.find(key);
  if (value == nullptr || value->kind() != json::Kind::UInt) return 0;
  return value->as_uint();
}

std::string preview_of(std::string_view text) {
  const std::string_view head = base::cut_to_code_points(text, kPreviewChars);
  // The head is a prefix of the text, so equal sizes mean nothing was cut. A text of 80 code
  // points stays as it is; one of 81 becomes its first 80 and an ellipsis.
  if (head.size() == text.size()) return std::string(text);
  std::string preview(head);
  preview += "\xE2\x80\xA6";  // …
  return preview;
}

}  // namespace

// A missing, empty or malformed document gives the default range, so a chunk with readable text is
// still listed.
CharRange read_char_range_from_doc_ir(const std::optional<std::string>& doc_ir_json) {
  if (!doc_ir_json || doc_ir_json->empty()) return {};
  try {
    const json::Value doc = json::parse(*doc_ir_json);
    // The offsets are read independently: one may fall back to 0 while the other keeps its value.
    return {offset_member(doc, "charStart"), offset_member(doc, "charEnd")};
  } catch (const json::SyntaxError&) {
    return {};
  }
}

std::vector<ChunkListItem> list_chunk_summaries(sqlite::Connection& conn,
                                                std::string_view resource_id) {
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT version, doc_ir_json, summary_text FROM file_summaries "
      "WHERE resource_id = ?1 AND summary_kind = 'chunk' ORDER BY version ASC");
  return stmt.query_map(
      [](sqlite::Statement& row) {
        const CharRange range = read_char_range_from_doc_ir(row.get<std::optional<std::string>>(1));
        // Version 1 becomes index 0; the single lookup adds the one back when it searches.
        return ChunkListItem{row.get<std::int64_t>(0) - 1, range.start, range.end,
                             preview_of(row.get<std::string>(2))};
      },
      resource_id);
}

// Uses the same filter as list_chunk_summaries, so the count matches the length of that list as
// long as the rows do not change in between.
std::int64_t count_chunk_summaries(sqlite::Connection& conn, std::string_view resource_id) {
  return conn
      .prepare_cached(
          "SELECT COUNT(*) FROM file_summaries "
          "WHERE resource_id = ?1 AND summary_kind = 'chunk'")
      .query_row([](sqlite::Statement& row) { return row.get<std::int64_t>(0); }, resource_id);
}

std::optional<ChunkDetail> get_chunk_summary_by_version(sqlite::Connection& conn,
                                                        std::string_view resource_id,
                                                        std::int64_t chunk_index) noexcept {
  // An index whose version would overflow names no row.
  if (chunk_index == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
  // The function is noexcept, so an exception leaving it would end the program. Database errors
  // and unreadable columns thus look the same to the caller as an unknown chunk.
  try {
    return conn
        .prepare_cached(
            "SELECT version, summary_text, doc_ir_json FROM file_summaries "
            "WHERE resource_id = ?1 AND summary_kind = 'chunk' AND version = ?2")
        .query_optional(
            [](sqlite::Statement& row) {
              const CharRange range =
                  read_char_range_from_doc_ir(row.get<std::optional<std::string>>(2));
              return ChunkDetail{row.get<std::int64_t>(0) - 1, row.get<std::string>(1), range.start,
                                 range.end};
            },
            resource_id, chunk_index + 1);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The resource id is matched against file_id. A NULL summary and a SqliteError both give none, so
// a caller cannot tell them apart.
std::optional<std::string> read_recognition_summary(sqlite::Connection& conn,
                                                    std::string_view resource_id) {
  try {
    return conn.prepare_cached("SELECT summary FROM file_recognition_results WHERE file_id = ?1")
        .query_row([](sqlite::Statement& row) { return row.get<std::optional<std::string>>(0); },
                   resource_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace tallow::queries
