#include "ai_gateway/delta_scan.h"

#include <array>

#include "base/unicode.h"

namespace tallow::ai_gateway {

namespace {

// The bytes a string holds as they are: not a quotation mark, a backslash or a control character.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// A cursor over the chunk; every read answers false on anything outside the plain shape.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void blanks() {
    // Vendors mostly write no blanks at all: one test then settles it.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
      ++p_;
  }
  bool take(char c) {
    blanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool peek(char c) {
    blanks();
    return p_ < end_ && *p_ == c;
  }
  bool at_end() {
    blanks();
    return p_ == end_;
  }

  // A string: its text into `out` when given. Simple escapes are decoded; a \u escape is left to
  // the full parser, which owns the surrogate rules.
  bool string(std::string* out) {
    if (!take('"')) return false;
    while (true) {
      const char* run = p_;
      while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const char c = *p_++;
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;  // a raw control character
      char decoded;
      switch (*p_++) {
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
  }

  // A key without escapes, as a view of the chunk.
  bool key(std::string_view& out) {
    if (!take('"')) return false;
    const char* start = p_;
    while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
    if (p_ == end_ || *p_ != '"') return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return take(':');
  }

  // A string, number, true, false or null.
  bool scalar(bool* was_null = nullptr) {
    blanks();
    if (p_ == end_) return false;
    const auto word = [&](std::string_view w) {
      if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
        return false;
      p_ += w.size();
      return true;
    };
    switch (*p_) {
      case '"': return string(nullptr);
      case 't': return word("true");
      case 'f': return word("false");
      case 'n':
        if (!word("null")) return false;
        if (was_null) *was_null = true;
        return true;
      default: return number();
    }
  }

 private:
  bool digits() {
    const char* from = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ > from;
  }
  bool number() {
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

// The keys an object has shown so far: a repeated one sends the chunk to the full parser, whose
// rule for it is the one that holds.
// A chunk's objects hold a handful of keys; one with more is left to the parser too.
class Keys {
 public:
  bool fresh(std::string_view key) {
    if (count_ == kMost) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (std::string_view(seen_[i].data, seen_[i].size) == key) return false;
    }
    seen_[count_++] = {key.data(), key.size()};
    return true;
  }

 private:
  static constexpr std::size_t kMost = 16;
  // Left unset until used: every chunk builds three of these.
  struct Seen {
    const char* data;
    std::size_t size;
  };
  Seen seen_[kMost];
  std::size_t count_ = 0;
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
