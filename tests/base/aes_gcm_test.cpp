// AES-256-GCM against NIST's vectors (CAVS 14.0 as Debian's python3-cryptography-vectors ships
// them): every case with a 96-bit IV, a 128-bit tag and no associated data seals to its
// ciphertext and tag, and opens to its plaintext or, where NIST says FAIL, is refused.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/aes_gcm.h"
#include "base/error.h"

namespace tallow::base {
namespace {

const std::string kVectors = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM/";

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The cases of one response file whose section has the lengths we use; each case maps its field
// names (Key, IV, PT, CT, Tag, and FAIL when present) to their hex texts.
std::vector<std::map<std::string, std::string>> read_cases(const std::string& file) {
  std::ifstream in(kVectors + file);
  std::vector<std::map<std::string, std::string>> cases;
  std::map<std::string, std::string> section;
  bool in_case = false;
  std::string line;
  const auto ours = [&] {
    return section["IVlen"] == "96" && section["AADlen"] == "0" && section["Taglen"] == "128";
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > 2 && line.front() == '[') {
      const auto eq = line.find(" = ");
      if (eq != std::string::npos)
        section[line.substr(1, eq - 1)] = line.substr(eq + 3, line.size() - eq - 4);
      in_case = false;
      continue;
    }
    if (line.rfind("Count = ", 0) == 0) {
      in_case = ours();
      if (in_case) cases.emplace_back();
      continue;
    }
    if (!in_case) continue;
    if (line == "FAIL") {
      cases.back()["FAIL"] = "";
      continue;
    }
    const auto eq = line.find(" =");
    if (eq == std::string::npos) continue;
    const std::size_t value = line.find_first_not_of(' ', eq + 2);
    cases.back()[line.substr(0, eq)] = value == std::string::npos ? "" : line.substr(value);
  }
  return cases;
}

template <std::size_t N>
std::array<unsigned char, N> bytes(const std::string& hex) {
  const std::string raw = unhex(hex);
  std::array<unsigned char, N> out{};
  EXPECT_EQ(raw.size(), N);
  std::copy_n(raw.begin(), std::min(N, raw.size()), out.begin());
  return out;
}

TEST(AesGcmTest, SealsAsNistSays) {
  const auto cases = read_cases("gcmEncryptExtIV256.rsp");
  ASSERT_GE(cases.size(), 75u) << "install python3-cryptography-vectors";
  for (const auto& c : cases) {
    const auto key = bytes<kAesGcmKeySize>(c.at("Key"));
    const auto iv = bytes<kAesGcmNonceSize>(c.at("IV"));
    EXPECT_EQ(aes256_gcm_seal(key, iv, unhex(c.at("PT"))), unhex(c.at("CT") + c.at("Tag")))
        << c.at("Key");
  }
}

TEST(AesGcmTest, OpensOrRefusesAsNistSays) {
  const auto cases = read_cases("gcmDecrypt256.rsp");
  ASSERT_GE(cases.size(), 75u) << "install python3-cryptography-vectors";
  std::size_t refused = 0;
  for (const auto& c : cases) {
    const auto key = bytes<kAesGcmKeySize>(c.at("Key"));
    const auto iv = bytes<kAesGcmNonceSize>(c.at("IV"));
    const std::string sealed = unhex(c.at("CT") + c.at("Tag"));
    if (c.count("FAIL") != 0) {
      ++refused;
      try {
        aes256_gcm_open(key, iv, sealed);
        ADD_FAILURE() << "opened " << c.at("Key");
      } catch (const Error& e) {
        EXPECT_EQ(e.text(), "aead::Error");
      }
    } else {
      EXPECT_EQ(aes256_gcm_open(key, iv, sealed), unhex(c.at("PT"))) << c.at("Key");
    }
  }
  EXPECT_GT(refused, 10u);
  // Too short to hold a tag.
  const auto key = bytes<kAesGcmKeySize>(cases[0].at("Key"));
  const auto iv = bytes<kAesGcmNonceSize>(cases[0].at("IV"));
  EXPECT_THROW(aes256_gcm_open(key, iv, std::string(15, 'x')), Error);
}

}  // namespace
}  // namespace tallow::base
