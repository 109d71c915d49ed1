/*
 * Hands out memory for a tree from a chain of malloc blocks and deep-copies nodes into such
 * memory. The first malloc holds the Doc and the first data area together; later blocks are linked
 * to that Doc, so freeing the Doc's list and then the Doc releases the tree. Requests bump a
 * pointer through the current block and fall through to grow() when it is absent or too full.
 * finish() then passes the Doc to a Value, after which the destructor has nothing left to free.
 */
#include "json/tree_arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tallow::json::detail {

namespace {

// Rounded up to a multiple of 16 so that the data after the Doc starts aligned: 40 bytes would
// become 48.
constexpr std::size_t kDocHeader = (sizeof(Doc) + 15) & ~std::size_t{15};
constexpr std::size_t kSlack = 16;
constexpr std::size_t kSmallFirst = 256;
constexpr std::size_t kLargestFirst = std::size_t{1} << 20;
constexpr std::size_t kLargestBlock = std::size_t{64} << 20;

char* align_up(char* p, std::size_t align) {
  const auto u = reinterpret_cast<std::uintptr_t>(p);
  return reinterpret_cast<char*>((u + align - 1) & ~(std::uintptr_t{align} - 1));
}

void* checked_malloc(std::size_t n) {
  void* p = std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

// With FromHint, a hint of 1000 gives 2000 bytes, 0 gives 256, and large hints stop at 1 MiB.
// Exact has the same floor but no ceiling.
Arena::Arena(std::size_t hint, FirstBlock first) noexcept
    : first_(first == FirstBlock::Exact ? std::max(hint, kSmallFirst)
                                        : std::clamp(hint * 2, kSmallFirst, kLargestFirst)) {}

Arena::~Arena() {
  if (doc_ != nullptr) free_doc(doc_);
}

void* Arena::alloc(std::size_t n, std::size_t align) {
  if (doc_ != nullptr) {
    // Aligning can step past the block's end when less than `align` bytes are left.
    char* p = align_up(cur_, align);
    // The pointer test must come first: with p past end_ the difference is negative and would turn
    // into a huge unsigned size.
    if (p <= end_ && n <= static_cast<std::size_t>(end_ - p)) {
      cur_ = p + n;
      last_ = p;
      return p;
    }
  }
  return grow(n, align);
}

void Arena::shorten_last(void* p, std::size_t n) noexcept {
  // A block made for one large request never becomes last_, so shortening such an allocation
  // changes nothing.
  if (p == last_) cur_ = last_ + n;
}

// Needs an existing Doc. The running byte total is what free_doc() later compares with
// kTrimAfterBytes.
void Arena::link(Block* block, std::size_t bytes) noexcept {
  block->next = doc_->blocks;
  block->bytes = bytes;
  doc_->blocks = block;
  doc_->bytes += bytes;
}

void Arena::adopt(Block* block) noexcept {
  if (doc_ == nullptr) {
    // A tree whose first allocation is a whole adopted block still needs its Doc.
    grow(0, 1);
  }
  link(block, block->bytes);
}

void* Arena::grow(std::size_t n, std::size_t align) {
  if (doc_ == nullptr) {
    // The first area is at least n + align bytes, so the alloc() call below succeeds without
    // coming back here.
    const std::size_t data = std::max(first_, n + align);
    void* mem = checked_malloc(kDocHeader + data + kSlack);
    doc_ = new (mem) Doc;
    doc_->bytes = kDocHeader + data + kSlack;
    cur_ = static_cast<char*>(mem) + kDocHeader;
    end_ = cur_ + data;
    next_ = std::max(data * 2, std::size_t{4096});
    return alloc(n, align);
  }
  // With next_ at 4096, a request whose size plus alignment exceeds 1024 bytes goes here; cur_ and
  // end_ stay as they are.
  if (n + align > next_ / 4) {
    // Large: a block of its own, so the current one keeps serving small allocations.
    const std::size_t bytes = sizeof(Block) + n + align + kSlack;
    auto* block = static_cast<Block*>(checked_malloc(bytes));
    link(block, bytes);
    return align_up(reinterpret_cast<char*>(block + 1), align);
  }
  // What remains of the old block is given up. The request is at most a quarter of next_, so the
  // retry fits.
  const std::size_t bytes = sizeof(Block) + next_ + kSlack;
  auto* block = static_cast<Block*>(checked_malloc(bytes));
  link(block, bytes);
  cur_ = reinterpret_cast<char*>(block + 1);
  end_ = cur_ + next_;
  next_ = std::min(next_ * 2, kLargestBlock);
  return alloc(n, align);
}

// Ownership moves to the returned Value, which repeats the root's kind in its own tag so that
// kind() needs no look into the Doc. A plain or inline root leaves doc_ in place for the
// destructor.
Value Arena::finish(const Value& root) {
  const std::uint8_t storage = ValueAccess::storage(root);
  if (storage == kPlain || storage == kInline) return root;
  // Built from the raw bits, because copying a borrowed node as a Value would duplicate its whole
  // tree.
  doc_->root = ValueAccess::make(ValueAccess::tag(root), ValueAccess::word(root));
  Value out = ValueAccess::make(make_tag(root.kind(), kDoc), reinterpret_cast<std::uint64_t>(doc_));
  doc_ = nullptr;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Copies.

namespace {

// Estimates the arena space a copy needs; plain and inline nodes add nothing to their parent's
// slots. The extra 16 bytes cover alignment loss: an array of three small integers counts 3 * 16 +
// 16 = 64.
std::size_t bytes_under(const Value& n) {
  if (ValueAccess::storage(n) != kBorrowed) return 0;
  const std::size_t size = ValueAccess::size(n);
  switch (n.kind()) {
    case Kind::String:
      return size;
    case Kind::Array: {
      if (ValueAccess::flags(n) & kFlagBytes) return size;
      std::size_t total = size * sizeof(Value) + 16;
      for (const Value& e : n.as_array()) total += bytes_under(e);
      return total;
    }
    case Kind::Object: {
      if (size > ObjectRef::kOrderTable) ensure_sorted(n);  // not copied halfway through a sort
      std::size_t total = size * sizeof(Member) + order_cache_bytes(size) + 16;
      for (const Member& m : members_as_held(n)) total += bytes_under(m.key) + bytes_under(m.value);
      return total;
    }
    default:
      return 0;
  }
}

// Recurses once per nesting level. Plain and inline nodes are copied as bits, without touching a
// reference count, so a node with heap storage must not be passed in.
Value copy_node(const Value& n, Arena& arena) {
  if (ValueAccess::storage(n) != kBorrowed)
    return ValueAccess::make(ValueAccess::tag(n), ValueAccess::word(n));
  const std::size_t size = ValueAccess::size(n);
  // Read as the key-order readers write it (they may keep an order in a tree read elsewhere).
  const std::uint64_t tag =
      __atomic_load_n(reinterpret_cast<const std::uint64_t*>(&n), __ATOMIC_ACQUIRE);
  const auto* src = reinterpret_cast<const char*>(ValueAccess::word(n));
  if (n.kind() == Kind::String ||
      (n.kind() == Kind::Array && (ValueAccess::flags(n) & kFlagBytes))) {
    void* dst = arena.alloc(size, 1);
    std::memcpy(dst, src, size);
    return ValueAccess::make(tag, reinterpret_cast<std::uint64_t>(dst));
  }
  if (n.kind() == Kind::Array) {
    auto* dst = static_cast<Value*>(arena.alloc(size * sizeof(Value), 16));
    const auto* from = reinterpret_cast<const Value*>(src);
    for (std::size_t i = 0; i < size; ++i) new (dst + i) Value(copy_node(from[i], arena));
    return ValueAccess::make(tag, reinterpret_cast<std::uint64_t>(dst));
  }
  // The bytes reserved after the members are where small_order() keeps its result.
  auto* dst = static_cast<Member*>(arena.alloc(size * sizeof(Member) + order_cache_bytes(size), 16));
  const auto* from = reinterpret_cast<const Member*>(src);
  for (std::size_t i = 0; i < size; ++i) {
    new (&dst[i].key) Value(copy_node(from[i].key, arena));
    new (&dst[i].value) Value(copy_node(from[i].value, arena));
  }
  // The copy works out its own key order when it is first read in key order.
  constexpr std::uint64_t kept = std::uint64_t{kFlagOrderKept | kFlagOrderKeeping} << 8;
  // A kept bit carried over would make readers trust cache bytes never written here, and a keeping
  // bit would stop the copy from caching at all. The sorted flag may stay, since members are
  // copied in their sorted order.
  return ValueAccess::make(tag & ~kept, reinterpret_cast<std::uint64_t>(dst));
}

}  // namespace

// bytes_under() has to run before copy_node(): besides sizing the block, it completes the in-place
// sort of large objects below, so their members no longer move while being copied.
Value copy_tree(const Value& node) {
  Arena arena(bytes_under(node), Arena::FirstBlock::Exact);
  const Value root = copy_node(node, arena);
  return arena.finish(root);
}

}  // namespace tallow::json::detail
