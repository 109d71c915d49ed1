#pragma once
// A random source whose draws count up from a start, so the ids an operation makes can be known in
// advance and written files are the same on every run.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/ids.h"

namespace tallow::testing {

class CountingSource : public base::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (std::uint8_t& b : out) b = 0;
    std::uint64_t n = ++count_;
    for (std::size_t i = 0; i < 8 && i < out.size(); ++i)
      out[out.size() - 1 - i] = (n >> (8 * i)) & 0xff;
  }
  // The id the next draw gives (and the draws after it).
  std::string peek(int ahead = 0) const {
    std::array<std::uint8_t, 16> bytes{};
    std::uint64_t n = count_ + 1 + ahead;
    for (std::size_t i = 0; i < 8; ++i) bytes[15 - i] = (n >> (8 * i)) & 0xff;
    return base::format_uuid_v4(bytes);
  }

 private:
  std::uint64_t count_ = 1000;
};

}  // namespace tallow::testing
