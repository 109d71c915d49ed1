/*
 * Checks how a page request is answered from the asset table: the path is normalised, looked up
 * with fallbacks, decompressed and given a content type. AppSchemeTest sends whole requests
 * through serve_app_request over a small table; the later tests take the steps one at a time, with
 * normalize_request_path and asset_key for the path, content_type_for for the type and
 * brotli_decompress for the bytes. A path without an entry gets the index page with status 200
 * when the table has one, so a failed lookup shows in the body and not in the status.
 */
#include "context/asset_table.h"

#include <gtest/gtest.h>

#include <string>

#include "context/asset_fixture.h"

namespace tallow::context {
namespace {

// The bodies differ so that a test can tell which entry answered; kJs is the exception, stored
// under both app.js and worker.mjs.
const std::string kIndex =
    "<!doctype html>\n<html lang=\"zh-CN\"><head><title>t</title></head><body></body></html>\n";
const std::string kAbout = "<!DOCTYPE html><html><body>about</body></html>";
const std::string kDocs = "<html><body>docs</body></html>";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 32 32\"></svg>";
const std::string kJs = "export const answer = 42;\n";
// The explicit length keeps the zero bytes; built from a plain C string, the text would end at the
// first of them. The count is 8 bytes of signature, 4 of chunk length and 4 of chunk name.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
const std::string kJson = "{\"a\":1}";
const std::string kText = "hello";

class AppSchemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The keys may be added in any order, as record() sorts the entries before handing them out.
    fixture_.add("/index.html", kIndex)
        .add("/about.html", kAbout)
        .add("/docs/index.html", kDocs)
        .add("/favicon.svg", kSvg)
        .add("/assets/app.js", kJs)
        .add("/assets/worker.mjs", kJs)
        .add("/assets/logo.png", kPng)
        .add("/assets/data.json", kJson)
        .add("/assets/broken.js", "this is not a brotli stream", /*raw_stored=*/true)
        .add("/\xE4\xB8\xAD\xE6\x96\x87.txt", kText);
    handle_ = std::make_unique<AssetHandle>(fixture_.record());
  }

  // Owns the bytes the handle's record points at. It is declared before handle_, so it is
  // destroyed after it.
  testing::AssetFixture fixture_;
  std::unique_ptr<AssetHandle> handle_;
};

TEST_F(AppSchemeTest, AnswersRequestsFromTheTableWithFallbacksAndTypes) {
  struct Case {
    const char* path;
    const std::string* body;
    const char* type;
  };
  // "/docs" has no entry of its own and no /docs.html, so /docs/index.html answers;
  // "/workspace/42/files" fits none of these forms and ends at /index.html. The type follows the
  // bytes sent: broken.js cannot be decoded, so its request gets the index page as text/html in
  // spite of the ".js". The escapes in the %E4 row decode to the six UTF-8 bytes in the stored
  // key.
  const Case cases[] = {
      {"/", &kIndex, "text/html"},
      {"", &kIndex, "text/html"},
      {"/index.html", &kIndex, "text/html"},
      {"/index", &kIndex, "text/html"},               // ".html" fallback
      {"/about", &kAbout, "text/html"},               // ".html" fallback
      {"/docs", &kDocs, "text/html"},                 // "/index.html" fallback
      {"/docs/", &kDocs, "text/html"},                // trailing "/" removed first
      {"/assets/", &kIndex, "text/html"},             // no folder page: the page itself
      {"/workspace/42/files", &kIndex, "text/html"},  // a client-side route
      {"/assets/missing.png", &kIndex, "text/html"},  // typed by its HTML content
      {"/missing.svg", &kIndex, "image/svg+xml"},     // ".svg" skips sniffing
      {"/favicon.svg", &kSvg, "image/svg+xml"},
      {"/assets/app.js", &kJs, "text/javascript"},
      {"/assets/worker.mjs", &kJs, "text/javascript"},
      {"/assets/logo.png", &kPng, "image/png"},  // sniffed: "png" has no row of its own
      {"/assets/data.json", &kJson, "application/json"},
      {"/assets/%61pp.js", &kJs, "text/javascript"},  // percent-decoded
      {"/assets\\app.js", &kJs, "text/javascript"},   // "\" separates components too
      {"/assets//app.js", &kJs, "text/javascript"},   // empty components vanish
      {"/INDEX.HTML", &kIndex, "text/html"},          // keys compare byte for byte
      {"/Assets/app.js", &kIndex, "text/html"},
      {"/assets/broken.js", &kIndex, "text/html"},  // undecodable bytes count as absent
      {"/%E4%B8%AD%E6%96%87.txt", &kText, "text/plain"},
      {"/a%FFb", &kIndex, "text/html"},  // ill-formed UTF-8 becomes U+FFFD
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    AssetResponse r = serve_app_request(*handle_, c.path);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, *c.body);
    EXPECT_EQ(r.content_type, c.type);
  }
}

TEST_F(AppSchemeTest, GetAnswersExactKeysOnly) {
  // get() does none of the path handling of a request: a slash too many at the end or one missing
  // at the front is a miss.
  EXPECT_EQ(handle_->get("/assets/app.js"), kJs);
  EXPECT_EQ(handle_->get("/assets/app.js/"), std::nullopt);
  EXPECT_EQ(handle_->get("assets/app.js"), std::nullopt);
  EXPECT_EQ(handle_->get("/assets/broken.js"), std::nullopt);
  // iterate() also lists broken.js, although get() cannot decode it.
  EXPECT_EQ(handle_->iterate().size(), 10u);
}

TEST(AppScheme, TableWithoutPageFailsWithTheAssetNotFoundText) {
  testing::AssetFixture fixture;
  fixture.add("/assets/app.js", kJs);
  AssetHandle handle(fixture.record());
  AssetResponse r = serve_app_request(handle, "/some/route/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  // The message names the normalised path: "/some/route/" has lost one slash at each end.
  EXPECT_EQ(r.body, "asset not found: some/route");
}

// The install script puts WenQuanYi Micro Hei on every machine the tests run on.
TEST(AppScheme, FontPathAnswersTheMachinesChineseFontAndNothingElseOfTheDisk) {
  testing::AssetFixture fixture;
  fixture.add("/index.html", "<html></html>");
  AssetHandle handle(fixture.record());
  // The table holds just the index page, so this answer cannot come from it.
  AssetResponse font = serve_app_request(handle, kChineseFontPath);
  EXPECT_EQ(font.status, 200);
  EXPECT_EQ(font.content_type, "font/collection");
  // "ttcf" is the tag that opens a TrueType collection. The rest depends on the font installed and
  // is not compared.
  EXPECT_EQ(font.body.substr(0, 4), "ttcf");
  // Only the exact path: anything beside it is an ordinary page request.
  for (const char* path : {"/system-fonts/chinese/../../etc/passwd", "/system-fonts/",
                           "/system-fonts/chinese%2F..%2Fx"}) {
    // The index body shows that these paths went through the ordinary table lookup, the one with
    // encoded slashes included.
    AssetResponse other = serve_app_request(handle, path);
    EXPECT_EQ(other.body, "<html></html>") << path;
  }
}

TEST(AppScheme, NormalizesRequestPaths) {
  // Nothing is left of "/" once its slash is removed, and an empty path stands for the index page.
  EXPECT_EQ(normalize_request_path("/"), "index.html");
  EXPECT_EQ(normalize_request_path("//"), "index.html");  // one "/" off each end
  EXPECT_EQ(normalize_request_path("/a/b/"), "a/b");
  EXPECT_EQ(normalize_request_path("/a%20b"), "a b");
  EXPECT_EQ(normalize_request_path("/a%2"), "a%2");  // an incomplete escape stays
  EXPECT_EQ(normalize_request_path("/%zz"), "%zz");
  // C3 opens a two-byte UTF-8 sequence that is never completed, so it is replaced by U+FFFD, the
  // bytes EF BF BD.
  EXPECT_EQ(normalize_request_path("/x%C3"), "x\xEF\xBF\xBD");
  // Normalised paths have no leading slash but table keys do; asset_key puts it back and drops "."
  // components.
  EXPECT_EQ(asset_key("assets/index.css"), "/assets/index.css");
  EXPECT_EQ(asset_key("./a/./b"), "/a/b");
}

TEST(AppScheme, TypesByExtensionWhenNothingIsSniffed) {
  // The body given below matches no content signature, so the name decides. An unknown, missing or
  // upper-case extension gives text/html, which is why a.JS is not JavaScript and a.wasm.map is
  // not typed as wasm; bin is a known one with the generic binary type.
  const std::pair<const char*, const char*> cases[] = {
      {"a.bin", "application/octet-stream"},
      {"a.css", "text/css"},
      {"a.less", "text/css"},
      {"a.sass", "text/css"},
      {"a.styl", "text/css"},
      {"a.csv", "text/csv"},
      {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.js", "text/javascript"},
      {"a.mjs", "text/javascript"},
      {"a.json", "application/json"},
      {"a.jsonld", "application/ld+json"},
      {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"},
      {"a.svg", "image/svg+xml"},
      {"a.txt", "text/plain"},
      {"a.wasm.map", "text/html"},
      {"noextension", "text/html"},
      {"dir.v2/file", "text/html"},
      {"a.JS", "text/html"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(content_type_for(path, "plain words"), type);
  }
}

TEST(AppScheme, SniffsContentBeforeTheExtension) {
  // The bodies are all sent as file.js, so one that went unrecognised would come out as
  // text/javascript. Entries with zero bytes need an explicit length. RIFF is a shared container,
  // and WEBP at offset 8 is what marks the picture. Blanks before the doctype are skipped.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF89a....", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"%PDF-1.7\n", "application/pdf"},
      {"PK\x03\x04 plain archive", "application/zip"},
      {std::string("\0asm\x01\0\0\0", 8), "application/wasm"},
      {"wOF2....", "font/woff2"},
      {"  <!DOCTYPE html><html>", "text/html"},
      {"<html>", "text/html"},
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"#!/bin/sh\n", "text/x-shellscript"},
  };
  for (const auto& [body, type] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(content_type_for("file.js", body), type);
  }
  // A ".svg" request is typed by its name whatever it holds; "<htmlx" is no HTML tag.
  EXPECT_EQ(content_type_for("x.svg", "<html>"), "image/svg+xml");
  EXPECT_EQ(content_type_for("x.js", "<htmlx>"), "text/javascript");
}

TEST(Brotli, DecodesLargeStreamsAndRefusesBrokenOnes) {
  std::string big;
  // The largest product is 199,999 * 7919 = 1,583,792,081, which still fits a 32-bit int. The text
  // comes to nearly a megabyte, far more than its compressed form, so the output has to grow well
  // past the input size.
  for (int i = 0; i < 200'000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  const std::string packed = testing::brotli_compress(big, 9);
  auto out =
      brotli_decompress(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, big);

  // Half a stream must give no result at all, not the part decoded so far.
  const std::string truncated = packed.substr(0, packed.size() / 2);
  EXPECT_EQ(
      brotli_decompress(reinterpret_cast<const unsigned char*>(truncated.data()), truncated.size()),
      std::nullopt);
  // The stream itself is complete here; the one byte left over after its end is enough to refuse
  // it.
  const std::string trailing = packed + "x";
  EXPECT_EQ(
      brotli_decompress(reinterpret_cast<const unsigned char*>(trailing.data()), trailing.size()),
      std::nullopt);
  // Compressing nothing still yields a stream, and decoding it gives an empty string, which must
  // stay distinct from the std::nullopt of a failure.
  const std::string empty_stream = testing::brotli_compress("");
  EXPECT_EQ(brotli_decompress(reinterpret_cast<const unsigned char*>(empty_stream.data()),
                              empty_stream.size()),
            std::string());
}

}  // namespace
}  // namespace tallow::context
