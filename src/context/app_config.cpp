/*
 * Builds the application's fixed configuration and context, and decides which local files the
 * asset scheme may serve. The version and development address are parsed by constexpr helpers, so
 * a malformed constant stops the build; parse_semver reuses the same splitter at run time and adds
 * a range check. An asset request must pass two tests in turn: the scope's glob patterns, then a
 * check that the resolved path lies inside the active profile's workspaces folder.
 */
#include "context/app_config.h"

#include <charconv>
#include <utility>

#include "base/fs.h"

namespace tallow::context {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A numeric identifier of a version: digits, no leading zero unless it is "0".
constexpr bool valid_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

constexpr bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = 0;
  // The bound includes s.size() so that a trailing dot is caught: for "a." the second round starts
  // at 2, finds an empty identifier and returns false.
  while (start <= s.size()) {
    std::size_t end = s.find('.', start);
    if (end == std::string_view::npos) end = s.size();
    if (end == start) return false;
    for (std::size_t i = start; i < end; ++i) {
      char c = s[i];
      if (!(is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
        return false;
    }
    start = end + 1;
  }
  return true;
}

// The parts are views into the parsed text, which must outlive them. They count only when ok is
// true; an early return leaves it false.
struct VersionParts {
  std::string_view major, minor, patch, pre, build;
  bool ok = false;
};

constexpr VersionParts split_version(std::string_view text) {
  VersionParts parts;
  std::string_view core = text;
  // The build part is cut off first because it may itself contain '-': "1.2.3+a-b" has build "a-b"
  // and no pre-release part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    parts.build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!valid_identifiers(parts.build)) return parts;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    parts.pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!valid_identifiers(parts.pre)) return parts;
  }
  auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return parts;
  auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return parts;
  parts.major = core.substr(0, d1);
  parts.minor = core.substr(d1 + 1, d2 - d1 - 1);
  parts.patch = core.substr(d2 + 1);
  parts.ok = valid_number(parts.major) && valid_number(parts.minor) && valid_number(parts.patch);
  return parts;
}

// "scheme://host[:port]/path" with a non-empty host and, when present, a decimal port.
constexpr bool valid_http_url(std::string_view url) {
  std::string_view rest;
  if (url.substr(0, 7) == "http://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "https://") {
    rest = url.substr(8);
  } else {
    return false;
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.empty()) return false;
  if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (!is_digit(c)) return false;
    }
  }
  return true;
}

// The constants parsed while the context is built are checked here, when the executable is built.
static_assert(split_version(kVersion).ok, "the version text parses");
static_assert(valid_http_url(kDevServerUrl), "the development server address parses");

// Ignores the conversion result, so callers must have checked digits and range first, as
// parse_semver does.
std::uint64_t to_u64(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// Matches the whole of s against p by recursion: each wildcard tries successively longer runs and
// matches the remainder of the pattern against what is left.
bool glob_path(std::string_view p, std::string_view s) {
  if (p.empty()) return s.empty();
  // Must come before the single-star case, which would otherwise treat "**" as two stars that
  // cannot cross '/'.
  if (p.substr(0, 2) == "**") {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_path(p.substr(2), s.substr(i))) return true;
    }
    return false;
  }
  if (p[0] == '*') {
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (glob_path(p.substr(1), s.substr(i))) return true;
      // The break follows the attempt at this position, so the star may end right before a slash
      // but never consume it: "*.png" matches "a.png" but not "a/b.png".
      if (i < s.size() && s[i] == '/') break;
    }
    return false;
  }
  if (s.empty()) return false;
  if (p[0] == '?' ? s[0] != '/' : p[0] == s[0]) return glob_path(p.substr(1), s.substr(1));
  return false;
}

}  // namespace

// The "**" pattern lets every path through the scope test, so in stored_file_asset_scope it is the
// workspaces check that narrows what is served.
AssetAccessConfig asset_protocol_config() { return AssetAccessConfig{false, {"**"}}; }

bool asset_scope_admits(const AssetAccessConfig& config, std::string_view path) {
  for (const std::string& pattern : config.scope) {
    if (pattern == "**" || glob_path(pattern, path)) return true;
  }
  return false;
}

bool stored_file_admitted(const std::optional<std::filesystem::path>& workspaces,
                          std::string_view path) {
  namespace fs = std::filesystem;
  if (!workspaces || path.empty() || path.front() != '/') return false;
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(*workspaces, ec);
  if (ec) return false;
  // Both sides are resolved before comparing, so ".." and symbolic links cannot make an outside
  // path look inside: with root "/w", "/w/../etc/x" is compared as "/etc/x". The weak form also
  // accepts a path whose last parts do not exist.
  const fs::path resolved = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return false;
  return base::lies_inside(resolved, root);
}

std::function<bool(std::string_view)> stored_file_asset_scope(
    AssetAccessConfig config, std::function<std::filesystem::path()> profile_dir) {
  // The closure owns its configuration and folder lookup. Asking for the folder on each call lets
  // a change of profile take effect without rebuilding the rule.
  return [config = std::move(config), profile_dir = std::move(profile_dir)](std::string_view path) {
    if (!asset_scope_admits(config, path)) return false;
    std::optional<std::filesystem::path> workspaces;
    try {
      if (profile_dir) workspaces = profile_dir() / "workspaces";
    } catch (const std::exception&) {
      // No active profile: nothing is admitted.
    }
    return stored_file_admitted(workspaces, path);
  };
}

std::optional<SemVer> parse_semver(std::string_view text) {
  VersionParts parts = split_version(text);
  if (!parts.ok) return std::nullopt;
  // The splitter checks only the digits' form; this loop refuses numbers beyond 64 bits, such as
  // 18446744073709551616, before to_u64 converts them.
  for (std::string_view n : {parts.major, parts.minor, parts.patch}) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
    if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;  // out of range
  }
  return SemVer{to_u64(parts.major), to_u64(parts.minor), to_u64(parts.patch),
                std::string(parts.pre), std::string(parts.build)};
}

// The pointer refers into app.windows and is invalidated when that vector reallocates. With
// duplicate labels the first window wins.
const WindowConfig* ApplicationConfig::window(std::string_view label) const {
  for (const WindowConfig& w : app.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.url = WebviewUrl{WebviewUrl::Kind::App, "index.html"};
  w.title = std::string(kProductName);
  w.width = 1600;
  w.height = 960;
  w.min_width = 1200;
  w.min_height = 720;
  w.maximized = true;
  return w;
}

std::string window_start_url(const WindowConfig& window) {
  if (window.url.kind == WebviewUrl::Kind::External) return window.url.value;
  std::string_view page = window.url.value;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return std::string(kAppBaseUrl) + std::string(page);
}

ApplicationContext build_application_context(AssetTableRecord assets) {
  ApplicationContext ctx;
  ApplicationConfig& c = ctx.config;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);

  c.app.windows.push_back(main_window_config());
  c.app.security.asset_protocol = asset_protocol_config();

  c.build.dev_url = std::string(kDevServerUrl);
  c.build.frontend_dist = "../dist";

  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  c.bundle.external_bin = {"binaries/ploverkit"};

  ctx.assets = std::make_unique<AssetHandle>(assets);

  // Copied from the configuration, so the product name must be set before this point.
  ctx.package.name = c.product_name;
  // Checked at compile time above, so this always holds a value.
  ctx.package.version = *parse_semver(kVersion);
  // These package fields are string views; the literals live for the whole process, whereas a
  // temporary string would leave them dangling.
  ctx.package.authors = "";
  ctx.package.description = "Tallowmere Desktop";
  ctx.package.package_name = "tallowmere";

  ctx.default_icon = default_window_icon();
  ctx.authority = PermissionAuthority::build();
  return ctx;
}

}  // namespace tallow::context
