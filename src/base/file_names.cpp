/*
 * Cleans text for use as a file name in two forms that share one table of forbidden ASCII
 * characters. push_sanitized_file_name replaces characters first and then checks the result for
 * reserved names and length, calling shorten when it is too long. sanitize_file_name_strict only
 * replaces, one decoded character at a time.
 */
#include "base/file_names.h"

#include <cstring>

#include "base/unicode.h"

namespace tallow::base {
namespace {

constexpr bool is_forbidden_ascii(unsigned char c) noexcept {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return c < 0x20;
  }
}

// Shortens name (the text appended at `start` of target) to the byte limit.
void shorten(std::string& target, std::size_t start) {
  std::string_view name(target.data() + start, target.size() - start);
  std::size_t dot = name.rfind('.');
  // The extension may take at most 254 bytes, which leaves the stem at least one. With 296 letters
  // and ".txt", ext_len is 4, the stem is cut to 251 bytes and the result is 255.
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot < kMaxFileNameBytes) {
    std::size_t ext_len = name.size() - dot;
    std::string_view stem = cut_to_bytes(name.substr(0, dot), kMaxFileNameBytes - ext_len);
    // Empty when the stem's first character needs more bytes than the extension leaves; the whole
    // name is cut instead.
    if (!stem.empty()) {
      char* base = target.data() + start;
      std::memmove(base + stem.size(), base + dot, ext_len);
      target.resize(start + stem.size() + ext_len);
      return;
    }
  }
  target.resize(start + cut_to_bytes(name, kMaxFileNameBytes).size());
}

}  // namespace

void push_sanitized_file_name(std::string_view name, std::string& target) {
  const std::size_t start = target.size();
  target.reserve(start + name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    // Copy the longest run that needs no change in one go.
    std::size_t run = i;
    while (run < name.size()) {
      auto c = static_cast<unsigned char>(name[run]);
      if (c < 0x80) {
        if (is_forbidden_ascii(c)) break;
        ++run;
        continue;
      }
      Utf8Step step = decode_utf8(name, run);
      if (!step.valid) break;
      run += step.length;
    }
    target.append(name.data() + i, run - i);
    i = run;
    if (i == name.size()) break;
    // The run stopped either at a forbidden ASCII character or at an ill-formed unit, and the high
    // bit tells which.
    if (static_cast<unsigned char>(name[i]) < 0x80) {
      target.push_back('_');
      ++i;
    } else {
      target.append("\xEF\xBF\xBD");  // U+FFFD
      i += decode_utf8(name, i).length;
    }
  }

  std::string_view added(target.data() + start, target.size() - start);
  // Checked on the result, and only on the part added here. The length also has to be measured
  // now, since one bad byte can grow into the three bytes of U+FFFD.
  if (added.empty() || added == "." || added == "..") {
    target.resize(start);
    target.push_back('_');
  } else if (added.size() > kMaxFileNameBytes) {
    shorten(target, start);
  }
}

std::string to_safe_file_name(std::string_view name) {
  std::string out;
  push_sanitized_file_name(name, out);
  return out;
}

std::string sanitize_file_name_strict(std::string_view name) {
  std::string out;
  // Enough for the whole result: a replacement is one byte and takes the place of at least one.
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Step step = decode_utf8(name, pos);
    const char32_t c = step.code_point;
    // U+0080 to U+009F take two bytes in UTF-8, so "a", U+0085, "b" shrinks from four bytes to
    // three.
    const bool replace = step.valid && ((c < 0x80 && is_forbidden_ascii(static_cast<unsigned char>(c))) ||
                                        (c >= 0x7F && c <= 0x9F));
    if (replace) {
      out.push_back('_');
    } else {
      out.append(name.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

}  // namespace tallow::base
