/*
 * Checks the application's fixed configuration and the rules for which disk files the asset
 * protocol may hand out. The first tests build a context over an in-memory asset table and compare
 * its settings, icon and version parsing with known values. The scope tests start with patterns
 * matched against the path text, go on to stored_file_admitted, which judges where a path really
 * leads in a temporary tree with links, and end with the predicate from stored_file_asset_scope,
 * which asks a callback for the profile folder.
 */
#include "context/app_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "context/asset_fixture.h"

namespace tallow::context {
namespace {

TEST(ApplicationContext, CarriesTheConfigurationAndTheHandles) {
  // The record points at strings and entries owned by the fixture, so the fixture has to stay
  // alive while the context is in use.
  testing::AssetFixture fixture;
  fixture.add("/index.html", "<html>page</html>");
  ApplicationContext ctx = build_application_context(fixture.record());

  EXPECT_EQ(ctx.config.product_name, "Tallowmere");
  EXPECT_EQ(ctx.config.version, "0.33.9");
  EXPECT_EQ(ctx.config.identifier, kIdentifier);
  EXPECT_EQ(ctx.package.name, "Tallowmere");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 33, 9, "", ""}));
  EXPECT_EQ(ctx.package.description, "Tallowmere Desktop");
  EXPECT_EQ(ctx.package.package_name, "tallowmere");
  EXPECT_EQ(ctx.package.authors, "");
  // This pattern does not confine requests to stored files; that narrowing is what the
  // StoredFileScope tests check.
  EXPECT_EQ(ctx.config.app.security.asset_protocol.scope, std::vector<std::string>{"**"});
  EXPECT_FALSE(ctx.config.app.security.csp.has_value());
  EXPECT_FALSE(ctx.app_icon.has_value());

  ASSERT_EQ(ctx.config.app.windows.size(), 1u);
  const WindowConfig& w = ctx.config.app.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create);
  EXPECT_EQ(w.title, "Tallowmere");
  EXPECT_EQ(w.width, 1600);
  EXPECT_EQ(w.height, 960);
  EXPECT_EQ(w.min_width, 1200);
  EXPECT_EQ(w.min_height, 720);
  EXPECT_FALSE(w.max_width.has_value());
  EXPECT_FALSE(w.max_height.has_value());
  EXPECT_TRUE(w.maximized);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.use_https_scheme);
  EXPECT_EQ(window_start_url(w), "tallow://localhost/index.html");

  ASSERT_NE(ctx.assets, nullptr);
  EXPECT_EQ(ctx.assets->get("/index.html"), "<html>page</html>");
  // Counts commands, not grants: the capability tests find 106 grants under the same number of
  // keys.
  EXPECT_EQ(ctx.authority.allowed().size(), 97u);
}

TEST(ApplicationContext, DefaultWindowIconIsThirtyTwoSquareWithClearCorners) {
  const WindowIcon& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // Four bytes a pixel: 32 * 32 * 4 = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) {
    // Alpha is the last of a pixel's four bytes, and rows follow one another without padding. For
    // (16, 1) that is (32 + 16) * 4 + 3 = 195.
    return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 1), 255);  // inside the square
}

TEST(ApplicationContext, ParsesVersions) {
  // The pre-release part runs from "-" to "+" and the build part follows "+"; dots inside them are
  // kept.
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5"), (SemVer{1, 2, 3, "rc.1", "build.5"}));
  // Refused in turn: a leading zero, a missing third number, a "-" with nothing after it, and a
  // number too large for 64 bits, which must not wrap round to some smaller version.
  EXPECT_EQ(parse_semver("01.2.3"), std::nullopt);
  EXPECT_EQ(parse_semver("1.2"), std::nullopt);
  EXPECT_EQ(parse_semver("1.2.3-"), std::nullopt);
  EXPECT_EQ(parse_semver("99999999999999999999.0.0"), std::nullopt);
}

}  // namespace
}  // namespace tallow::context

namespace tallow::context {
namespace {

TEST(ApplicationContext, AssetScopeAdmitsByPattern) {
  // The first member is false here and true in the next config; patterns admit paths under both,
  // so it does not switch the matching off.
  AssetAccessConfig any{false, {"**"}};
  EXPECT_TRUE(asset_scope_admits(any, "/home/u/a.pdf"));
  // "*" and "?" stay within one path component while "**" crosses them. In /home/u/docs/a/b.pdf
  // "*" takes u and "**" takes a/b.pdf; /home/u/x/docs/a.pdf would need "*" to take u/x. "?"
  // stands for exactly one character, so ab.txt fails.
  AssetAccessConfig some{true, {"/home/*/docs/**", "/tmp/?.txt"}};
  EXPECT_TRUE(asset_scope_admits(some, "/home/u/docs/a/b.pdf"));
  EXPECT_FALSE(asset_scope_admits(some, "/home/u/x/docs/a.pdf"));
  EXPECT_TRUE(asset_scope_admits(some, "/tmp/a.txt"));
  EXPECT_FALSE(asset_scope_admits(some, "/tmp/ab.txt"));
  EXPECT_FALSE(asset_scope_admits(AssetAccessConfig{}, "/x"));
}

}  // namespace
}  // namespace tallow::context

namespace tallow::context {
namespace {

namespace fs = std::filesystem;

// A profile folder with one stored file, a preview, a file beside the workspaces folder and links
// that lead in and out.
class StoredFileScope : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/tm-asset-scope-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "profile/workspaces/ws1/_preview_cache");
    touch(root_ / "profile/workspaces/ws1/a.pdf");
    touch(root_ / "profile/workspaces/ws1/_preview_cache/a.png");
    touch(root_ / "profile/app.db");
    touch(root_ / "secret.txt");
    // Judged by spelling, out.txt would pass and in.pdf would not; the two links make sure that
    // the resolved target decides.
    fs::create_symlink(root_ / "secret.txt", root_ / "profile/workspaces/ws1/out.txt");
    fs::create_symlink(root_ / "profile/workspaces/ws1/a.pdf", root_ / "in.pdf");
  }
  void TearDown() override { fs::remove_all(root_); }
  // The temporary stream is closed at the end of the statement, so the file is complete on return.
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }
  fs::path root_;
};

TEST_F(StoredFileScope, AdmitsOnlyFilesInsideTheWorkspacesFolder) {
  const std::optional<fs::path> ws = root_ / "profile/workspaces";
  struct Case {
    std::string path;
    bool admitted;
  };
  // In ws1/../../app.db the first ".." leads to workspaces and the second to profile, so the path
  // is really profile/app.db. The workspaces folder itself is not a file inside it, and
  // workspacesX shares its leading text without being the same folder, so a plain string prefix
  // would not do.
  const std::vector<Case> cases = {
      {at("profile/workspaces/ws1/a.pdf"), true},
      {at("profile/workspaces/ws1/_preview_cache/a.png"), true},
      {at("profile/workspaces/ws1/missing.pdf"), true},  // judged by its folder; serving says 404
      {at("profile/app.db"), false},
      {at("secret.txt"), false},
      {at("profile/workspaces/ws1/out.txt"), false},  // a link inside that leads out
      {at("in.pdf"), true},                           // a link outside that leads in
      {at("profile/workspaces/ws1/../../app.db"), false},
      {at("profile/workspaces"), false},
      {at("profile/workspacesX/a.pdf"), false},
      {"profile/workspaces/ws1/a.pdf", false},  // relative
      {"", false},
      {"/etc/hostname", false},
  };
  for (const Case& c : cases) EXPECT_EQ(stored_file_admitted(ws, c.path), c.admitted) << c.path;
}

TEST_F(StoredFileScope, NothingWithoutAnActiveProfile) {
  EXPECT_FALSE(stored_file_admitted(std::nullopt, at("profile/workspaces/ws1/a.pdf")));
  // A callback that throws, as when nobody is signed in, has to end in a refusal and not in an
  // exception reaching the caller.
  auto none = stored_file_asset_scope(asset_protocol_config(), []() -> fs::path {
    throw std::runtime_error("请先登录后再操作本地文件");
  });
  EXPECT_FALSE(none(at("profile/workspaces/ws1/a.pdf")));
  // The callback gives the profile folder, one level above the folder stored_file_admitted takes,
  // so the scope adds "workspaces" itself.
  auto some = stored_file_asset_scope(asset_protocol_config(), [this] { return root_ / "profile"; });
  EXPECT_TRUE(some(at("profile/workspaces/ws1/a.pdf")));
  EXPECT_FALSE(some(at("profile/app.db")));
}

}  // namespace
}  // namespace tallow::context
