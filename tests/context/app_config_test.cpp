#include "context/app_config.h"

#include <gtest/gtest.h>

#include "context/asset_fixture.h"

namespace tallow::context {
namespace {

TEST(ApplicationContext, CarriesTheConfigurationAndTheHandles) {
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
  EXPECT_EQ(ctx.authority.allowed().size(), 97u);
}

TEST(ApplicationContext, DefaultWindowIconIsThirtyTwoSquareWithClearCorners) {
  const WindowIcon& icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto alpha = [&](int x, int y) {
    return icon.rgba[static_cast<std::size_t>((y * 32 + x) * 4 + 3)];
  };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 1), 255);  // inside the square
}

TEST(ApplicationContext, ParsesVersions) {
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5"), (SemVer{1, 2, 3, "rc.1", "build.5"}));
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
  AssetAccessConfig any{false, {"**"}};
  EXPECT_TRUE(asset_scope_admits(any, "/home/u/a.pdf"));
  AssetAccessConfig some{true, {"/home/*/docs/**", "/tmp/?.txt"}};
  EXPECT_TRUE(asset_scope_admits(some, "/home/u/docs/a/b.pdf"));
  EXPECT_FALSE(asset_scope_admits(some, "/home/u/x/docs/a.pdf"));
  EXPECT_TRUE(asset_scope_admits(some, "/tmp/a.txt"));
  EXPECT_FALSE(asset_scope_admits(some, "/tmp/ab.txt"));
  EXPECT_FALSE(asset_scope_admits(AssetAccessConfig{}, "/x"));
}

}  // namespace
}  // namespace tallow::context
