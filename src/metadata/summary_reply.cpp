/*
 * Turns a language model's free-form reply into a summary text and, when possible, a structured
 * record. The reply is trimmed and freed of a code fence, then tried in falling order of
 * strictness: a complete JSON object, the value of a "summary" key in broken JSON, and finally
 * plain text. Each step answers none instead of throwing when the text does not fit, which lets
 * the next one try. A record is cleaned of placeholder values before it is returned.
 */
#include "metadata/summary_reply.h"

#include <array>

#include "base/unicode.h"
#include "json/codec.h"
#include "json/error.h"

namespace tallow::metadata {

namespace {

constexpr std::string_view kFence = "```";

// Only decides whether the value stays; a kept one is not trimmed or changed in case.
std::optional<std::string> kept(std::optional<std::string> value) {
  if (value && is_placeholder_value(*value)) return std::nullopt;
  return value;
}

void drop_placeholders(std::vector<std::string>& list) {
  std::erase_if(list, [](const std::string& v) { return is_placeholder_value(v); });
}

ArchivalMetadata normalised(ArchivalMetadata record) {
  record.summary = std::string(base::trim(record.summary));
  record.title = kept(std::move(record.title));
  record.doc_type = kept(std::move(record.doc_type));
  record.created_date = kept(std::move(record.created_date));
  record.language = kept(std::move(record.language));
  if (record.classification) {
    // " Internal " becomes "internal", while a word outside the three, such as "secret", leaves
    // the field empty.
    std::string c = base::to_lower(base::trim(*record.classification));
    if (c == "public" || c == "internal" || c == "confidential") {
      record.classification = std::move(c);
    } else {
      record.classification.reset();
    }
  }
  drop_placeholders(record.subjects);
  drop_placeholders(record.responsible);
  return record;
}

// The object from the first "{" to the last "}", when it reads as a record with a summary.
std::optional<ArchivalMetadata> object_in(std::string_view body) {
  // Taking the outermost braces tolerates talk around the object, as in: Here it is:
  // {"summary":"x"} Done.
  const std::size_t open = body.find('{');
  const std::size_t close = body.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) {
    return std::nullopt;
  }
  try {
    ArchivalMetadata record = json::from_text<ArchivalMetadata>(body.substr(open, close - open + 1));
    // A record without a summary counts as a failure, so the caller goes on to the looser steps.
    if (base::trim(record.summary).empty()) return std::nullopt;
    return normalised(std::move(record));
  } catch (const json::DecodeError&) {
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  }
}

int hex_digit(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The value of up to four characters read as hexadecimal (one leading '+' allowed), or none.
std::optional<std::uint32_t> hex_value(const std::vector<char32_t>& chars) {
  std::size_t i = 0;
  if (!chars.empty() && chars[0] == U'+') i = 1;
  // Covers both no characters and a lone '+'.
  if (i == chars.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (; i < chars.size(); ++i) {
    const int d = hex_digit(chars[i]);
    if (d < 0) return std::nullopt;
    // "0041" runs through 0, 0, 4 and 65, the letter A; four digits reach at most 65535.
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// Decodes a string body from `pos` up to the first unescaped '"' or the end of `text`.
std::string decode_loose_string(std::string_view text, std::size_t pos) {
  std::string out;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') break;
    if (c != '\\') {
      // Copying single bytes is enough for UTF-8, since no byte of a multi-byte character equals a
      // quote or backslash.
      out += c;
      ++pos;
      continue;
    }
    ++pos;
    // A reply cut off right after a backslash loses only that backslash.
    if (pos >= text.size()) break;
    const base::Utf8Step next = base::decode_utf8(text, pos);
    switch (next.code_point) {
      case U'"':
        out += '"';
        break;
      case U'/':
        out += '/';
        break;
      case U'\\':
        out += '\\';
        break;
      case U'n':
        out += '\n';
        break;
      case U'r':
        out += '\r';
        break;
      case U't':
        out += '\t';
        break;
      case U'u': {
        pos += next.length;
        std::vector<char32_t> chars;
        while (chars.size() < 4 && pos < text.size()) {
          const base::Utf8Step step = base::decode_utf8(text, pos);
          chars.push_back(step.code_point);
          pos += step.length;
        }
        const std::optional<std::uint32_t> v = hex_value(chars);
        // Surrogate values have no UTF-8 form of their own and write nothing, as do characters
        // that are not hexadecimal.
        if (v && *v <= 0x10FFFF && (*v < 0xD800 || *v > 0xDFFF)) {
          base::append_utf8(static_cast<char32_t>(*v), out);
        }
        // The position is already past the digits, so the shared step below the switch must be
        // skipped.
        continue;
      }
      default:
        // An unknown escape is kept whole: \q stays \q.
        out += '\\';
        out.append(text.substr(pos, next.length));
        break;
    }
    pos += next.length;
  }
  return out;
}

// The quoted value after the "summary" key, trimmed, when there is a non-blank one.
std::optional<std::string> summary_key_value(std::string_view body) {
  std::size_t match = body.find("\"summary\"");
  if (match == std::string_view::npos) match = body.find("'summary'");
  if (match == std::string_view::npos) return std::nullopt;
  const std::size_t colon = body.find(':', match);
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = base::trim_start(body.substr(colon + 1));
  if (rest.empty() || rest.front() != '"') return std::nullopt;
  // Starts behind the opening quote. A missing closing quote is accepted, so a reply cut off
  // mid-sentence still yields the part that arrived.
  const std::string decoded = decode_loose_string(rest, 1);
  const std::string_view trimmed = base::trim(decoded);
  if (trimmed.empty()) return std::nullopt;
  // Copied because `trimmed` only points into the local `decoded`.
  return std::string(trimmed);
}

// The body inside a code fence, or the trimmed reply when it has none.
std::string_view unfenced(std::string_view trimmed) {
  std::string_view rest;
  if (trimmed.starts_with("```json")) {
    rest = trimmed.substr(7);
  } else if (trimmed.starts_with(kFence)) {
    rest = trimmed.substr(3);
  } else {
    return trimmed;
  }
  while (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
  // The closing fence is optional, as a reply that was cut off has none.
  if (rest.size() > 2 && rest.ends_with(kFence)) rest.remove_suffix(3);
  return base::trim(rest);
}

}  // namespace

bool is_placeholder_value(std::string_view value) {
  static constexpr std::array<std::string_view, 6> kPlaceholders = {"",     "n/a",  "null",
                                                                    "none", "未知", "unknown"};
  // Case and outer blanks do not count, so " N/A " is a placeholder; the whole value must match,
  // so "none given" is not.
  const std::string lower = base::to_lower(base::trim(value));
  for (std::string_view p : kPlaceholders) {
    if (lower == p) return true;
  }
  return false;
}

ParsedSummaryReply parse_summary_llm_reply(std::string_view reply) {
  const std::string_view trimmed = base::trim(reply);
  if (trimmed.empty()) return {};
  const std::string_view body = unfenced(trimmed);
  if (std::optional<ArchivalMetadata> record = object_in(body)) {
    // Copied out before the record is moved into the result.
    std::string text = record->summary;
    return {std::move(text), std::move(record)};
  }
  if (std::optional<std::string> summary = summary_key_value(body)) return {*summary, {}};
  const std::string_view lead = base::trim_start(body);
  // Text that still looks like JSON or a fence would be unreadable as a summary, so a fixed reply
  // takes its place.
  if (lead.starts_with("{") || lead.starts_with(kFence)) {
    return {std::string(kIncompleteSummaryReply), {}};
  }
  return {std::string(trimmed), {}};
}

std::string archival_json_text(const ArchivalMetadata& record) { return json::to_text(record); }

}  // namespace tallow::metadata
