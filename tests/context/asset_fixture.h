#pragma once
// An asset table built in memory from (key, content) pairs, compressed as the build compresses.
#include <brotli/encode.h>

#include <algorithm>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "context/asset_table.h"

namespace tallow::testing {

inline std::string brotli_compress(const std::string& data, int quality = 5) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                        reinterpret_cast<const uint8_t*>(data.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

class AssetFixture {
 public:
  // Adds a file; `raw_stored` puts the bytes into the table as they are (to store invalid streams).
  AssetFixture& add(std::string key, const std::string& content, bool raw_stored = false) {
    keys_.push_back(std::move(key));
    stored_.push_back(raw_stored ? content : brotli_compress(content));
    return *this;
  }

  context::AssetTableRecord record() {
    entries_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      entries_.push_back(context::AssetEntry{
          keys_[i], reinterpret_cast<const unsigned char*>(stored_[i].data()), stored_[i].size()});
    }
    std::sort(entries_.begin(), entries_.end(),
              [](const auto& a, const auto& b) { return a.key < b.key; });
    return context::AssetTableRecord{entries_.data(), entries_.size()};
  }

 private:
  std::deque<std::string> keys_;
  std::deque<std::string> stored_;
  std::vector<context::AssetEntry> entries_;
};

}  // namespace tallow::testing
