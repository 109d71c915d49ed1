/*
 * Keeps the outcome of an install as a small JSON file inside the install folder and turns it into
 * the reply sent to callers. Loading treats trouble with the file as "not installed", while saving
 * and uninstalling throw. The file is written by hand-laid text but read through the tagged JSON
 * definition, so the two must agree on keys and tags. Because the file lies in the folder that
 * uninstalling removes, the state returns to "not installed" without being rewritten.
 */
#include "media/ffmpeg_install_state.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "data_root/data_root.h"
#include "media/ffmpeg_locate.h"

namespace tallow::media {

namespace fs = std::filesystem;

// These keys and tags are also spelled out in ffmpeg_install_state_text. Changing one side alone
// would make a freshly saved file fail to decode, and the load would report it as not installed.
TALLOW_JSON_DEFINE_TAGGED(
    FfmpegInstallState, "FfmpegInstallState", "state",
    unit_variant<NotInstalled>("not_installed", "NotInstalled"),
    struct_variant<Installed>("installed", "Installed", field("bin_path", &Installed::bin_path),
                              field("bytes", &Installed::bytes),
                              optional("version_label", &Installed::version_label),
                              field("installed_at", &Installed::installed_at)),
    struct_variant<InstallFailed>("failed", "Failed", field("error", &InstallFailed::error),
                                  field("failed_at", &InstallFailed::failed_at)))

TALLOW_JSON_DEFINE_RECORD(
    FfmpegInstallStateView, "FfmpegInstallStateView",
    field("state", &FfmpegInstallStateView::state),
    optional("binPath", &FfmpegInstallStateView::bin_path).skip_if_none(),
    optional("bytes", &FfmpegInstallStateView::bytes).skip_if_none(),
    optional("versionLabel", &FfmpegInstallStateView::version_label).skip_if_none(),
    optional("error", &FfmpegInstallStateView::error).skip_if_none(),
    optional("timestamp", &FfmpegInstallStateView::timestamp).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(FfmpegInstallResult, "FfmpegInstallResult",
                          field("binPath", &FfmpegInstallResult::bin_path),
                          field("bytes", &FfmpegInstallResult::bytes),
                          optional("sha256", &FfmpegInstallResult::sha256))

namespace {

constexpr const char* kStateFile = "install_state.json";

// The text always ends by saying that the state falls back to NotInstalled, so a caller has to
// return that value after warning.
void warn(const fs::path& file, std::string_view what, std::string_view detail) {
  base::write_stderr_line("install_state.json " + std::string(what) + "(" +
                          data_root::display_path(file) + "): " + std::string(detail) +
                          ",降级为 NotInstalled\n");
}

// "  \"key\": value" lines joined by ",\n".
void add_line(std::string& out, std::string_view key, const std::string& encoded_value) {
  // `out` starts as "{", of length 1, so the first entry gets only a line break and each later one
  // a comma before it.
  out += out.size() > 1 ? ",\n  " : "\n  ";
  json::encode(std::string(key), out);
  out += ": ";
  out += encoded_value;
}

}  // namespace

FfmpegInstallState load_ffmpeg_install_state(const fs::path& data_root) {
  const fs::path file = ffmpeg_install_dir(data_root) / kStateFile;
  std::error_code ec;
  // A path that cannot be examined counts as missing too, and neither case prints a warning.
  if (!fs::exists(file, ec)) return NotInstalled{};
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The buffer iterators bypass the stream's own flags, so reaching the end leaves it good; a
  // failed open shows up here as a stream that is neither good nor at its end.
  if (!in.good() && !in.eof()) {
    warn(file, "读取失败", base::os_error_text(errno));
    return NotInstalled{};
  }
  try {
    return json::from_text<FfmpegInstallState>(text);
  } catch (const json::DecodeError& e) {
    warn(file, "解析失败", e.what());
    return NotInstalled{};
  }
}

std::string ffmpeg_install_state_text(const FfmpegInstallState& state) {
  std::string out = "{";
  // Values go through the JSON encoder, so quotes and line breaks, such as the one in the message
  // for failed mirrors, are escaped.
  auto text = [](const auto& v) { return json::to_text(v); };
  // The state type derives from std::variant, and the cast hands std::visit the variant itself.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, NotInstalled>) {
          add_line(out, "state", text(std::string("not_installed")));
        } else if constexpr (std::is_same_v<S, Installed>) {
          add_line(out, "state", text(std::string("installed")));
          add_line(out, "bin_path", text(s.bin_path));
          add_line(out, "bytes", text(s.bytes));
          // Written even without a label, unlike in the view, which leaves the key out.
          add_line(out, "version_label", text(s.version_label));
          add_line(out, "installed_at", text(s.installed_at));
        } else {
          add_line(out, "state", text(std::string("failed")));
          add_line(out, "error", text(s.error));
          add_line(out, "failed_at", text(s.failed_at));
        }
      },
      static_cast<const FfmpegInstallState::variant&>(state));
  // A state without data gives three lines: "{", the indented "state" entry and "}".
  out += "\n}";
  return out;
}

void save_ffmpeg_install_state(const fs::path& data_root, const FfmpegInstallState& state) {
  const fs::path dir = ffmpeg_install_dir(data_root);
  std::error_code ec;
  // An existing folder is no error, so saving works both after an install and on a fresh data
  // root.
  fs::create_directories(dir, ec);
  if (ec) throw Error("创建安装目录失败: " + base::os_error_text(ec.value()));
  try {
    // Replacing the file in one step means that a load running meanwhile reads the old state or
    // the new one, not half of each.
    base::write_file_atomic(dir / kStateFile, ffmpeg_install_state_text(state));
  } catch (const Error& e) {
    throw Error("写入状态文件失败: " + e.text());
  }
}

// Both `installed_at` and `failed_at` end up in `timestamp`, so a reader needs `state` to know
// which it is. Fields not set here stay empty and are dropped from the JSON.
FfmpegInstallStateView ffmpeg_install_state_to_view(const FfmpegInstallState& state) {
  FfmpegInstallStateView view;
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, NotInstalled>) {
          view.state = "not_installed";
        } else if constexpr (std::is_same_v<S, Installed>) {
          view.state = "installed";
          view.bin_path = s.bin_path;
          view.bytes = s.bytes;
          view.version_label = s.version_label;
          view.timestamp = s.installed_at;
        } else {
          view.state = "failed";
          view.error = s.error;
          view.timestamp = s.failed_at;
        }
      },
      static_cast<const FfmpegInstallState::variant&>(state));
  return view;
}

FfmpegInstallStateView get_ffmpeg_install_state(const fs::path& data_root) {
  return ffmpeg_install_state_to_view(load_ffmpeg_install_state(data_root));
}

// Does not look at the stored state: with ffmpeg on PATH this is true even while the state says
// "not_installed".
bool check_ffmpeg_availability(const fs::path& data_root) {
  return resolve_ffmpeg_bin(data_root).has_value();
}

void uninstall_ffmpeg(const fs::path& data_root) {
  const fs::path dir = ffmpeg_install_dir(data_root);
  std::error_code ec;
  // Looks at the entry itself and not at a link's target, so a dangling link is still removed;
  // remove_all likewise deletes a link without touching what it points to.
  if (!fs::exists(fs::symlink_status(dir, ec))) return;
  fs::remove_all(dir, ec);
  if (ec) throw Error("删除 ffmpeg 安装目录失败: " + base::os_error_text(ec.value()));
}

}  // namespace tallow::media
