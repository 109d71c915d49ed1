#pragma once
// Real texts nobody on the project wrote, read from Debian packages the tests install: the licence
// texts of /usr/share/common-licenses and the Chinese manual pages of manpages-zh.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unicode.h"

namespace tallow::testing {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The licence text of /usr/share/common-licenses/<name>.
inline std::string common_licence(const std::string& name) {
  return read_whole_file(std::filesystem::path("/usr/share/common-licenses") / name);
}

// The first `count` characters of three bytes in UTF-8 (Chinese text, punctuation) from the
// manual pages of /usr/share/man/zh_CN/man1, in file-name order.
inline std::string chinese_characters(std::size_t count) {
  std::vector<std::filesystem::path> pages;
  for (const auto& e : std::filesystem::directory_iterator("/usr/share/man/zh_CN/man1")) {
    if (e.path().extension() == ".gz") pages.push_back(e.path());
  }
  std::sort(pages.begin(), pages.end());
  std::string out;
  std::size_t taken = 0;
  for (const auto& page : pages) {
    const std::string cmd = "gzip -dc '" + page.string() + "'";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr) continue;
    std::string text;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) text.append(buf, n);
    ::pclose(pipe);
    for (std::size_t pos = 0; pos < text.size() && taken < count;) {
      const base::Utf8Step step = base::decode_utf8(text, pos);
      if (step.valid && step.length == 3) {
        out.append(text, pos, 3);
        ++taken;
      }
      pos += step.length;
    }
    if (taken == count) return out;
  }
  throw std::runtime_error("too few Chinese characters under /usr/share/man/zh_CN/man1");
}

}  // namespace tallow::testing
