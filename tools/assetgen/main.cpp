// Build-time generator of the asset table: compresses every file of the interface's build output
// folder with Brotli and writes
//   <out>/asset_blob.bin   all compressed files, one after another
//   <out>/asset_table.cpp  the entry table, pointing into the blob, which it includes with .incbin
// so the compiler never parses the bytes. Compressed files are cached by content hash, so a build
// recompresses only what changed. Without a build output folder (or without its index.html) the
// table holds a placeholder page, so the core still builds and starts.
//
// Usage: tm-assetgen <dist folder> <out folder> [--quality N]
#include <brotli/encode.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kPlaceholderPage =
    "<!doctype html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"UTF-8\"><title>Tallowmere</title></head>\n"
    "<body style=\"font-family: sans-serif; margin: 3em\">\n"
    "<h1>Tallowmere</h1>\n"
    "<p>界面尚未构建。The interface was not built into this executable: run <code>npm run "
    "build</code> "
    "in <code>ui/</code>, then build again.</p>\n"
    "</body>\n"
    "</html>\n";

struct File {
  std::string key;  // "/index.html"
  fs::path path;    // empty for the placeholder
  std::string content;
  std::string compressed;
  fs::path cached;  // its compressed stream in the cache
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes only when the content differs, so unchanged outputs keep their time stamps.
void write_if_changed(const fs::path& p, const std::string& content) {
  std::error_code ec;
  if (fs::exists(p, ec)) {
    std::ifstream in(p, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == content) return;
  }
  static std::atomic<unsigned> counter{0};
  fs::path tmp = p;
  tmp += ".tmp" + std::to_string(counter.fetch_add(1));
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + tmp.string());
  }
  fs::rename(tmp, p);
}

std::string compress(const std::string& data, int quality) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// A C++ string literal for a key (keys are UTF-8 paths; escape everything outside printable ASCII).
std::string cpp_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7F && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string asm_string(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::vector<File> collect(const fs::path& dist) {
  std::vector<File> files;
  std::error_code ec;
  if (fs::is_directory(dist, ec)) {
    for (auto it = fs::recursive_directory_iterator(dist); it != fs::recursive_directory_iterator();
         ++it) {
      if (!it->is_regular_file()) continue;
      File f;
      f.path = it->path();
      f.key = "/" + fs::relative(it->path(), dist).generic_string();
      files.push_back(std::move(f));
    }
  }
  bool has_index =
      std::any_of(files.begin(), files.end(), [](const File& f) { return f.key == "/index.html"; });
  if (!has_index) {
    File f;
    f.key = "/index.html";
    f.content = kPlaceholderPage;
    files.push_back(std::move(f));
    std::cerr
        << "tm-assetgen: no " << (dist / "index.html").string()
        << "; the table holds a placeholder page (build the interface with npm run build in ui/)\n";
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: tm-assetgen <dist folder> <out folder> [--quality N]\n";
    return 2;
  }
  int quality = BROTLI_MAX_QUALITY;
  for (int i = 3; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--quality") quality = std::atoi(argv[i + 1]);
  }
  try {
    const fs::path dist = argv[1];
    const fs::path out = argv[2];
    const fs::path cache = out / "cache";
    fs::create_directories(cache);

    std::vector<File> files = collect(dist);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::string failure;
    std::mutex failure_mutex;
    auto worker = [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size() && !failed;) {
        File& f = files[i];
        try {
          if (!f.path.empty()) f.content = read_file(f.path);
          f.cached = cache / (tallow::base::sha256_hex(f.content) + "-q" + std::to_string(quality) + ".br");
          std::error_code ec;
          if (fs::exists(f.cached, ec)) {
            f.compressed = read_file(f.cached);
          } else {
            f.compressed = compress(f.content, quality);
            write_if_changed(f.cached, f.compressed);
          }
        } catch (const std::exception& e) {
          std::lock_guard lock(failure_mutex);
          if (!failed.exchange(true)) failure = e.what();
        }
      }
    };
    const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < std::min(hw, 4u); ++t) threads.emplace_back(worker);
    for (auto& t : threads) t.join();
    if (failed) throw std::runtime_error(failure);

    std::string blob;
    std::ostringstream table;
    table << "// Generated by tm-assetgen from the interface's build output; do not edit.\n"
             "#include \"context/embedded_assets.h\"\n\n"
             "asm(\".section .rodata\\n\"\n"
             "    \".balign 16\\n\"\n"
             "    \".globl tm_embedded_asset_blob\\n\"\n"
             "    \".hidden tm_embedded_asset_blob\\n\"\n"
             "    \"tm_embedded_asset_blob:\\n\"\n"
             "    \".incbin \\\""
          << asm_string(fs::absolute(out / "asset_blob.bin").string())
          << "\\\"\\n\"\n"
             "    \".byte 0\\n\"\n"
             "    \".previous\\n\");\n\n"
             "extern \"C\" const unsigned char tm_embedded_asset_blob[];\n\n"
             "namespace tallow::context {\n"
             "namespace {\n"
             "using namespace std::string_view_literals;\n"
             "const AssetEntry kEntries[] = {\n";
    std::size_t uncompressed = 0;
    for (const File& f : files) {
      table << "    {" << cpp_literal(f.key) << "sv, tm_embedded_asset_blob + " << blob.size()
            << ", " << f.compressed.size() << "},\n";
      blob += f.compressed;
      uncompressed += f.content.size();
    }
    table << "};\n"
             "}  // namespace\n\n"
             "AssetTableRecord embedded_asset_table() noexcept {\n"
             "  return AssetTableRecord{kEntries, "
          << files.size()
          << "};\n"
             "}\n\n"
             "}  // namespace tallow::context\n";
    // Cached streams of files no longer in the build output are dropped, so the cache stays small.
    std::vector<fs::path> keep;
    for (const File& f : files) keep.push_back(f.cached);
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (std::find(keep.begin(), keep.end(), entry.path()) == keep.end()) fs::remove(entry.path());
    }
    write_if_changed(out / "asset_blob.bin", blob);
    write_if_changed(out / "asset_table.cpp", table.str());
    std::cout << "tm-assetgen: " << files.size() << " files, " << uncompressed << " bytes -> "
              << blob.size() << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "tm-assetgen: " << e.what() << "\n";
    return 1;
  }
}
