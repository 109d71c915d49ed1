#pragma once
// The failure text of a call, for tests that compare the texts callers get.
#include <string>

#include "base/error.h"

namespace tallow::testing {

// The text of the tallow::Error `f` throws, or "ok" when it returns.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "ok";
}

}  // namespace tallow::testing
