#include "ai_gateway/delta_scan.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"

namespace tallow::ai_gateway {

namespace {

// A cursor over the chunk; every read answers false on anything outside the plain shape.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  bool take(char c) {
    blanks();
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool peek(char c) {
    blanks();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool at_end() {
    blanks();
    return i_ == s_.size();
  }

  // A string: its text into `out` when given. Simple escapes are decoded; a \u escape is left to
  // the full parser, which owns the surrogate rules.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (i_ < s_.size()) {
      const std::size_t run = i_;
      while (i_ < s_.size() && s_[i_] != '"' && s_[i_] != '\\' &&
             static_cast<unsigned char>(s_[i_]) >= 0x20)
        ++i_;
      if (out) out->append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) return false;
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\' || i_ >= s_.size()) return false;  // a raw control character
      const char e = s_[i_++];
      char decoded;
      switch (e) {
        case '"': decoded = '"'; break;
        case '\\': decoded = '\\'; break;
        case '/': decoded = '/'; break;
        case 'b': decoded = '\b'; break;
        case 'f': decoded = '\f'; break;
        case 'n': decoded = '\n'; break;
        case 'r': decoded = '\r'; break;
        case 't': decoded = '\t'; break;
        default: return false;
      }
      if (out) out->push_back(decoded);
    }
    return false;
  }

  // A key without escapes, as a view of the chunk.
  bool key(std::string_view& out) {
    blanks();
    const std::size_t start = i_ + 1;
    if (!take('"')) return false;
    while (i_ < s_.size() && s_[i_] != '"') {
      if (s_[i_] == '\\' || static_cast<unsigned char>(s_[i_]) < 0x20) return false;
      ++i_;
    }
    if (i_ >= s_.size()) return false;
    out = s_.substr(start, i_ - start);
    ++i_;
    return take(':');
  }

  // A string, number, true, false or null.
  bool scalar(bool* was_null = nullptr) {
    blanks();
    if (i_ >= s_.size()) return false;
    if (s_[i_] == '"') return string(nullptr);
    for (std::string_view word : {"true", "false", "null"}) {
      if (s_.substr(i_).starts_with(word)) {
        i_ += word.size();
        if (was_null) *was_null = word == "null";
        return true;
      }
    }
    return number();
  }

 private:
  bool digits() {
    const std::size_t from = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    return i_ > from;
  }
  bool number() {
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    if (i_ < s_.size() && s_[i_] == '0') {
      ++i_;
    } else if (!digits()) {
      return false;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits()) return false;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits()) return false;
    }
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

// The keys an object has shown so far: a repeated one sends the chunk to the full parser, whose
// rule for it is the one that holds.
class Keys {
 public:
  bool fresh(std::string_view key) {
    if (std::find(seen_.begin(), seen_.end(), key) != seen_.end()) return false;
    seen_.push_back(key);
    return true;
  }

 private:
  std::vector<std::string_view> seen_;
};

// Walks an object's members, calling `member(key)` for each; it reads the value.
template <typename Member>
bool object(Scanner& in, Member&& member) {
  if (!in.take('{')) return false;
  if (in.take('}')) return true;
  Keys keys;
  do {
    std::string_view key;
    if (!in.key(key) || !keys.fresh(key) || !member(key)) return false;
  } while (in.take(','));
  return in.take('}');
}

}  // namespace

std::optional<std::string> scan_content_delta(std::string_view chunk) {
  if (!base::is_valid_utf8(chunk)) return std::nullopt;
  Scanner in(chunk);
  std::string content;
  bool has_delta = false;
  const auto delta = [&](std::string_view key) {
    if (key == "reasoning_content" || key == "reasoning" || key == "tool_calls") return false;
    if (key != "content") return in.scalar();
    bool null = false;
    if (in.peek('"')) return in.string(&content);
    return in.scalar(&null) && null;
  };
  const auto choice = [&](std::string_view key) {
    if (key != "delta") return in.scalar();
    has_delta = true;
    return object(in, delta);
  };
  bool has_choices = false;
  const auto top = [&](std::string_view key) {
    if (key == "error") return false;
    if (key != "choices") return in.scalar();
    has_choices = true;
    return in.take('[') && object(in, choice) && in.take(']');
  };
  if (!object(in, top) || !in.at_end() || !has_choices || !has_delta) return std::nullopt;
  return content;
}

}  // namespace tallow::ai_gateway
