#pragma once
// Ed25519 signature checks.
#include <string_view>

namespace tallow::base {

// Whether `signature` (64 bytes) is a valid Ed25519 signature of `message` under `public_key`
// (32 raw key bytes). False for keys or signatures of the wrong size; never throws.
bool ed25519_verify(std::string_view message, std::string_view signature,
                    std::string_view public_key);

}  // namespace tallow::base
