// The reader of whole values: json::parse and the text path's TextDecoder::read_value build a
// tree in an arena, in one pass over the text, without a recursion per level. Each step checks
// what TextDecoder's grammar steps check, in the same order, so the messages and positions are
// the same whichever path reads the text.
#include "json/reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "json/internal.h"
#include "json/number_parser.h"
#include "json/string_scan.h"
#include "json/text_decoder.h"
#include "json/tree_arena.h"

namespace tallow::json {
namespace detail {
namespace {

using namespace internal;

// A node's bits while it waits on the scratch stack for its container to close. Nodes are
// plain bit patterns (a scalar, or a pointer into the arena), so they move by copying bytes.
struct Node {
  std::uint64_t tag;
  std::uint64_t word;
};
static_assert(sizeof(Node) == sizeof(Value));

constexpr std::uint64_t kUIntTag = make_tag(Kind::UInt, kPlain);
// A finished container this large is handed over or copied away with care for memory.
constexpr std::size_t kLargeBytes = std::size_t{1} << 20;
// A scratch buffer that grew past this is freed when the parse ends.
constexpr std::size_t kKeepBytes = std::size_t{1} << 20;

// A growable buffer from malloc with room for a Block header in front, so that a large one can
// become a block of the tree's arena instead of being copied into it.
template <class T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() { std::free(mem_); }

  T* data() noexcept { return reinterpret_cast<T*>(mem_ + sizeof(Block)); }
  std::size_t size() const noexcept { return size_; }
  void push(T v) {
    if (size_ == cap_) grow();
    data()[size_++] = v;
  }
  void cut(std::size_t n) noexcept { size_ = n; }

  // The first n elements, handed to the arena as a block of its own; the scratch is empty after.
  const T* give(Arena& arena, std::size_t n) noexcept {
    const std::size_t bytes = sizeof(Block) + n * sizeof(T) + 16;
    auto* mem = static_cast<unsigned char*>(std::realloc(mem_, bytes));
    if (mem == nullptr) mem = mem_;  // keeps the larger buffer when it cannot shrink
    reinterpret_cast<Block*>(mem)->bytes = bytes;
    arena.adopt(reinterpret_cast<Block*>(mem));
    mem_ = nullptr;
    size_ = cap_ = 0;
    return reinterpret_cast<const T*>(mem + sizeof(Block));
  }

  // Returns the pages wholly inside [from, from + n) to the system; their contents are lost.
  void discard(std::size_t from, std::size_t n) noexcept {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    auto lo = reinterpret_cast<std::uintptr_t>(data() + from);
    auto hi = reinterpret_cast<std::uintptr_t>(data() + from + n);
    lo = (lo + page - 1) & ~(page - 1);
    hi &= ~(page - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
  }

  // Ends a parse: a buffer that grew large is freed, so a big body leaves no big scratch behind.
  void reset() noexcept {
    size_ = 0;
    if (cap_ * sizeof(T) > kKeepBytes) {
      std::free(mem_);
      mem_ = nullptr;
      cap_ = 0;
    }
  }

 private:
  void grow() {
    const std::size_t cap = std::max<std::size_t>(cap_ * 2, 64);
    void* mem = std::realloc(mem_, sizeof(Block) + cap * sizeof(T) + 16);
    if (mem == nullptr) throw std::bad_alloc();
    mem_ = static_cast<unsigned char*>(mem);
    cap_ = cap;
  }

  unsigned char* mem_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

// The scratch of a thread's parses, reused from one parse to the next. A parse that starts while
// another runs on the same thread (none does today) gets scratch of its own.
struct Scratches {
  Scratch<Node> nodes;          // elements and members of the open containers
  Scratch<std::uint8_t> bytes;  // the elements of an open array kept as bytes
  bool busy = false;
};
thread_local Scratches t_scratches;

struct Frame {
  std::size_t start;  // the container's first node on the scratch stack
  bool object;
  bool bytes;  // an array whose elements so far are all integers 0..255
};

constexpr bool is_ws(unsigned c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

inline const unsigned char* skip_ws(const unsigned char* p, const unsigned char* end) {
  while (p < end && is_ws(*p)) ++p;
  return p;
}

class TreeBuilder {
 public:
  TreeBuilder(TextDecoder& d, Arena& arena) : d_(d), arena_(arena) {
    if (t_scratches.busy) {
      own_ = std::make_unique<Scratches>();
      s_ = own_.get();
    } else {
      s_ = &t_scratches;
      s_->busy = true;
    }
  }
  ~TreeBuilder() {
    s_->nodes.reset();
    s_->bytes.reset();
    s_->busy = false;
  }
  TreeBuilder(const TreeBuilder&) = delete;
  TreeBuilder& operator=(const TreeBuilder&) = delete;

  // Reads one value at d's position; returns its node, whose contents are in the arena.
  Value build();

 private:
  [[noreturn]] void fail_peek(const unsigned char* at, const char* message) {
    d_.p_ = at;
    d_.fail_peek(message);
  }
  [[noreturn]] void fail_here(const unsigned char* at, const char* message) {
    d_.p_ = at;
    d_.fail_here(message);
  }

  void enter(const unsigned char* at) {
    if (--d_.remaining_depth_ == 0) fail_peek(at, kRecursionLimit);
  }
  void literal(const unsigned char*& p, const char* word, std::size_t n);
  Node read_string(const unsigned char*& p);
  Node read_number(const unsigned char*& p);
  void read_key(const unsigned char*& p);
  void append(Frame& f, Node n);
  void unpack(Frame& f);
  Node close_array(Frame& f);
  Node close_object(Frame& f);
  // Moves n nodes into the arena, with `reserve` bytes of room after them.
  const void* place(std::size_t start, std::size_t n, std::size_t reserve = 0);

  TextDecoder& d_;
  Arena& arena_;
  Scratches* s_ = nullptr;
  std::unique_ptr<Scratches> own_;
  Frame frames_[128];
};

void TreeBuilder::literal(const unsigned char*& p, const char* word, std::size_t n) {
  const unsigned char* const end = d_.end_;
  if (static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0) {
    p += n;
    return;
  }
  // The first byte matched already; the rest is checked a byte at a time for the position.
  const unsigned char* q = p + 1;
  for (const char* r = word + 1; *r; ++r) {
    if (q == end) fail_here(q, kEofValue);
    if (*q++ != static_cast<unsigned char>(*r)) fail_here(q, kExpectedIdent);
  }
  p = q;
}

Node TreeBuilder::read_string(const unsigned char*& p) {
  const unsigned char* const s = p + 1;
  const ScannedString r = scan_string(d_, s, ControlAt::After);
  const auto raw = static_cast<std::size_t>(r.close - s);
  p = r.close + 1;
  Node n;
  if (!r.escaped) {
    if (raw <= kInlineMax) {
      const Value v = inline_string(reinterpret_cast<const char*>(s), raw);
      return {ValueAccess::tag(v), ValueAccess::word(v)};
    }
    void* dst = arena_.alloc(raw, 1);
    std::memcpy(dst, s, raw);
    return {make_tag(Kind::String, kBorrowed, 0, raw), reinterpret_cast<std::uint64_t>(dst)};
  }
  char* dst = static_cast<char*>(arena_.alloc(raw, 1));
  const auto len = static_cast<std::size_t>(unescape(s, r.close, dst) - dst);
  if (len <= kInlineMax) {
    const Value v = inline_string(dst, len);
    arena_.shorten_last(dst, 0);
    return {ValueAccess::tag(v), ValueAccess::word(v)};
  }
  arena_.shorten_last(dst, len);
  n = {make_tag(Kind::String, kBorrowed, 0, len), reinterpret_cast<std::uint64_t>(dst)};
  return n;
}

Node TreeBuilder::read_number(const unsigned char*& p) {
  const unsigned char* const end = d_.end_;
  const bool negative = *p == '-';
  const unsigned char* q = p + (negative ? 1 : 0);
  // Integers of up to 18 digits are read here; anything else by the full number grammar.
  if (q < end && *q >= '1' && *q <= '9') {
    const unsigned char* const first = q;
    std::uint64_t v = static_cast<std::uint64_t>(*q++ - '0');
    while (q < end && is_digit(*q) && q - first < 18)
      v = v * 10 + static_cast<unsigned>(*q++ - '0');
    const int next = q < end ? *q : 0;
    if (!is_digit(next) && next != '.' && next != 'e' && next != 'E') {
      p = q;
      if (!negative) return {kUIntTag, v};
      return {make_tag(Kind::Int, kPlain),
              static_cast<std::uint64_t>(-static_cast<std::int64_t>(v))};
    }
  } else if (q < end && *q == '0' && !negative) {
    const int next = q + 1 < end ? q[1] : 0;
    if (!is_digit(next) && next != '.' && next != 'e' && next != 'E') {
      p = q + 1;
      return {kUIntTag, 0};
    }
  }
  d_.p_ = negative ? p + 1 : p;
  const Number number = NumberParser(d_).integer(!negative);
  p = d_.p_;
  const Value v = number_value(number);
  return {ValueAccess::tag(v), ValueAccess::word(v)};
}

// At a key's opening quote: the key goes on the stack, and the colon after it is read.
void TreeBuilder::read_key(const unsigned char*& p) {
  s_->nodes.push(read_string(p));
  p = skip_ws(p, d_.end_);
  if (p < d_.end_ && *p == ':') {
    ++p;
    return;
  }
  fail_peek(p, p == d_.end_ ? kEofObject : kExpectedColon);
}

void TreeBuilder::unpack(Frame& f) {
  const std::size_t n = s_->bytes.size();
  for (std::size_t i = 0; i < n; ++i) s_->nodes.push({kUIntTag, s_->bytes.data()[i]});
  s_->bytes.cut(0);
  f.bytes = false;
}

void TreeBuilder::append(Frame& f, Node n) {
  if (f.bytes) {
    if (n.tag == kUIntTag && n.word <= 0xFF) {
      s_->bytes.push(static_cast<std::uint8_t>(n.word));
      return;
    }
    unpack(f);
  }
  s_->nodes.push(n);
}

// Moves n nodes from `start` on the scratch stack into the arena.
const void* TreeBuilder::place(std::size_t start, std::size_t n, std::size_t reserve) {
  Scratch<Node>& nodes = s_->nodes;
  const std::size_t bytes = n * sizeof(Node);
  if (start == 0 && bytes >= kLargeBytes) return nodes.give(arena_, n);
  auto* dst = static_cast<unsigned char*>(arena_.alloc(bytes + reserve, 16));
  const auto* src = reinterpret_cast<const unsigned char*>(nodes.data() + start);
  if (bytes < kLargeBytes) {
    std::memcpy(dst, src, bytes);
  } else {
    // From the top down, handing the copied pages of the stack back as it goes, so the stack
    // and the copy are never both resident whole.
    std::size_t left = n;
    constexpr std::size_t kChunk = kLargeBytes / sizeof(Node);
    while (left > 0) {
      const std::size_t take = std::min(left, kChunk);
      left -= take;
      std::memcpy(dst + left * sizeof(Node), src + left * sizeof(Node), take * sizeof(Node));
      nodes.discard(start + left, take);
    }
  }
  nodes.cut(start);
  return dst;
}

Node TreeBuilder::close_array(Frame& f) {
  if (f.bytes) {
    Scratch<std::uint8_t>& bytes = s_->bytes;
    const std::size_t n = bytes.size();
    const void* data;
    if (n >= kLargeBytes) {
      data = bytes.give(arena_, n);
    } else {
      void* dst = arena_.alloc(n, 1);
      std::memcpy(dst, bytes.data(), n);
      bytes.cut(0);
      data = dst;
    }
    return {make_tag(Kind::Array, kBorrowed, kFlagBytes, n), reinterpret_cast<std::uint64_t>(data)};
  }
  const std::size_t n = s_->nodes.size() - f.start;
  const void* data = place(f.start, n);
  return {make_tag(Kind::Array, kBorrowed, 0, n), reinterpret_cast<std::uint64_t>(data)};
}

Node TreeBuilder::close_object(Frame& f) {
  const std::size_t n = (s_->nodes.size() - f.start) / 2;
  const void* data = place(f.start, n * 2, order_cache_bytes(n));
  return {make_tag(Kind::Object, kBorrowed, 0, n), reinterpret_cast<std::uint64_t>(data)};
}

Value TreeBuilder::build() {
  const unsigned char* p = d_.p_;
  const unsigned char* const end = d_.end_;
  int depth = 0;
  Frame* top = nullptr;
  Node cur;

value:
  p = skip_ws(p, end);
  if (p == end) fail_peek(p, kEofValue);
  switch (*p) {
    case '"':
      cur = read_string(p);
      break;
    case '[':
      if (top != nullptr && top->bytes) unpack(*top);  // an array is no byte
      enter(p);
      ++p;
      top = &frames_[depth++];
      *top = {s_->nodes.size(), false, true};
      p = skip_ws(p, end);
      if (p == end) fail_peek(p, kEofList);
      if (*p != ']') goto value;
      ++p;
      cur = {make_tag(Kind::Array, kPlain), 0};
      ++d_.remaining_depth_;
      top = --depth > 0 ? &frames_[depth - 1] : nullptr;
      break;
    case '{':
      if (top != nullptr && top->bytes) unpack(*top);
      enter(p);
      ++p;
      top = &frames_[depth++];
      *top = {s_->nodes.size(), true, false};
      p = skip_ws(p, end);
      if (p == end) fail_peek(p, kEofObject);
      if (*p == '"') {
        read_key(p);
        goto value;
      }
      if (*p != '}') fail_peek(p, kKeyMustBeString);
      ++p;
      cur = {make_tag(Kind::Object, kPlain), 0};
      ++d_.remaining_depth_;
      top = --depth > 0 ? &frames_[depth - 1] : nullptr;
      break;
    case 'n':
      literal(p, "null", 4);
      cur = {make_tag(Kind::Null, kPlain), 0};
      break;
    case 't':
      literal(p, "true", 4);
      cur = {make_tag(Kind::Bool, kPlain), 1};
      break;
    case 'f':
      literal(p, "false", 5);
      cur = {make_tag(Kind::Bool, kPlain), 0};
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      cur = read_number(p);
      break;
    default:
      fail_peek(p, kExpectedValue);
  }

  // A value is complete: it goes into its container, and containers it completes close.
  for (;;) {
    if (top == nullptr) {
      d_.p_ = p;
      return ValueAccess::make(cur.tag, cur.word);
    }
    if (!top->object) {
      append(*top, cur);
      p = skip_ws(p, end);
      if (p == end) fail_peek(p, kEofList);
      if (*p == ',') {
        p = skip_ws(p + 1, end);
        if (p == end) fail_peek(p, kEofValue);
        if (*p == ']') fail_peek(p, kTrailingComma);
        goto value;
      }
      if (*p != ']') fail_peek(p, kExpectedListCommaOrEnd);
      ++p;
      cur = close_array(*top);
    } else {
      s_->nodes.push(cur);
      p = skip_ws(p, end);
      if (p == end) fail_peek(p, kEofObject);
      if (*p == ',') {
        p = skip_ws(p + 1, end);
        if (p == end) fail_peek(p, kEofValue);
        if (*p == '"') {
          read_key(p);
          goto value;
        }
        if (*p == '}') fail_peek(p, kTrailingComma);
        fail_peek(p, kKeyMustBeString);
      }
      if (*p != '}') fail_peek(p, kExpectedObjectCommaOrEnd);
      ++p;
      cur = close_object(*top);
    }
    ++d_.remaining_depth_;
    top = --depth > 0 ? &frames_[depth - 1] : nullptr;
  }
}

}  // namespace

Value read_node(TextDecoder& d, Arena& arena) { return TreeBuilder(d, arena).build(); }

BufferedTree::BufferedTree() : arena_(0) {}

void BufferedTree::add_member(const std::string& key, TextDecoder& d) {
  if (key.size() <= kInlineMax) {
    const Value k = inline_string(key.data(), key.size());
    words_.push_back(ValueAccess::tag(k));
    words_.push_back(ValueAccess::word(k));
  } else {
    void* dst = arena_.alloc(key.size(), 1);
    std::memcpy(dst, key.data(), key.size());
    words_.push_back(make_tag(Kind::String, kBorrowed, 0, key.size()));
    words_.push_back(reinterpret_cast<std::uint64_t>(dst));
  }
  add_element(d);
}

void BufferedTree::add_element(TextDecoder& d) {
  const Value v = read_node(d, arena_);
  words_.push_back(ValueAccess::tag(v));
  words_.push_back(ValueAccess::word(v));
}

Value BufferedTree::finish(Kind kind) {
  const std::size_t nodes = words_.size() / 2;
  if (nodes == 0) return ValueAccess::make(make_tag(kind, kPlain), 0);
  const std::size_t size = kind == Kind::Object ? nodes / 2 : nodes;
  const std::size_t reserve = kind == Kind::Object ? order_cache_bytes(size) : 0;
  void* dst = arena_.alloc(nodes * sizeof(Value) + reserve, 16);
  std::memcpy(dst, words_.data(), nodes * sizeof(Value));
  return arena_.finish(
      ValueAccess::make(make_tag(kind, kBorrowed, 0, size), reinterpret_cast<std::uint64_t>(dst)));
}

}  // namespace detail

Value TextDecoder::read_value() {
  detail::Arena arena(0);
  return arena.finish(detail::read_node(*this, arena));
}

Value parse(std::string_view text) {
  TextDecoder d(text);
  detail::Arena arena(text.size());
  Value v = arena.finish(detail::read_node(d, arena));
  d.finish();
  return v;
}

}  // namespace tallow::json
