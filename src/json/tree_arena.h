#pragma once
// The arena that holds a tree the reader builds (this folder only).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "json/text_decoder.h"

#include "json/internal.h"

namespace tallow::json::detail {

// After freeing a tree of at least this size, free memory is handed back to the system.
inline constexpr std::size_t kTrimAfterBytes = std::size_t{64} << 20;

class Arena {
 public:
  // FromHint: `hint` is about how large the text behind the tree is (0: small); Exact: the first
  // block holds `hint` bytes.
  enum class FirstBlock { FromHint, Exact };
  explicit Arena(std::size_t hint, FirstBlock first = FirstBlock::FromHint) noexcept;
  ~Arena();  // frees the tree unless finish() handed it over
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // n bytes aligned to `align` (1 or 16), with at least 16 readable bytes after them (for
  // word-wide scans). Throws std::bad_alloc.
  void* alloc(std::size_t n, std::size_t align);
  // Shortens the last allocation, which started at p, to its first n bytes.
  void shorten_last(void* p, std::size_t n) noexcept;
  // Makes a block from malloc, its header filled in, part of the tree.
  void adopt(Block* block) noexcept;

  // The Value for a finished tree whose root node is `root`: one holding the arena, or, when the
  // root needs none (a scalar, a short string, an empty container), the root itself.
  Value finish(const Value& root);

 private:
  void* grow(std::size_t n, std::size_t align);
  void link(Block* block, std::size_t bytes) noexcept;

  Doc* doc_ = nullptr;
  char* cur_ = nullptr;
  char* end_ = nullptr;  // 16 bytes short of the current block's end
  char* last_ = nullptr;
  std::size_t first_ = 0;
  std::size_t next_ = 0;
};

// Reads one value at d's position into `arena`; returns its node (whose contents, if any, are in
// the arena). Malformed text fails with the reader's messages.
Value read_node(TextDecoder& d, Arena& arena);

// A tree of values read one at a time: an object whose members stay in the order they were
// added, repeated keys included, or an array.
class BufferedTree {
 public:
  BufferedTree();
  // The member `key` whose value stands at d's position.
  void add_member(const std::string& key, TextDecoder& d);
  // An element that stands at d's position.
  void add_element(TextDecoder& d);
  // The object (Kind::Object) or array (Kind::Array) of what was added.
  Value finish(Kind kind);

 private:
  Arena arena_;
  std::vector<std::uint64_t> words_;  // the nodes' bits, in order
};

// A copy of a reader-built array or object and everything under it, in an arena of its own.
Value copy_tree(const Value& node);
void free_doc(Doc* doc) noexcept;
// Waits for, or does, the in-place sort of a large reader-built object; returns its flags.
std::uint8_t ensure_sorted(const Value& node) noexcept;

}  // namespace tallow::json::detail
