#pragma once
// The read side of a resource's stored chunks: the rows of `file_summaries` with the summary kind
// 'chunk', numbered by version from 1; on the wire a chunk is addressed by its index, version - 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// One chunk in the listing of `list_chunks`.
struct ChunkListItem {
  std::int64_t chunk_index = 0;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;
  std::optional<std::string> text_preview;  // left out of the JSON when none

  bool operator==(const ChunkListItem&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ChunkListItem);

// One chunk with its whole text, the reply of `get_chunk`.
struct ChunkDetail {
  std::int64_t chunk_index = 0;
  std::string text;
  std::uint64_t char_start = 0;
  std::uint64_t char_end = 0;

  bool operator==(const ChunkDetail&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ChunkDetail);

struct CharRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// "charStart" and "charEnd" of a chunk's `doc_ir_json`: each the top-level member when it is a
// JSON integer that is not negative, else 0; (0, 0) for none, "" or text that is not JSON.
CharRange read_char_range_from_doc_ir(const std::optional<std::string>& doc_ir_json);

// The chunks of a resource in ascending version, each with a preview of its first 80 characters
// ("…" appended when the text is longer). Throws sqlite::SqliteError; no partial list.
std::vector<ChunkListItem> list_chunk_summaries(sqlite::Connection& conn,
                                                std::string_view resource_id);

// How many chunk rows the resource has. Throws sqlite::SqliteError.
std::int64_t count_chunk_summaries(sqlite::Connection& conn, std::string_view resource_id);

// The chunk of version chunk_index + 1, or none: no such row, an unreadable row and any database
// failure all give none.
std::optional<ChunkDetail> get_chunk_summary_by_version(sqlite::Connection& conn,
                                                        std::string_view resource_id,
                                                        std::int64_t chunk_index) noexcept;

// The recognition summary of the resource, the text that chunk_and_persist_from_recognition cuts
// into chunks. None when there is no recognition row, its summary is NULL, or the read fails.
std::optional<std::string> read_recognition_summary(sqlite::Connection& conn,
                                                    std::string_view resource_id);

}  // namespace tallow::queries
