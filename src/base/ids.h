#pragma once
// Random ids: UUID version 4 text from the operating system's random source. The source can be
// replaced for tests.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tallow::base {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual void fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2). Throws OsError when the kernel refuses.
RandomSource& os_random_source() noexcept;

// Test hook: while an override lives, every draw in the process uses its source. Overrides nest;
// they are meant for tests only, and the source must be safe to call from several threads if the
// test draws from several.
class ScopedRandomOverride {
 public:
  explicit ScopedRandomOverride(RandomSource& source) noexcept;
  ~ScopedRandomOverride();
  ScopedRandomOverride(const ScopedRandomOverride&) = delete;
  ScopedRandomOverride& operator=(const ScopedRandomOverride&) = delete;

 private:
  RandomSource* previous_;
};

// Fills `out` from the source now in use.
void fill_random(std::span<std::uint8_t> out);

// "xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx" (lower case, V one of 8 9 a b) from 16 random bytes; the
// version and variant bits are set here.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// A new random UUID version 4, 36 characters.
std::string new_uuid_v4();

}  // namespace tallow::base
