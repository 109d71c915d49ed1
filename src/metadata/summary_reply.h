#pragma once
// Reading the language model's summary reply: the summary text, always, and the cataloguing record
// when the reply held a readable object. A pure function of the text that never fails.
#include <optional>
#include <string>
#include <string_view>

#include "metadata/archival_metadata.h"

namespace tallow::metadata {

// What a summary reply that opened an object but could not be read is stored as.
inline constexpr std::string_view kIncompleteSummaryReply =
    "AI 返回的摘要格式不完整(可能被截断或超出上限),请重试。";

struct ParsedSummaryReply {
  std::string summary_text;  // empty only for an empty or blank reply
  // Present when a readable object with a non-blank summary was found; its summary then equals
  // summary_text.
  std::optional<ArchivalMetadata> archival;

  bool operator==(const ParsedSummaryReply&) const = default;
};

// Whether the value, without surrounding White_Space and fully lower-cased, is empty or one of
// "n/a", "null", "none", "未知", "unknown".
bool is_placeholder_value(std::string_view value);

// Unwraps a code fence, reads the object from its first "{" to its last "}", and falls back to
// the quoted "summary" string, the incomplete-object text or the reply itself. Never throws.
ParsedSummaryReply parse_summary_llm_reply(std::string_view reply);

// The record as compact JSON text in declaration order (for `resources.archival_json`).
std::string archival_json_text(const ArchivalMetadata& record);

}  // namespace tallow::metadata
