#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ai_gateway/sse.h"
#include "ai_gateway/tool_calls.h"
#include "ai_gateway/vendor_keys.h"
#include "base/base64.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/ids.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tallow::ai_gateway {
namespace {

std::vector<std::string> read_events(const std::vector<std::string>& pieces, bool finish = true) {
  std::vector<std::string> got;
  SseReader reader(
      [&](const SseEvent& e) {
        got.push_back(e.name + "|" + e.data);
        return true;
      },
      1 << 20);
  for (const auto& p : pieces) EXPECT_EQ(reader.feed(p), SseReader::Step::More);
  if (finish) reader.finish();
  return got;
}

TEST(SseReader, CutsEventsAtBlankLinesInAnyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(read_events({"data: a\n\ndata: b\n\n"}), (V{"|a", "|b"}));
  EXPECT_EQ(read_events({"da", "ta: a\r", "\n\r\n", "data:b\n\n"}), (V{"|a", "|b"}));
  EXPECT_EQ(read_events({"event: ping\ndata: x\ndata: y\n\n"}), (V{"ping|x\ny"}));
  EXPECT_EQ(read_events({": comment\n\ndata: a\n\n"}), (V{"|a"}));
  // The last event lacks its blank line (and even its line end): the end delivers it.
  EXPECT_EQ(read_events({"data: a\n\ndata: last"}), (V{"|a", "|last"}));
  EXPECT_EQ(read_events({"data: a\n\ndata: last"}, false), (V{"|a"}));
}

TEST(SseReader, RefusesAnEventAboveItsCap) {
  SseReader reader([](const SseEvent&) { return true; }, 16);
  EXPECT_EQ(reader.feed("data: 12345"), SseReader::Step::More);
  EXPECT_EQ(reader.feed("67890123"), SseReader::Step::TooLarge);
  SseReader lines([](const SseEvent&) { return true; }, 16);
  EXPECT_EQ(lines.feed("data: 1234567890\n"), SseReader::Step::More);
  EXPECT_EQ(lines.feed("data: 1234567890\n"), SseReader::Step::TooLarge);
}

TEST(ToolCallSlots, AssemblesFragmentsByTheSlotRules) {
  struct Case {
    const char* what;
    std::vector<ToolCallFragment> fragments;
    std::string result_or_error;
  };
  const Case cases[] = {
      {"by index, arguments joined in order",
       {{0, "a", "f", "{\"x\""}, {1, "b", "g", ""}, {0, {}, {}, ":1}"}, {1, {}, {}, "{}"}},
       R"([{"function":{"arguments":"{\"x\":1}","name":"f"},"id":"a","type":"function"},)"
       R"({"function":{"arguments":"{}","name":"g"},"id":"b","type":"function"}])"},
      {"no index: the slot of its id", {{3, "a", "f", "{"}, {{}, "a", {}, "}"}},
       R"([{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"}])"},
      {"no index, no slot yet: slot 0; then the only slot", {{{}, "a", "f", "{"}, {{}, {}, {}, "}"}},
       R"([{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"}])"},
      {"empty arguments become {}; calls without id or name dropped",
       {{0, "a", "f", ""}, {1, {}, "g", "{}"}},
       R"([{"function":{"arguments":"{}","name":"f"},"id":"a","type":"function"}])"},
      {"two slots, no index", {{0, "a", "f", ""}, {1, "b", "g", ""}, {{}, {}, {}, "x"}},
       "并行工具调用缺少可归属的 index"},
      {"an id in two slots", {{0, "a", "f", ""}, {1, "a", "g", ""}},
       "同一工具调用 ID 出现在不同 index 槽位"},
      {"a slot's id changes", {{0, "a", "f", ""}, {0, "b", {}, ""}}, "同一工具调用槽位的 ID 发生变化"},
      {"a slot's name changes", {{0, "a", "f", ""}, {0, {}, "g", ""}},
       "同一工具调用槽位的名称发生变化"},
  };
  for (const Case& c : cases) {
    ToolCallSlots slots;
    std::string got;
    try {
      for (const auto& f : c.fragments) slots.add(f);
      got = json::write(slots.to_json());
    } catch (const Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.result_or_error) << c.what;
  }
}

TEST(VendorKeys, MasksAndValidatesAsTheInterfaceShowsThem) {
  const std::pair<const char*, const char*> masks[] = {
      {"", "未设置"},
      {"   ", "未设置"},
      {"12345678", "••••••••"},
      {"123456789", "1234••••••••6789"},
      {"sk-abcdefghijklmnop", "sk-a••••••••mnop"},
      // A character above U+FFFF counts two units and is never split.
      {"😀😀😀😀😀", "😀😀••••••••😀😀"},
  };
  for (auto [key, masked] : masks) EXPECT_EQ(mask_api_key(key), masked) << key;

  for (const char* good : {"a", "vendor_1-X", "x123456789"}) EXPECT_NO_THROW(validate_vendor_id(good));
  for (std::string bad : {std::string(""), std::string("a/b"), std::string("a b"),
                          std::string("é"), std::string(129, 'a')}) {
    try {
      validate_vendor_id(bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "无效的 vendorId: " + bad);
    }
  }
  EXPECT_THROW(validate_api_key("sk-1\r\nX-Evil: 1"), Error);
  EXPECT_NO_THROW(validate_api_key("sk-1234"));
}

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(VendorKeys, StoresSealedKeysPerProfileAndRemovesAnEmptyOne) {
  const base::TempDir root = base::TempDir::create("keys-root-");
  const base::TempDir profile = base::TempDir::create("keys-profile-");
  VendorKeyStore store(root.path());
  const std::string key = "sk-live-0123456789abcdef";
  const std::string url = "https://api.openai.com/v1";

  const VendorKeyStatus set = store.set(profile.path(), "v1", key, url);
  EXPECT_TRUE(set.has_key);
  EXPECT_EQ(set.masked, "sk-l••••••••cdef");
  const auto keys_file = profile.path() / kKeysFileName;
  const auto seal_file = root.path() / "keys" / "ai-vendor.key";
  EXPECT_EQ(file_text(keys_file).find(key), std::string::npos);
  EXPECT_EQ(mode_of(keys_file), 0600u);
  EXPECT_EQ(mode_of(seal_file), 0600u);
  EXPECT_EQ(file_text(seal_file).size(), 32u);

  const auto status = store.status(profile.path(), {"v2", "v1"});
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].vendor_id, "v2");
  EXPECT_FALSE(status[0].has_key);
  EXPECT_EQ(status[0].masked, "未设置");
  EXPECT_TRUE(status[1].has_key);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", url), key);

  // Another data root's key opens nothing: the entry reads as no key.
  const base::TempDir other_root = base::TempDir::create("keys-other-");
  VendorKeyStore other(other_root.path());
  other.set(base::TempDir::create("keys-p2-").path(), "v0", "x", url);
  EXPECT_FALSE(other.status(profile.path(), {"v1"})[0].has_key);
  EXPECT_EQ(other.key_for(profile.path(), "v1", "openai", url), std::nullopt);

  const VendorKeyStatus removed = store.set(profile.path(), "v1", "", "");
  EXPECT_FALSE(removed.has_key);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", url), std::nullopt);

  for (const auto& [bad, text] :
       {std::pair{"", "baseUrl 未填写"},
        {"api.openai.com/v1", "baseUrl 只支持 http/https: api.openai.com/v1"},
        {"file:///etc/passwd", "baseUrl 只支持 http/https: file:///etc/passwd"}}) {
    try {
      store.set(profile.path(), "v1", key, bad);
      ADD_FAILURE() << bad;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), text);
    }
  }
  EXPECT_FALSE(store.status(profile.path(), {"v1"})[0].has_key);
}

// The file's entry of `vendor_id` as JSON text.
std::string entry_text(const std::filesystem::path& profile_dir, std::string_view vendor_id) {
  const json::Value root = json::parse(file_text(profile_dir / kKeysFileName));
  return json::write(*root.find("keys")->find(vendor_id));
}

TEST(VendorKeys, AKeyGoesOnlyToTheOriginItWasStoredFor) {
  const base::TempDir root = base::TempDir::create("keys-root-");
  const base::TempDir profile = base::TempDir::create("keys-profile-");
  VendorKeyStore store(root.path());
  // Long enough that the sealed entry's base64 never holds it by chance, as it may a short one.
  const std::string key = "sk-loopback-vendor-key-1";
  store.set(profile.path(), "v1", key, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(entry_text(profile.path(), "v1").find(key), std::string::npos);
  EXPECT_NE(entry_text(profile.path(), "v1").find(R"("origin":"http://127.0.0.1:8080")"),
            std::string::npos);
  for (const char* same :
       {"http://127.0.0.1:8080/v1", "HTTP://127.0.0.1:8080", "http://127.1:8080/x/"})
    EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", same), key) << same;
  for (const char* other :
       {"http://127.0.0.1:8081/v1", "https://127.0.0.1:8080/v1", "http://0.0.0.0:8080/v1",
        "http://localhost:8080/v1", "http://[::ffff:127.0.0.1]:8080/v1",
        "http://127.0.0.1:8080@127.0.0.1:9/v1", "not a url", ""})
    EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", other), std::nullopt) << other;

  // The origin in the file is bound into the seal: pointing it elsewhere opens nothing.
  std::string text = file_text(profile.path() / kKeysFileName);
  const std::string stored = "http://127.0.0.1:8080";
  text.replace(text.find(stored), stored.size(), "http://127.0.0.1:9999");
  base::write_file_atomic(profile.path() / kKeysFileName, text, 0600);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", "http://127.0.0.1:9999/v1"),
            std::nullopt);
  EXPECT_FALSE(store.status(profile.path(), {"v1"})[0].has_key);
}

// An entry as the store wrote it before origins were kept: nonce, cipher text and tag in base64,
// sealed under the data root's key with the vendor id alone as associated data.
std::string legacy_entry(const std::filesystem::path& data_root, std::string_view vendor_id,
                         std::string_view plain) {
  const std::string key = file_text(data_root / "keys" / "ai-vendor.key");
  std::string out(12 + plain.size() + 16, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  base::fill_random(std::span<std::uint8_t>(bytes, 12));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), bytes);
  EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(vendor_id.data()),
                    static_cast<int>(vendor_id.size()));
  EVP_EncryptUpdate(ctx, bytes + 12, &n, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, bytes + 12 + n, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, bytes + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return base::base64_encode(out);
}

TEST(VendorKeys, AKeyStoredWithoutAnOriginBelongsToItsCatalogueAddress) {
  const base::TempDir root = base::TempDir::create("keys-root-");
  const base::TempDir profile = base::TempDir::create("keys-profile-");
  VendorKeyStore store(root.path());
  store.set(profile.path(), "seed", "x", "https://x.test");  // makes the data root's key
  base::write_file_atomic(
      profile.path() / kKeysFileName,
      R"({"version":1,"keys":{"v1":")" + legacy_entry(root.path(), "v1", "sk-old") + R"("}})",
      0600);
  EXPECT_TRUE(store.status(profile.path(), {"v1"})[0].has_key);
  // Not to a loopback server a request names, whatever type it claims.
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", "http://127.0.0.1:11434/v1"),
            std::nullopt);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "", "https://api.openai.com/v1"), std::nullopt);
  // To the catalogue address of the type; from then on it is stored for that origin.
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", "https://API.openai.com/v1"), "sk-old");
  EXPECT_NE(entry_text(profile.path(), "v1").find(R"("origin":"https://api.openai.com:443")"),
            std::string::npos);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "ollama", "http://127.0.0.1:11434/v1"),
            std::nullopt);
  EXPECT_EQ(store.key_for(profile.path(), "v1", "openai", "https://api.openai.com/v1"), "sk-old");
}

TEST(VendorKeys, ADamagedKeysFileIsReportedAndKeptAsItIs) {
  const base::TempDir root = base::TempDir::create("keys-root-");
  const base::TempDir profile = base::TempDir::create("keys-profile-");
  base::write_file_atomic(profile.path() / kKeysFileName, "not json", 0600);
  VendorKeyStore store(root.path());
  EXPECT_THROW(store.set(profile.path(), "v1", "k", "https://api.openai.com/v1"), Error);
  EXPECT_EQ(file_text(profile.path() / kKeysFileName), "not json");
}

}  // namespace
}  // namespace tallow::ai_gateway
