#pragma once
// The application's configuration, fixed when the executable is built, and the application context
// that start-up builds from it once (with the capability and the asset table) and hands to the
// desktop host, which keeps it for the life of the process.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.h"
#include "context/capability.h"

namespace tallow::context {

// The application's identity.
inline constexpr std::string_view kProductName = "Tallowmere";
inline constexpr std::string_view kVersion = "0.33.9";
inline constexpr std::string_view kIdentifier = "com.tallowmere.desktop";

// The app scheme: the interface's pages are served under this origin.
inline constexpr std::string_view kAppScheme = "tallow";
inline constexpr std::string_view kAppOrigin = "tallow://localhost";
inline constexpr std::string_view kAppBaseUrl = "tallow://localhost/";
// The asset scheme: local files by absolute path ("asset://localhost/<percent-encoded path>").
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kDevServerUrl = "http://localhost:5173/";

struct LogicalPosition {
  double x = 0;
  double y = 0;
};

struct PreventOverflow {
  bool enabled = false;                // the flag form
  std::optional<double> margin_width;  // the margin form
  std::optional<double> margin_height;
};

struct WindowEffectsConfig {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<std::uint32_t> color;  // 0xRRGGBBAA
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A page of the application by path, or an outside address.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value = "index.html";
};

enum class TitleBarStyle { Visible, Transparent, Overlay };

// The window record: every key the configuration knows, each with the value it takes when left out.
struct WindowConfig {
  std::string label;
  bool create = true;
  WebviewUrl url;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool center = false;
  std::optional<double> x;
  std::optional<double> y;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<PreventOverflow> prevent_overflow;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  std::string title = "Tallowmere";  // the host's default title
  bool fullscreen = false;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool maximized = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  std::optional<std::string> window_classname;
  std::optional<std::string> theme;  // "light" or "dark"
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::optional<LogicalPosition> traffic_light_position;
  bool hidden_title = false;
  bool accept_first_mouse = false;
  std::optional<std::string> tabbing_identifier;
  std::optional<std::string> additional_browser_args;
  bool shadow = true;
  std::optional<WindowEffectsConfig> window_effects;
  bool incognito = false;
  std::optional<std::string> parent;
  std::optional<std::string> proxy_url;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  std::optional<bool> devtools;
  std::optional<Rgba> background_color;
  std::optional<std::string> background_throttling;  // "disabled", "suspend", "throttle"
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool disable_input_accessory_view = false;
  std::optional<std::string> data_directory;
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;
  std::string scroll_bar_style = "default";
};

struct AssetAccessConfig {
  bool enable = false;
  std::vector<std::string> scope;  // path patterns; "**" admits every path
};

// The asset scheme's scope the application is built with.
AssetAccessConfig asset_protocol_config();

// Whether the asset scheme admits a local file: its path matches one of the scope's patterns ("**"
// any run of characters, "*" any run without "/", "?" one character). The enable flag is not read.
bool asset_scope_admits(const AssetAccessConfig& config, std::string_view path);

// Whether the asset scheme may serve `path` as a stored file: an absolute path that, with symbolic
// links resolved, lies inside `workspaces` (the active profile's workspaces folder, which holds the
// stored files and each workspace's preview cache). With no folder (no active profile) nothing is
// admitted. Never throws.
bool stored_file_admitted(const std::optional<std::filesystem::path>& workspaces,
                          std::string_view path);

// The asset scheme's admission rule for a host: the scope's patterns and stored_file_admitted,
// the workspaces folder taken from `profile_dir` at each request (a throw counts as no profile).
std::function<bool(std::string_view)> stored_file_asset_scope(
    AssetAccessConfig config, std::function<std::filesystem::path()> profile_dir);

struct ApplicationSecurityConfig {
  std::optional<std::string> csp;
  std::optional<std::string> dev_csp;
  bool freeze_prototype = false;
  bool dangerous_disable_asset_csp_modification = false;
  AssetAccessConfig asset_protocol;
  std::string pattern = "brownfield";
  std::vector<std::string> capabilities;
  std::optional<std::map<std::string, std::string>> headers;
};

struct AppSection {
  std::vector<WindowConfig> windows;
  ApplicationSecurityConfig security;
  bool tray_icon = false;
  bool with_global_api = false;
  bool macos_private_api = false;
  bool enable_gtk_app_id = false;
};

struct BuildSection {
  std::string dev_url;        // validated when the executable is built
  std::string frontend_dist;  // relative to the core's project folder
};

struct BundleSection {
  bool active = true;
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
  bool use_local_tools_dir = false;
  bool create_updater_artifacts = false;
  bool allow_downgrades = true;
};

struct ApplicationConfig {
  std::string product_name;
  std::optional<std::string> main_binary_name;
  std::string version;
  std::string identifier;
  std::optional<std::string> schema;
  AppSection app;
  BuildSection build;
  BundleSection bundle;
  std::map<std::string, std::string> plugins;  // plugin name -> JSON text; empty

  // The window of that label, or nullptr.
  const WindowConfig* window(std::string_view label) const;
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]"; nothing when the text is no version.
std::optional<SemVer> parse_semver(std::string_view text);

struct PackageMetadata {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// 32 x 32 RGBA pixels (straight alpha, rows from the top) in the executable's constant data.
struct WindowIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

const WindowIcon& default_window_icon();

struct ApplicationContext {
  ApplicationConfig config;
  PackageMetadata package;
  std::optional<WindowIcon> app_icon;  // not set
  WindowIcon default_icon;
  PermissionAuthority authority;
  std::unique_ptr<AssetHandle> assets;
};

// The main window's record.
WindowConfig main_window_config();

// Builds the context; the asset table record is moved into a new asset handle. It has no error
// result: its inputs are constants checked when the executable is built.
ApplicationContext build_application_context(AssetTableRecord assets);

// The URL the host loads for a window's page.
std::string window_start_url(const WindowConfig& window);

}  // namespace tallow::context
