/*
 * Keeps each profile's vendor API keys in a JSON file, encrypted with a sealing key that lies
 * under the data root, and hands a key out only for the origin it belongs to. set seals a key with
 * AES-256-GCM, bound to its vendor id and origin, and rewrites the file; status opens entries to
 * report their masked forms; key_for compares origins before it opens anything. All three hold the
 * store's mutex while they work on the files, and read the whole map anew on each call.
 * active_profile_key serves callers that want none instead of an exception.
 */
#include "ai_gateway/vendor_keys.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <span>

#include "ai_gateway/gateway.h"
#include "app/state.h"
#include "base/base64.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "net/http.h"

namespace tallow::ai_gateway {

TALLOW_JSON_DEFINE_RECORD(VendorKeyStatus, "VendorKeyStatus",
                          field("vendorId", &VendorKeyStatus::vendor_id),
                          field("hasKey", &VendorKeyStatus::has_key),
                          field("masked", &VendorKeyStatus::masked))

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSealKeyBytes = 32;
// 12 bytes is OpenSSL's default nonce length for GCM. Neither seal nor open_sealed sets a length,
// so another value here would need that call in both.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// The number of dots is fixed, so a masked key does not tell its length.
constexpr std::string_view kDots = "••••••••";

using SealKey = std::array<std::uint8_t, kSealKeyBytes>;

// A stored key: sealed (base64) together with the origin it was stored for. Keys stored before
// origins were kept have none; they belong to their vendor type's catalogue address.
struct StoredEntry {
  std::optional<std::string> origin;
  std::string sealed;
};
using KeyMap = std::map<std::string, StoredEntry, std::less<>>;  // vendor id -> entry

// Frees the context on each way out, the throw in seal included.
struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }
const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// What an entry is bound to: the vendor id and, when it has one, the origin, so an entry moved to
// another vendor or given another origin no longer opens.
std::string associated_data(std::string_view vendor_id, const std::optional<std::string>& origin) {
  std::string out(vendor_id);
  if (origin) out += "\n" + *origin;  // a vendor id holds no line break
  return out;
}

// Nonce, cipher text and tag, with `bound` as associated data.
std::string seal(const SealKey& key, std::string_view bound, std::string_view plain) {
  // One buffer holds all three parts: a 40-byte key gives 12 + 40 + 16 = 68 bytes, which is 92
  // characters of base64.
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  // A fresh nonce for each call: GCM loses its protection when a nonce is used twice with the same
  // key.
  base::fill_random(
      std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), kNonceBytes));
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  unsigned char* nonce = bytes_of(out);
  unsigned char* body = nonce + kNonceBytes;
  // The order matters to GCM: the associated data goes in first, through a null output buffer,
  // then the text, and the tag can be read only after the final step. The cipher text is as long
  // as the plain text, so the tag starts at body + plain.size().
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes_of(bound), static_cast<int>(bound.size())) !=
          1 ||
      EVP_EncryptUpdate(ctx.get(), body, &n, bytes_of(plain), static_cast<int>(plain.size())) !=
          1 ||
      EVP_EncryptFinal_ex(ctx.get(), body + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) != 1) {
    throw Error("AI 厂家密钥加密失败");
  }
  return base::base64_encode(out);
}

// The key in the clear, or none when the entry does not open (another data root's key, damage).
std::optional<std::string> open_sealed(const SealKey& key, std::string_view bound,
                                       std::string_view sealed_b64) {
  std::string sealed;
  try {
    sealed = base::base64_decode(sealed_b64);
  } catch (const Error&) {
    return std::nullopt;
  }
  // Checked before the subtraction, which is unsigned and would wrap around for a shorter text.
  // Exactly 28 bytes pass and can open to an empty key, which status_of and key_for treat as no
  // key.
  if (sealed.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const std::size_t length = sealed.size() - kNonceBytes - kTagBytes;
  std::string plain(length, '\0');
  unsigned char* nonce = bytes_of(sealed);
  unsigned char* body = nonce + kNonceBytes;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int n = 0;
  // The tag must be set before the final step, which compares it. A different sealing key, vendor
  // id or origin, or a changed byte, fails there, and the text already written to plain is
  // dropped.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes_of(bound), static_cast<int>(bound.size())) !=
          1 ||
      EVP_DecryptUpdate(ctx.get(), bytes_of(plain), &n, body, static_cast<int>(length)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, body + length) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(plain) + n, &n) != 1) {
    return std::nullopt;
  }
  return plain;
}

// None means that the file does not exist; another failure to open it throws. Callers take none as
// leave to start afresh, so an unreadable file reported as none could lead load_seal_key to make a
// new key, or set to write a map without the other vendors.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT) return std::nullopt;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    throw base::OsError(errno == 0 ? EIO : errno);
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path seal_key_path(const fs::path& data_root) { return data_root / "keys" / "ai-vendor.key"; }

// The data root's sealing key; none when it was never made and `create` is false.
std::optional<SealKey> load_seal_key(const fs::path& data_root, bool create) {
  const fs::path path = seal_key_path(data_root);
  if (std::optional<std::string> text = read_file(path)) {
    // A file of the wrong size is an error and is not replaced: entries sealed with the old key
    // would not open with a new one.
    if (text->size() != kSealKeyBytes) throw Error("AI 厂家密钥文件已损坏: keys/ai-vendor.key");
    SealKey key{};
    std::copy(text->begin(), text->end(), key.begin());
    return key;
  }
  if (!create) return std::nullopt;
  // Makes one level only, so the data root itself must exist. A directory that is already there is
  // accepted as it is.
  if (::mkdir(path.parent_path().c_str(), 0700) != 0 && errno != EEXIST)
    throw base::OsError(errno);
  SealKey key{};
  base::fill_random(key);
  // Written before it is returned, so that no entry is sealed with a key that failed to reach the
  // disk.
  base::write_file_atomic(path,
                          std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                          0600);
  return key;
}

// A missing file is an empty map, but one that cannot be parsed throws, which keeps set from
// writing over it.
KeyMap read_keys(const fs::path& profile_dir) {
  KeyMap keys;
  const std::optional<std::string> text = read_file(profile_dir / kKeysFileName);
  if (!text) return keys;
  try {
    const json::Value root = json::parse(*text);
    const json::Value* entries = root.find("keys");
    if (entries == nullptr || !entries->is_object()) throw Error("缺少 keys");
    for (const json::Member& m : entries->as_object()) {
      // A bare string is an entry without an origin; write_keys puts it back in the same form.
      if (m.value.is_string()) {
        keys.emplace(std::string(m.key.as_string()),
                     StoredEntry{std::nullopt, m.value.as_string()});
        continue;
      }
      const json::Value* origin = m.value.is_object() ? m.value.find("origin") : nullptr;
      const json::Value* sealed = m.value.is_object() ? m.value.find("sealed") : nullptr;
      if (origin != nullptr && origin->is_string() && sealed != nullptr && sealed->is_string()) {
        keys.emplace(std::string(m.key.as_string()), StoredEntry{std::string(origin->as_string()),
                                                                 std::string(sealed->as_string())});
      }
    }
  } catch (const json::DecodeError& e) {
    throw Error(std::string(kKeysFileName) + " 无法读取: " + e.text());
  } catch (const Error& e) {
    throw Error(std::string(kKeysFileName) + " 无法读取: " + e.what());
  }
  return keys;
}

void write_keys(const fs::path& profile_dir, const KeyMap& keys) {
  json::Object entries;
  for (const auto& [id, entry] : keys) {
    // An entry without an origin was sealed without one in its associated data. Adding an origin
    // to the file alone would keep it from opening; key_for seals it again for that.
    if (!entry.origin) {
      entries.set(id, json::Value(entry.sealed));
      continue;
    }
    json::Object stored;
    stored.set("origin", json::Value(*entry.origin));
    stored.set("sealed", json::Value(entry.sealed));
    entries.set(id, json::Value(std::move(stored)));
  }
  json::Object root;
  // read_keys does not look at the version; it tells the two entry forms apart by their JSON type.
  root.set("version", json::Value(2));
  root.set("keys", json::Value(std::move(entries)));
  base::write_file_atomic(profile_dir / kKeysFileName, json::write(json::Value(std::move(root))),
                          0600);
}

VendorKeyStatus status_of(std::string_view vendor_id, const std::optional<std::string>& key) {
  VendorKeyStatus s;
  s.vendor_id = vendor_id;
  s.has_key = key.has_value() && !key->empty();
  s.masked = mask_api_key(key.value_or(""));
  return s;
}

// Rebuilds the associated data from the entry's own origin, as seal had it. No entry, no sealing
// key and an entry that does not open all give none.
std::optional<std::string> stored_key(const KeyMap& keys, const std::optional<SealKey>& seal_key,
                                      std::string_view vendor_id) {
  const auto it = keys.find(vendor_id);
  if (it == keys.end() || !seal_key) return std::nullopt;
  return open_sealed(*seal_key, associated_data(vendor_id, it->second.origin), it->second.sealed);
}

// The origin a key is stored for. Throws Error "baseUrl 未填写", "baseUrl 只支持 http/https: {url}".
std::string origin_to_store(std::string_view base_url) {
  if (base_url.empty()) throw Error("baseUrl 未填写");
  std::optional<std::string> origin = net::url_origin(base_url);
  if (!origin) throw Error("baseUrl 只支持 http/https: " + std::string(base_url));
  return std::move(*origin);
}

}  // namespace

// Lengths are counted in UTF-16 units, while the tail is cut by bytes: whatever follows the first
// units - 4 units. "abcd1234wxyz" has 12 units, so the head is "abcd", before_tail is "abcd1234"
// and the tail "wxyz".
std::string mask_api_key(std::string_view key) {
  if (base::trim(key).empty()) return "未设置";
  const std::size_t units = base::utf16_length(key);
  // Up to 8 units, the head and tail of 4 each would show the whole key.
  if (units <= 8) return std::string(kDots);
  const std::string_view head = base::cut_to_utf16_units(key, 4);
  const std::string_view before_tail = base::cut_to_utf16_units(key, units - 4);
  return std::string(head) + std::string(kDots) + std::string(key.substr(before_tail.size()));
}

// The narrow character set also keeps line breaks out, on which associated_data relies to separate
// id and origin.
void validate_vendor_id(std::string_view vendor_id) {
  const bool ok = !vendor_id.empty() && vendor_id.size() <= 128 &&
                  std::all_of(vendor_id.begin(), vendor_id.end(), [](char c) {
                    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '-';
                  });
  if (!ok) throw Error("无效的 vendorId: " + std::string(vendor_id));
}

void validate_api_key(std::string_view api_key) {
  for (const char c : api_key) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed, and
    // non-ASCII text would count as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) throw Error("apiKey 含有控制字符");
  }
}

VendorKeyStatus VendorKeyStore::set(const fs::path& profile_dir, std::string_view vendor_id,
                                    std::string_view api_key, std::string_view base_url) {
  validate_vendor_id(vendor_id);
  validate_api_key(api_key);
  // Held from the read to the write, so that two calls on this store cannot each write back a map
  // without the other's change.
  std::lock_guard lock(mutex_);
  KeyMap keys = read_keys(profile_dir);
  // An empty key removes the entry. base_url is not looked at then, and the file is rewritten only
  // if there was something to remove.
  if (api_key.empty()) {
    if (keys.erase(std::string(vendor_id)) > 0) write_keys(profile_dir, keys);
    return status_of(vendor_id, std::nullopt);
  }
  // Checked before the sealing key is loaded, so a bad address fails without creating a key file.
  std::string origin = origin_to_store(base_url);
  // With create set, load_seal_key returns a key or throws, so the dereference has a value.
  const SealKey seal_key = *load_seal_key(data_root_, true);
  std::string sealed = seal(seal_key, associated_data(vendor_id, origin), api_key);
  // Replaces the whole entry, so one stored without an origin gains it here. origin is moved only
  // now, after associated_data has read it.
  keys.insert_or_assign(std::string(vendor_id), StoredEntry{std::move(origin), std::move(sealed)});
  write_keys(profile_dir, keys);
  return status_of(vendor_id, std::string(api_key));
}

std::vector<VendorKeyStatus> VendorKeyStore::status(const fs::path& profile_dir,
                                                    const std::vector<std::string>& vendor_ids) {
  for (const std::string& id : vendor_ids) validate_vendor_id(id);
  std::lock_guard lock(mutex_);
  const KeyMap keys = read_keys(profile_dir);
  // Asking for the status creates no sealing key; without one, stored_key gives none and each
  // vendor shows as having no key.
  const std::optional<SealKey> seal_key =
      keys.empty() ? std::nullopt : load_seal_key(data_root_, false);
  std::vector<VendorKeyStatus> out;
  out.reserve(vendor_ids.size());
  for (const std::string& id : vendor_ids) out.push_back(status_of(id, stored_key(keys, seal_key, id)));
  return out;
}

std::optional<std::string> VendorKeyStore::key_for(const fs::path& profile_dir,
                                                   std::string_view vendor_id,
                                                   std::string_view vendor_type,
                                                   std::string_view base_url) {
  validate_vendor_id(vendor_id);
  const std::optional<std::string> asked = net::url_origin(base_url);
  if (!asked) return std::nullopt;
  std::lock_guard lock(mutex_);
  KeyMap keys = read_keys(profile_dir);
  const auto it = keys.find(vendor_id);
  if (it == keys.end()) return std::nullopt;
  std::optional<std::string> origin = it->second.origin;
  // Only the vendor type's catalogue address can claim an entry without an origin, not the address
  // the caller asks for.
  if (!origin) {
    const std::optional<std::string_view> catalogue = catalogue_base_url(vendor_type);
    if (catalogue) origin = net::url_origin(*catalogue);
  }
  // asked has a value here, so an origin that is still none differs from it and the key is
  // refused.
  if (origin != asked) return std::nullopt;
  const std::optional<SealKey> seal_key = load_seal_key(data_root_, false);
  std::optional<std::string> key = stored_key(keys, seal_key, vendor_id);
  if (!key || key->empty()) return std::nullopt;
  if (!it->second.origin) {
    // Sealed again with the origin it now belongs to, so no later request picks another.
    try {
      // The origin is part of the associated data, so setting it means sealing the key again.
      // seal_key has a value, since stored_key opened the entry with it.
      it->second = StoredEntry{origin, seal(*seal_key, associated_data(vendor_id, origin), *key)};
      write_keys(profile_dir, keys);
    } catch (const std::exception&) {
      // The file stays as it was; the key still goes to this origin only.
    }
  }
  return key;
}

std::optional<std::string> active_profile_key(const app::AppState& state,
                                              std::string_view vendor_id,
                                              std::string_view vendor_type,
                                              std::string_view base_url) noexcept {
  try {
    VendorKeyStore* store = state.try_get<VendorKeyStore>();
    if (store == nullptr) return std::nullopt;
    return store->key_for(db::require_active_profile_dir(state), vendor_id, vendor_type, base_url);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tallow::ai_gateway
