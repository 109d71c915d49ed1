// Pictures' card thumbnails in the preview cache: named by the stored file's hash, reused while
// the file is unchanged (and then neither hashed nor decoded again), made anew when it changes,
// shared by identical files, and none for a picture that cannot be decoded.
#include "preview/preview_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/hash.h"
#include "imaging/image_decoder.h"
#include "support/build_paths.h"
#include "support/png_header.h"
#include "support/storage_testing.h"

namespace tallow::preview {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string fixture(const std::string& name) {
  return base::read_file(tallow::testing::fixtures_dir().string() + "/imaging/" + name);
}

struct ImageThumbnails : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("image-thumb-");
  fs::path cache = tmp.path() / "workspaces/ws/_preview_cache";
  std::vector<std::string> warnings;
  PreviewLog log = [this](LogLevel level, std::string_view text) {
    if (level == LogLevel::Warn) warnings.emplace_back(text);
  };

  ConversionSource store(const std::string& id, const std::string& bytes) {
    const fs::path file = tmp.path() / "stored" / (id + ".jpg");
    testing::write_file(file, bytes);
    return {file, tmp.path(), "ws", id};
  }
  std::optional<std::string> thumb(const ConversionSource& s,
                                   ThumbnailMaking making = ThumbnailMaking::Make) {
    return image_thumbnail(s, making, log);
  }
  static imaging::ImageHeader header(const std::string& path) {
    return imaging::read_image_header(base::read_file(path));
  }
  std::vector<std::string> cache_files() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(cache, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ImageThumbnails, NamedByHashReusedWhileUnchangedAndMadeAnewWhenChanged) {
  const std::string photo = fixture("blue-600x400.jpg");
  const ConversionSource a = store("r1", photo);
  EXPECT_FALSE(thumb(a, ThumbnailMaking::LookUpOnly));  // nothing made yet, and nothing made now
  EXPECT_TRUE(cache_files().empty());

  const std::optional<std::string> first = thumb(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, path_text(cache / (base::sha256_hex(photo) + ".thumb.jpg")));
  // Covering the card's picture box on a display of twice the density.
  EXPECT_EQ(header(*first).width, 276u);
  EXPECT_EQ(header(*first).height, 184u);
  EXPECT_EQ(thumb(a, ThumbnailMaking::LookUpOnly), first);

  // Unchanged: the cached file is answered as it is, not made again.
  testing::write_file(*first, "kept");
  EXPECT_EQ(thumb(a), first);
  EXPECT_EQ(base::read_file(*first), "kept");
  fs::remove(*first);
  EXPECT_FALSE(thumb(a, ThumbnailMaking::LookUpOnly));
  ASSERT_EQ(thumb(a), first);  // made again when it went away
  EXPECT_EQ(header(*first).width, 276u);

  // Another resource with the same bytes shares the thumbnail.
  EXPECT_EQ(thumb(store("r2", photo)), first);

  // New content under the same name: another hash, another thumbnail; the old key is no answer.
  const std::string tall = fixture("grey-2480x3508.png");
  testing::write_file(a.stored_file, tall);
  EXPECT_FALSE(thumb(a, ThumbnailMaking::LookUpOnly));
  const std::optional<std::string> changed = thumb(a);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, path_text(cache / (base::sha256_hex(tall) + ".thumb.jpg")));
  EXPECT_EQ(header(*changed).width, 208u);
  EXPECT_EQ(header(*changed).height, 294u);
  EXPECT_TRUE(warnings.empty());

  // Alpha is kept, in a PNG.
  const std::optional<std::string> alpha = thumb(store("r3", fixture("green-alpha-4x2.png")));
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(alpha->ends_with(".thumb.png"));
}

TEST_F(ImageThumbnails, UnreadablePicturesHaveNone) {
  std::string jpeg_bomb = fixture("blue-600x400.jpg");
  const std::size_t frame = jpeg_bomb.find("\xFF\xC0");
  for (std::size_t at : {frame + 5, frame + 7}) jpeg_bomb.replace(at, 2, "\xEA\x60");
  struct Case {
    const char* id;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"cut", fixture("blue-600x400.jpg").substr(0, 600), ""},
      {"text", "not a picture", ""},
      {"png-bomb", testing::png_header_only(20'000, 20'000), "image too large: 20000x20000 pixels"},
      {"jpeg-bomb", jpeg_bomb, "image too large: 60000x60000 pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    warnings.clear();
    EXPECT_FALSE(thumb(store(c.id, c.bytes)));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_THAT(warnings[0], HasSubstr("图片缩略图生成失败: "));
    EXPECT_THAT(warnings[0], HasSubstr(c.reason));
  }
  // No thumbnail and no key was left behind; a missing stored file is no warning.
  EXPECT_FALSE(thumb({tmp.path() / "stored/none.jpg", tmp.path(), "ws", "none"}));
  for (const std::string& name : cache_files()) ADD_FAILURE() << name;
}

}  // namespace
}  // namespace tallow::preview
