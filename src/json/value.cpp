/*
 * Implements the tagged 16-byte value: building, sharing, copying, releasing, reading and editing
 * it, plus the array and object views. Values built in code point at reference-counted blocks,
 * while a reader-built root holds a counted Doc whose nodes merely borrow from its arena;
 * accessors go through node() to reach the real root. Key order in reader-built objects is worked
 * out lazily, by small_order() up to kOrderTable members and by ensure_sorted() above that. Both
 * write through const nodes, so they coordinate threads with atomic operations on the node's tag
 * word. Editing first turns the value into a container with a single holder.
 */
#include "json/value.h"

#include <malloc.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "json/internal.h"
#include "json/tree_arena.h"

namespace tallow::json {

static_assert(sizeof(Value) == 16);
static_assert(sizeof(Member) == 32);
// On a little-endian machine byte 0 in memory is the tag's low byte, which kind() and storage()
// read, and byte 1 is the inline length.
static_assert(std::endian::native == std::endian::little, "the inline string layout");

namespace detail {

// Reference-counted blocks of trees built in code.
struct HeapString {
  std::atomic<std::uint32_t> refs{1};
  // The characters follow the header in the same malloc, so the block is released with std::free
  // after an explicit destructor call, not with delete.
  char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
};
struct HeapArray {
  std::atomic<std::uint32_t> refs{1};
  Array items;
};
struct HeapObject {
  std::atomic<std::uint32_t> refs{1};
  Object object;
};

// n must not exceed 14, since two bytes of the 16 go to the tag byte and the length. For "ab" the
// bytes are tag, 2, 'a', 'b' and twelve zeros.
Value inline_string(const char* s, std::size_t n) noexcept {
  unsigned char bytes[16] = {};
  bytes[0] = static_cast<unsigned char>(make_tag(Kind::String, kInline));
  bytes[1] = static_cast<unsigned char>(n);
  std::memcpy(bytes + 2, s, n);
  std::uint64_t tag, word;
  std::memcpy(&tag, bytes, 8);
  std::memcpy(&word, bytes + 8, 8);
  return ValueAccess::make(tag, word);
}

namespace {

// Only meaningful when v has kDoc storage; otherwise the word is not a Doc pointer.
const Doc* doc_of(const Value& v) noexcept {
  return reinterpret_cast<const Doc*>(ValueAccess::word(v));
}

std::string_view key_of(const Member& m) noexcept { return m.key.as_string(); }

// A key's first eight bytes as a big-endian number (zero-filled past a shorter key): comparing two
// of them orders the keys as their bytes do, up to a tie that only the whole keys settle.
inline std::uint64_t key_prefix(std::string_view k) noexcept {
  std::uint64_t w = 0;
  std::memcpy(&w, k.data(), std::min<std::size_t>(k.size(), 8));
  // "ab" gives 0x6162000000000000. A key "a" and a key of 'a' followed by a zero byte give the
  // same number, which is why key_less() falls back to the full keys.
  return __builtin_bswap64(w);
}

struct SortKey {
  std::uint64_t prefix;
  std::string_view key;
};

inline bool key_less(const SortKey& a, const SortKey& b) noexcept {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return a.key < b.key;
}

// Orders up to kOrderTable members by key into `order` (a stable insertion sort of positions).
// Returns false when they are in strictly ascending order already (order is then untouched).
bool order_small(const Member* m, std::size_t n, std::uint8_t* order) noexcept {
  if (n < 2) return false;
  if (n == 2) {
    if (key_of(m[0]) < key_of(m[1])) return false;
    // Equal keys reach this point too and yield the order 0, 1, so the caller still gets to see
    // the repeat.
    const bool swap = key_of(m[1]) < key_of(m[0]);
    order[0] = swap ? 1 : 0;
    order[1] = swap ? 0 : 1;
    return true;
  }
  SortKey keys[ObjectRef::kOrderTable];
  bool ascending = true;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view k = key_of(m[i]);
    keys[i] = {key_prefix(k), k};
    // Equal neighbours count as not ascending, so an object with a repeated key always receives an
    // order table.
    if (i && !key_less(keys[i - 1], keys[i])) ascending = false;
  }
  if (ascending) return false;
  // For keys c, a, b the table grows as [0], [1, 0], [1, 2, 0]. Only a strictly smaller key moves
  // ahead, so equal keys keep their text order.
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t j = i;
    while (j > 0 && key_less(keys[i], keys[order[j - 1]])) {
      order[j] = order[j - 1];
      --j;
    }
    order[j] = static_cast<std::uint8_t>(i);
  }
  return true;
}

// The last member under `key` among n members in key order (nullptr when none).
const Value* find_sorted(const Member* m, std::size_t n, std::string_view key) noexcept {
  // upper_bound stops just past a run of equal keys, so the member before it is the run's last:
  // for a, b, b, c and key b it stops at 3 and position 2 is returned.
  const Member* it = std::upper_bound(
      m, m + n, key, [](std::string_view k, const Member& x) { return k < key_of(x); });
  if (it == m || key_of(it[-1]) != key) return nullptr;
  return &it[-1].value;
}

// Searches backwards so that the first hit is the last member written under the key. It needs no
// order and leaves the node's tag alone.
const Value* find_as_written(const Member* m, std::size_t n, std::string_view key) noexcept {
  for (std::size_t i = n; i-- > 0;) {
    const std::string_view k = key_of(m[i]);
    if (k.size() == key.size() && std::memcmp(k.data(), key.data(), k.size()) == 0)
      return &m[i].value;
  }
  return nullptr;
}

}  // namespace

// The key order of a small reader-built object: its members' positions in stable key order, or
// none when they are in strictly ascending order as held (`identity`). Worked out on the first
// read in key order and kept in the bytes reserved after the members: a state byte (identity,
// repeats), then the positions. A reader that finds another thread keeping it works it out for
// itself rather than wait.
struct SmallOrder {
  bool identity = true;
  // Set only when identity is false, as strictly ascending keys cannot repeat.
  bool repeats = false;
};

constexpr std::uint8_t kStateIdentity = 1, kStateRepeats = 2;

// Fills `order` only when the result is not identity; it must have room for n positions, and n may
// not exceed kOrderTable.
SmallOrder small_order(const Value& node, const Member* m, std::size_t n,
                       std::uint8_t* order) noexcept {
  auto* tag = const_cast<std::uint64_t*>(reinterpret_cast<const std::uint64_t*>(&node));
  constexpr std::uint64_t kept = std::uint64_t{kFlagOrderKept} << 8;
  constexpr std::uint64_t keeping = std::uint64_t{kFlagOrderKeeping} << 8;
  auto* cache = reinterpret_cast<std::uint8_t*>(const_cast<Member*>(m) + n);
  // Without reserved bytes there is nowhere to keep the result, so the tag is neither read nor
  // changed and the order is computed on each call.
  const bool cacheable = order_cache_bytes(n) != 0;
  std::uint64_t t = cacheable ? __atomic_load_n(tag, __ATOMIC_ACQUIRE) : 0;
  // The acquire load pairs with the release store below: once the kept bit is seen, the cache
  // bytes are complete.
  if (t & kept) {
    const SmallOrder o{(cache[0] & kStateIdentity) != 0, (cache[0] & kStateRepeats) != 0};
    if (!o.identity) std::memcpy(order, cache + 1, n);
    return o;
  }
  SmallOrder o;
  o.identity = !order_small(m, n, order);
  if (!o.identity) {
    for (std::size_t i = 1; i < n && !o.repeats; ++i)
      o.repeats = key_of(m[order[i - 1]]) == key_of(m[order[i]]);
  }
  // Only the thread that sets the keeping bit may write the cache. Losing the exchange, or finding
  // the bit set, costs nothing but the caching, since this thread already has its own result.
  if (cacheable && !(t & keeping) &&
      __atomic_compare_exchange_n(tag, &t, t | keeping, false, __ATOMIC_ACQ_REL,
                                  __ATOMIC_ACQUIRE)) {
    // For the order [1, 2, 0] without repeats the bytes are 0, 1, 2, 0; for identity only the
    // state byte is written.
    cache[0] = static_cast<std::uint8_t>((o.identity ? kStateIdentity : 0) |
                                         (o.repeats ? kStateRepeats : 0));
    if (!o.identity) std::memcpy(cache + 1, order, n);
    // A successful exchange leaves t at the value before the claim, so this drops the keeping bit
    // and publishes the kept bit in one store.
    __atomic_store_n(tag, (t & ~keeping) | kept, __ATOMIC_RELEASE);
  }
  return o;
}

// Large reader-built objects are sorted in place the first time they are read in key order.
// Another thread reading the same tree waits for the sort instead of racing it.
std::uint8_t ensure_sorted(const Value& node) noexcept {
  auto* tag = const_cast<std::uint64_t*>(reinterpret_cast<const std::uint64_t*>(&node));
  constexpr std::uint64_t sorted = std::uint64_t{kFlagSorted} << 8;
  constexpr std::uint64_t sorting = std::uint64_t{kFlagSorting} << 8;
  std::uint64_t t = __atomic_load_n(tag, __ATOMIC_ACQUIRE);
  while (!(t & sorted)) {
    // The winner of this exchange sorts; the others loop and yield until the sorted bit appears. A
    // failed exchange reloads t, so the test below sees the current state.
    if (!(t & sorting) && __atomic_compare_exchange_n(tag, &t, t | sorting, false, __ATOMIC_ACQ_REL,
                                                      __ATOMIC_ACQUIRE)) {
      auto* m = reinterpret_cast<Member*>(ValueAccess::word(node));
      const std::size_t n = t >> 16;
      // Stability matters: repeated keys stay in text order, so the last of a run is the last one
      // written, as find_sorted() expects. Moving a Member moves its two Values' bits, and the
      // contents stay where they are.
      std::stable_sort(m, m + n,
                       [](const Member& a, const Member& b) { return key_of(a) < key_of(b); });
      bool repeats = false;
      for (std::size_t i = 1; i < n && !repeats; ++i) repeats = key_of(m[i - 1]) == key_of(m[i]);
      std::uint64_t done = (t & ~sorting) | sorted;
      if (repeats) done |= std::uint64_t{kFlagRepeats} << 8;
      // Publishes the sorted members and the repeats flag together; a thread that loads this tag
      // with acquire sees both.
      __atomic_store_n(tag, done, __ATOMIC_RELEASE);
      return static_cast<std::uint8_t>(done >> 8);
    }
    if (t & sorting) std::this_thread::yield();
    t = __atomic_load_n(tag, __ATOMIC_ACQUIRE);
  }
  return static_cast<std::uint8_t>(t >> 8);
}

// Exposes every member of a reader-built object, repeats included. A small one stays as held and
// is walked through order_ unless identity_ is set; a large one is sorted in place, so members_
// alone gives the order.
MembersInKeyOrder::MembersInKeyOrder(const Value& object) noexcept {
  const Value& n = ValueAccess::node(object);
  switch (ValueAccess::storage(n)) {
    case kHeap: {
      const auto& members =
          ValueAccess::members(reinterpret_cast<const HeapObject*>(ValueAccess::word(n))->object);
      members_ = members.data();
      size_ = members.size();
      return;
    }
    case kBorrowed:
      members_ = reinterpret_cast<const Member*>(ValueAccess::word(n));
      size_ = ValueAccess::size(n);
      if (size_ <= ObjectRef::kOrderTable)
        identity_ = small_order(n, members_, size_, order_).identity;
      else
        ensure_sorted(n);
      return;
    default:
      return;
  }
}

// Promises no order, and does not wait for a sort another thread may be doing. A caller that needs
// a large object to hold still calls ensure_sorted() first, as bytes_under() does.
std::span<const Member> members_as_held(const Value& object) noexcept {
  const Value& n = ValueAccess::node(object);
  switch (ValueAccess::storage(n)) {
    case kHeap: {
      const auto& members =
          ValueAccess::members(reinterpret_cast<const HeapObject*>(ValueAccess::word(n))->object);
      return {members.data(), members.size()};
    }
    case kBorrowed:
      return {reinterpret_cast<const Member*>(ValueAccess::word(n)), ValueAccess::size(n)};
    default:
      return {};
  }
}

void free_doc(Doc* doc) noexcept {
  // Read now, because the Doc is gone by the time the size is tested.
  const std::size_t bytes = doc->bytes;
  for (Block* b = doc->blocks; b != nullptr;) {
    Block* next = b->next;
    std::free(b);
    b = next;
  }
  // The Doc sits at the start of the first block, so freeing it also frees that block's data and
  // must come last. Destructors of the nodes in the arena are not run.
  doc->~Doc();
  std::free(doc);
  // A very large tree leaves large free areas in the allocator's heaps; hand them back now
  // rather than keep them for a tree of that size that may never come again.
  if (bytes >= kTrimAfterBytes) malloc_trim(0);
}

}  // namespace detail

using namespace detail;

// A small integer of every byte value, so arrays kept as bytes can hand out element references.
#define TM_BYTES4(n) \
  std::uint64_t{n}, std::uint64_t{n + 1}, std::uint64_t{n + 2}, std::uint64_t { n + 3 }
#define TM_BYTES16(n) TM_BYTES4(n), TM_BYTES4(n + 4), TM_BYTES4(n + 8), TM_BYTES4(n + 12)
#define TM_BYTES64(n) TM_BYTES16(n), TM_BYTES16(n + 16), TM_BYTES16(n + 32), TM_BYTES16(n + 48)
namespace detail {
// Entry i is the unsigned integer i, so ArrayRef::at() can return a reference for a one-byte
// element. constinit guarantees the table is filled before any dynamic initialization.
constinit const Value kByteValues[256] = {TM_BYTES64(0), TM_BYTES64(64), TM_BYTES64(128),
                                          TM_BYTES64(192)};
}  // namespace detail
#undef TM_BYTES64
#undef TM_BYTES16
#undef TM_BYTES4

// ---------------------------------------------------------------------------------------------
// Value.

Value::Value(std::string_view s) : tag_(0), word_(0) {
  if (s.size() <= kInlineMax) {
    *this = inline_string(s.data(), s.size());
    return;
  }
  // 16 bytes past the end stay readable, for the writer's word-wide scans.
  void* mem = std::malloc(sizeof(HeapString) + s.size() + 16);
  if (mem == nullptr) throw std::bad_alloc();
  auto* h = new (mem) HeapString;
  std::memcpy(h->data(), s.data(), s.size());
  std::memset(h->data() + s.size(), 0, 16);
  // The length is kept in the tag rather than in the block, so each Value sharing the block
  // carries it.
  tag_ = make_tag(Kind::String, kHeap, 0, s.size());
  word_ = reinterpret_cast<std::uint64_t>(h);
}

// Even an empty array gets a heap block, which lets edit_array() work on it directly.
Value::Value(Array a) : tag_(make_tag(Kind::Array, kHeap)), word_(0) {
  word_ = reinterpret_cast<std::uint64_t>(new HeapArray{{1}, std::move(a)});
}

Value::Value(Object o) : tag_(make_tag(Kind::Object, kHeap)), word_(0) {
  word_ = reinterpret_cast<std::uint64_t>(new HeapObject{{1}, std::move(o)});
}

// Starts out as null because copy_from() may move-assign into this object, and that first checks
// the old storage for something to release.
Value::Value(const Value& other) : tag_(0), word_(0) { copy_from(other); }

// Heap blocks and whole Docs are shared by raising a count; only a borrowed node is copied in
// depth, since it holds no reference that would keep its arena alive. Relaxed increments are
// enough because `other` already holds a reference.
void Value::copy_from(const Value& other) {
  switch (other.storage()) {
    case kHeap:
      if (other.kind() == Kind::String)
        reinterpret_cast<HeapString*>(other.word_)->refs.fetch_add(1, std::memory_order_relaxed);
      else if (other.kind() == Kind::Array)
        reinterpret_cast<HeapArray*>(other.word_)->refs.fetch_add(1, std::memory_order_relaxed);
      else
        reinterpret_cast<HeapObject*>(other.word_)->refs.fetch_add(1, std::memory_order_relaxed);
      break;
    case kDoc:
      const_cast<Doc*>(doc_of(other))->refs.fetch_add(1, std::memory_order_relaxed);
      break;
    case kBorrowed:
      // A node inside another tree's arena: this copy gets contents of its own.
      if (other.kind() == Kind::String)
        *this = Value(other.as_string());
      else
        *this = copy_tree(other);
      // This value is complete already; going on would overwrite it with the borrowed pointer and
      // lose the new copy.
      return;
    default:
      break;
  }
  tag_ = other.tag_;
  word_ = other.word_;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying before the old contents go leaves this value unchanged if the copy throws, and lets
    // `other` be an element somewhere inside this very value.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    // kHeap and kDoc are the storages that own a reference; the ones below them have nothing to
    // give back.
    if (storage() >= kHeap) release();
    tag_ = other.tag_;
    word_ = other.word_;
    // A zero tag is a plain null, so the destructor of `other` will not release what was just
    // taken.
    other.tag_ = 0;
    other.word_ = 0;
  }
  return *this;
}

// Call only when storage() is at least kHeap. The acquire-release decrement makes other holders'
// earlier work visible to the thread that drops the last reference and frees the block.
void Value::release() noexcept {
  if (storage() == kDoc) {
    Doc* doc = const_cast<Doc*>(doc_of(*this));
    if (doc->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) free_doc(doc);
    return;
  }
  switch (kind()) {
    case Kind::String: {
      auto* h = reinterpret_cast<HeapString*>(word_);
      if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        h->~HeapString();
        std::free(h);
      }
      break;
    }
    case Kind::Array: {
      auto* h = reinterpret_cast<HeapArray*>(word_);
      if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
      break;
    }
    // Heap storage is used only for strings, arrays and objects, so this is the object. Deleting
    // it destroys its members, which release their own contents in turn.
    default: {
      auto* h = reinterpret_cast<HeapObject*>(word_);
      if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete h;
      break;
    }
  }
}

// A single hop suffices, as finish() does not store a kDoc value as a Doc's root.
const Value& Value::node() const noexcept {
  return storage() == kDoc ? doc_of(*this)->root : *this;
}

double Value::as_double() const noexcept {
  switch (kind()) {
    case Kind::Int:
      return static_cast<double>(as_int());
    case Kind::UInt:
      return static_cast<double>(as_uint());
    default:
      return as_float();
  }
}

StringRef Value::as_string() const noexcept {
  const Value& n = node();
  switch (n.storage()) {
    case kInline:
      // The view points into the Value itself, so unlike a heap string's it does not survive that
      // Value being moved.
      return {reinterpret_cast<const char*>(&n) + 2,
              static_cast<std::size_t>((n.tag_ >> 8) & 0xFF)};
    case kBorrowed:
      return {reinterpret_cast<const char*>(n.word_), static_cast<std::size_t>(n.tag_ >> 16)};
    case kHeap:
      return {reinterpret_cast<HeapString*>(n.word_)->data(),
              static_cast<std::size_t>(n.tag_ >> 16)};
    default:
      return {};
  }
}

ArrayRef Value::as_array() const noexcept {
  const Value& n = node();
  switch (n.storage()) {
    case kBorrowed: {
      const bool bytes = ((n.tag_ >> 8) & kFlagBytes) != 0;
      // A stride of 1 makes the view look bytes up in kByteValues; a stride of 16 reads the Values
      // directly.
      return {reinterpret_cast<const unsigned char*>(n.word_),
              static_cast<std::size_t>(n.tag_ >> 16),
              static_cast<std::uint8_t>(bytes ? 1 : sizeof(Value))};
    }
    case kHeap: {
      const Array& a = reinterpret_cast<const HeapArray*>(n.word_)->items;
      return {reinterpret_cast<const unsigned char*>(a.data()), a.size(), sizeof(Value)};
    }
    default:
      return {};
  }
}

ObjectRef Value::as_object() const noexcept {
  ObjectRef r;
  const Value& n = node();
  switch (n.storage()) {
    case kHeap: {
      const auto& members = reinterpret_cast<const HeapObject*>(n.word_)->object.members_;
      r.members_ = members.data();
      // Members of a built object are sorted and unique, so the view's defaults for ordered_ and
      // repeats_ fit as they are.
      r.total_ = r.unique_ = members.size();
      return r;
    }
    case kBorrowed:
      break;
    default:
      return r;
  }
  r.members_ = reinterpret_cast<const Member*>(n.word_);
  r.total_ = static_cast<std::size_t>(n.tag_ >> 16);
  if (r.total_ <= ObjectRef::kOrderTable) {
    std::uint8_t order[ObjectRef::kOrderTable];
    const SmallOrder o = small_order(n, r.members_, r.total_, order);
    r.unique_ = r.total_;
    if (o.identity) return r;
    r.ordered_ = false;
    if (!o.repeats) {
      std::memcpy(r.order_, order, r.total_);
      return r;
    }
    // Keep the last member of each run of one key.
    std::size_t unique = 0;
    // For keys b, a, b the order is [1, 0, 2]; position 0 is skipped because position 2 has the
    // same key, leaving [1, 2] and two unique members.
    for (std::size_t i = 0; i < r.total_; ++i) {
      if (i + 1 < r.total_ && key_of(r.members_[order[i]]) == key_of(r.members_[order[i + 1]]))
        continue;
      r.order_[unique++] = order[i];
    }
    r.unique_ = unique;
    return r;
  }
  const std::uint8_t flags = ensure_sorted(n);
  r.repeats_ = (flags & kFlagRepeats) != 0;
  r.unique_ = r.total_;
  if (r.repeats_) {
    // Each neighbour equal to the one before it takes one off the count: a, a, b gives 2. This
    // pass runs on every call for a large object with repeats.
    for (std::size_t i = 1; i < r.total_; ++i)
      if (key_of(r.members_[i - 1]) == key_of(r.members_[i])) --r.unique_;
  }
  return r;
}

// A small object is scanned in place without working out an order; a large one is sorted on its
// first lookup and then searched by halves. Both give the last member of a repeated key.
const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  const Value& n = node();
  switch (n.storage()) {
    case kHeap:
      return reinterpret_cast<const HeapObject*>(n.word_)->object.find(key);
    case kBorrowed: {
      const auto* m = reinterpret_cast<const Member*>(n.word_);
      const std::size_t size = static_cast<std::size_t>(n.tag_ >> 16);
      if (size <= ObjectRef::kOrderTable) return find_as_written(m, size, key);
      ensure_sorted(n);
      return find_sorted(m, size, key);
    }
    default:
      return nullptr;
  }
}

// Expects an array, or a value without contents such as null, which becomes an empty array. A copy
// of this Value made later shares the block again, so call this anew before writing instead of
// keeping the reference.
Array& Value::edit_array() {
  if (storage() == kHeap) {
    auto* h = reinterpret_cast<HeapArray*>(word_);
    // Only the outer container is duplicated; heap elements inside are shared by count until they
    // are edited themselves.
    if (h->refs.load(std::memory_order_acquire) > 1) *this = Value(Array(h->items));
  } else {
    Array items;
    const ArrayRef a = as_array();
    items.reserve(a.size());
    // Copying an element out of an arena gives it contents of its own, so the old tree can go when
    // this value is replaced.
    for (const Value& e : a) items.push_back(e);
    *this = Value(std::move(items));
  }
  return reinterpret_cast<HeapArray*>(word_)->items;
}

// Follows edit_array(), with the same demands on the caller. For a reader-built object the earlier
// members of a repeated key are dropped here for good.
Object& Value::edit_object() {
  if (storage() == kHeap) {
    auto* h = reinterpret_cast<HeapObject*>(word_);
    if (h->refs.load(std::memory_order_acquire) > 1) *this = Value(Object(h->object));
  } else {
    Object o;
    const ObjectRef members = as_object();
    o.members_.reserve(members.size());
    for (const Member& m : members) o.members_.push_back(m);  // unique, in key order already
    *this = Value(std::move(o));
  }
  return reinterpret_cast<HeapObject*>(word_)->object;
}

bool operator==(const Value& a, const Value& b) noexcept {
  // Kinds must match exactly, so the integer 1 and the float 1.0 are unequal.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Int:
    case Kind::UInt:
      // Both sides have the same kind here, so comparing the raw 64 bits is right for negative
      // integers too.
      return a.as_uint() == b.as_uint();
    case Kind::Float:
      return a.as_float() == b.as_float();
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      const ArrayRef x = a.as_array();
      const ArrayRef y = b.as_array();
      if (x.size() != y.size()) return false;
      // If only one side is kept as bytes, the loop below still compares correctly, as the byte
      // side yields Values from the table.
      if (x.is_bytes() && y.is_bytes())
        return std::equal(x.bytes().begin(), x.bytes().end(), y.bytes().begin());
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (!(*i == *j)) return false;
      return true;
    }
    case Kind::Object: {
      const ObjectRef x = a.as_object();
      const ObjectRef y = b.as_object();
      if (x.size() != y.size()) return false;
      // Both views walk in key order with one member per key, so text order and overridden repeats
      // do not count: {"a":1,"a":2} equals {"a":2}.
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
        if (i->key.as_string() != j->key.as_string() || !(i->value == j->value)) return false;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Views.

ArrayRef ArrayRef::drop_front(std::size_t n) const noexcept {
  // Clamped, so dropping 5 of 3 elements gives an empty view instead of a wrapped size.
  n = std::min(n, size_);
  return {first_ + n * stride_, size_ - n, stride_};
}

std::span<const std::uint8_t> ArrayRef::bytes() const noexcept {
  if (stride_ != 1) return {};
  return {first_, size_};
}

// Finds where a walk starts. For a large object with keys a, a, b it returns 1, the last a;
// next(1) gives 2 and next(2) gives 3, which is end_index().
std::size_t ObjectRef::first() const noexcept {
  if (!ordered_ || !repeats_ || total_ == 0) return 0;
  std::size_t i = 0;
  while (i + 1 < total_ && key_of(members_[i]) == key_of(members_[i + 1])) ++i;
  return i;
}

// With an order table, i is an index into order_, where repeats are gone already, so a plain step
// is enough.
std::size_t ObjectRef::next(std::size_t i) const noexcept {
  ++i;
  if (ordered_ && repeats_) {
    while (i + 1 < total_ && key_of(members_[i]) == key_of(members_[i + 1])) ++i;
  }
  return i;
}

const Value* ObjectRef::find(std::string_view key) const noexcept {
  // When ordered_ is false, members_ is still in text order, so halving would miss keys and the
  // scan is used instead.
  if (ordered_) return find_sorted(members_, total_, key);
  return find_as_written(members_, total_, key);
}

// ---------------------------------------------------------------------------------------------
// Object.

namespace {
// Compares a Member with a bare key, so lookups need not build a Member. The searches below rely
// on members_ being sorted.
struct KeyLess {
  bool operator()(const Member& m, std::string_view k) const noexcept { return key_of(m) < k; }
};
}  // namespace

const Value* Object::find(std::string_view key) const noexcept {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && key_of(*it) == key ? &it->value : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  return it != members_.end() && key_of(*it) == key ? &it->value : nullptr;
}

// Replacing keeps the existing key. Inserting shifts later members and may reallocate, so
// references from earlier calls can go stale.
Value& Object::set(std::string_view key, Value value) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it != members_.end() && key_of(*it) == key) {
    it->value = std::move(value);
    return it->value;
  }
  // lower_bound gives the first position whose key is not smaller, so inserting there keeps the
  // members sorted.
  return members_.insert(it, Member{Value(key), std::move(value)})->value;
}

bool Object::erase(std::string_view key) {
  auto it = std::lower_bound(members_.begin(), members_.end(), key, KeyLess{});
  if (it == members_.end() || key_of(*it) != key) return false;
  members_.erase(it);
  return true;
}

Object Object::from_members(std::vector<Member> members) {
  auto less = [](const Member& a, const Member& b) { return key_of(a) < key_of(b); };
  // Equal neighbours pass as sorted. When a sort is needed it is stable, which keeps repeats in
  // the given order for the pass below.
  if (!std::is_sorted(members.begin(), members.end(), less))
    std::stable_sort(members.begin(), members.end(), less);
  // Of repeated keys the last one stays, as a map insert would keep it.
  std::size_t out = 0;
  // Compacts in place: for keys a, a, b index 0 is skipped, 1 moves to 0 and 2 moves to 1, so two
  // remain. Since out never passes i, the members being compared have not been moved from.
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && key_of(members[i]) == key_of(members[i + 1])) continue;
    if (out != i) members[out] = std::move(members[i]);
    ++out;
  }
  members.resize(out);
  Object o;
  o.members_ = std::move(members);
  return o;
}

}  // namespace tallow::json
