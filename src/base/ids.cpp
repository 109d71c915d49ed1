/*
 * Draws random bytes from a replaceable process-wide source and formats them as UUID text.
 * fill_random takes the source from one atomic slot, which starts at the getrandom source.
 * ScopedRandomOverride swaps its own source in and later stores the previous one back, so
 * overrides must end in reverse order of their creation.
 */
#include "base/ids.h"

#include <errno.h>
#include <sys/random.h>

#include <atomic>

#include "base/fs.h"
#include "base/hash.h"

namespace tallow::base {
namespace {

class OsRandomSource final : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    std::size_t got = 0;
    while (got < out.size()) {
      // getrandom may give fewer bytes than asked, so each round continues at the first unfilled
      // byte.
      ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        throw OsError(errno);
      }
      got += static_cast<std::size_t>(n);
    }
  }
};

std::atomic<RandomSource*>& source_slot() noexcept {
  static std::atomic<RandomSource*> slot{&os_random_source()};
  return slot;
}

}  // namespace

RandomSource& os_random_source() noexcept {
  static OsRandomSource source;
  return source;
}

ScopedRandomOverride::ScopedRandomOverride(RandomSource& source) noexcept
    : previous_(source_slot().exchange(&source)) {}

ScopedRandomOverride::~ScopedRandomOverride() { source_slot().store(previous_); }

void fill_random(std::span<std::uint8_t> out) { source_slot().load()->fill(out); }

std::string format_uuid_v4(std::array<std::uint8_t, 16> b) {
  // The low bits stay random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::span<const std::uint8_t> bytes(b);
  return to_hex(bytes.subspan(0, 4)) + "-" + to_hex(bytes.subspan(4, 2)) + "-" +
         to_hex(bytes.subspan(6, 2)) + "-" + to_hex(bytes.subspan(8, 2)) + "-" +
         to_hex(bytes.subspan(10, 6));
}

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  return format_uuid_v4(bytes);
}

}  // namespace tallow::base
