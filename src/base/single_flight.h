#pragma once
// One holder at a time: a second caller is turned away while the first is in flight, instead of
// waiting for it.
#include <atomic>

namespace tallow::base {

class SingleFlight {
 public:
  // What a caller holds while it is in flight; the flight ends with it unless it was kept.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : flight_(other.flight_) { other.flight_ = nullptr; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    Hold& operator=(Hold&&) = delete;
    ~Hold() {
      if (flight_ != nullptr) flight_->end();
    }

    // False when another holder was in flight: this caller was turned away.
    explicit operator bool() const noexcept { return flight_ != nullptr; }
    // The flight stays taken after this hold ends, until SingleFlight::end.
    void keep() noexcept { flight_ = nullptr; }

   private:
    friend class SingleFlight;
    explicit Hold(SingleFlight* flight) noexcept : flight_(flight) {}
    SingleFlight* flight_;
  };

  // A hold that is in flight, or an empty one when another holder is. Never blocks.
  Hold try_begin() noexcept {
    bool expected = false;
    return Hold(busy_.compare_exchange_strong(expected, true) ? this : nullptr);
  }
  // Ends the flight, kept or not.
  void end() noexcept { busy_.store(false); }

 private:
  std::atomic<bool> busy_{false};
};

}  // namespace tallow::base
