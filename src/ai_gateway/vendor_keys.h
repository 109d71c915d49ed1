#pragma once
// The model vendors' API keys, held by the core per profile and never handed back to a page.
// The keys of a profile live in "ai-vendor-keys.json" in its folder, each sealed with AES-256-GCM
// under one 32-byte key of the data root ("keys/ai-vendor.key", from the OS random source); both
// files are 0600 and replaced by temporary file and rename. A key is stored for the origin of its
// vendor's address, sealed with it, and handed out only for requests to that origin: a request
// that names another address never carries it away.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::app {
class AppState;
}

namespace tallow::ai_gateway {

inline constexpr std::string_view kKeysFileName = "ai-vendor-keys.json";

// What a page may know of a vendor's key.
struct VendorKeyStatus {
  std::string vendor_id;
  bool has_key = false;
  std::string masked;  // mask_api_key of the stored key
};
TALLOW_JSON_DECLARE_RECORD(VendorKeyStatus);

// Blank: "未设置"; up to 8 UTF-16 units: eight dots; longer: the first 4 units, eight dots and
// the last 4 (whole characters, so a surrogate pair is never split).
std::string mask_api_key(std::string_view key);

// Throws Error "无效的 vendorId: " + id unless the id is 1–128 characters of [A-Za-z0-9_-].
void validate_vendor_id(std::string_view vendor_id);

// Throws Error "apiKey 含有控制字符" when the key holds a control character: it is sent inside an
// HTTP header, where a line break would add header fields of its own.
void validate_api_key(std::string_view api_key);

// The keys of every profile (managed state). One store serialises its reads and writes.
class VendorKeyStore {
 public:
  explicit VendorKeyStore(std::filesystem::path data_root) : data_root_(std::move(data_root)) {}

  // Stores `api_key` for the vendor in the profile folder, for the origin of `base_url` (the
  // vendor's address), and answers the new status; an empty key removes the stored one, whatever
  // the address. Throws Error from validate_vendor_id and validate_api_key, "baseUrl 未填写",
  // "baseUrl 只支持 http/https: {url}" (no http or https URL), the storage texts of read_keys, and
  // base::OsError when a file cannot be written (the old files stay).
  VendorKeyStatus set(const std::filesystem::path& profile_dir, std::string_view vendor_id,
                      std::string_view api_key, std::string_view base_url);
  // The status of each vendor, in the order asked. Throws as set does; a stored entry that no
  // longer opens under the data root's key counts as no key.
  std::vector<VendorKeyStatus> status(const std::filesystem::path& profile_dir,
                                      const std::vector<std::string>& vendor_ids);
  // The stored key of a vendor in the clear, for the vendor's own request header to `base_url`
  // only; none when it has none or `base_url` has another origin than the key was stored for
  // (net::url_origin). A key stored before origins were kept belongs to the origin of the
  // catalogue address of `vendor_type`, and is sealed with it on the first request there.
  // Throws as status does.
  std::optional<std::string> key_for(const std::filesystem::path& profile_dir,
                                     std::string_view vendor_id, std::string_view vendor_type,
                                     std::string_view base_url);

 private:
  std::filesystem::path data_root_;
  std::mutex mutex_;
};

// VendorKeyStore::key_for in the active profile, through the state's VendorKeyStore; none when
// there is no store, no active profile, no key for that origin, or the store fails to read.
std::optional<std::string> active_profile_key(const app::AppState& state,
                                              std::string_view vendor_id,
                                              std::string_view vendor_type,
                                              std::string_view base_url) noexcept;

}  // namespace tallow::ai_gateway
