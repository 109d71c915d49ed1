/*
 * Takes in page answers, sends mouse, key, clipboard, selection and style scripts to a tab,
 * uploads files into it, and keeps page states and site logins on disk. Page work goes through
 * `ask`, or through a request with its own limit and, where the answer needs more work, a finish
 * step that makes the reply from it. States are stored as JSON and logins encrypted under one key
 * per data root, both in folders of the active profile and under sanitized names. Key and folders
 * are made on demand, so even a listing can write to disk.
 */
#include "browser/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>

#include "base/aes_gcm.h"
#include "base/base64.h"
#include "base/error.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "browser/page_scripts.h"
#include "data_root/private_folders.h"
#include "json/codec.h"
#include "json/reader.h"
#include "json/writer.h"
#include "web/url.h"

namespace tallow::browser {
namespace {

constexpr std::chrono::milliseconds kLimit{5000};

app::Deferred ask(PageContext page, const std::string& tab_id, std::string script,
                  app::Responder reply) {
  eval_in_tab_and_wait_for_action_result(page, tab_id, PageScript{{}, std::move(script)}, kLimit,
                                         std::move(reply));
  return {};
}

// A text as the success reply of a command that answers later: one JSON string.
app::Reply text_reply(const std::string& text) {
  std::string out;
  json::encode(text, out);
  return app::success_reply(std::move(out));
}

// The reply of a clipboard read, in the page answers' key order.
std::string clipboard_answer(platform::FileClipboard& clipboard) {
  std::string answer;
  try {
    const std::string text = clipboard.read_text();
    answer = R"({"ok":true,"text":)";
    json::encode(text, answer);
  } catch (const Error& e) {
    // Assigns rather than appends, so nothing begun in the success branch stays in the answer if a
    // later call there throws.
    answer = R"({"ok":false,"error":)";
    json::encode("读取剪贴板失败: " + e.text(), answer);
  }
  answer += '}';
  return answer;
}

}  // namespace

// An answer counts only when it comes from the webview registered for the tab it names. One that
// names tab A but was sent from tab B's webview is dropped without an error, as is one for a tab
// that is no longer registered.
void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload) {
  const std::optional<std::string> label = registered_label(tabs, tab_id);
  if (!label || *label != source.webview) return;
  answers.deliver(map, tab_id, std::move(payload));
}

// The numbers are those of the DOM's `MouseEvent.button`. An absent or unknown name counts as the
// main button, 0.
int mouse_button_number(const std::optional<std::string>& button) {
  if (button == "middle") return 1;
  if (button == "right") return 2;
  return 0;
}

app::Deferred browser_mouse(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& action, std::optional<double> x,
                            std::optional<double> y, const std::optional<std::string>& button,
                            std::optional<double> delta_x, std::optional<double> delta_y) {
  // Absent coordinates and deltas are sent as 0, so the script cannot tell a missing x from an x
  // of 0.
  return ask(page, tab_id,
             mouse_script(tab_id, action, x.value_or(0), y.value_or(0), mouse_button_number(button),
                          delta_x.value_or(0), delta_y.value_or(0)),
             std::move(reply));
}

app::Deferred browser_key_release(PageContext page, app::Responder reply, const std::string& tab_id,
                                  const std::string& key) {
  return ask(page, tab_id, key_release_script(tab_id, key), std::move(reply));
}

app::Deferred browser_clipboard(PageContext page, platform::FileClipboard& clipboard,
                                app::Responder reply, const std::string& tab_id,
                                const std::string& action, const std::optional<std::string>& text) {
  // Any action other than "read" is a write, and a write without text writes the empty string.
  if (action != "read")
    return ask(page, tab_id, clipboard_write_script(tab_id, text.value_or("")), std::move(reply));
  // A read needs no script: it is answered from the host's clipboard before this call returns. The
  // tab is therefore checked by hand, so a missing tab or webview is still an error.
  const std::optional<std::string> label = registered_label(page.tabs, tab_id);
  if (!label) throw Error(tab_not_found_text(tab_id));
  if (!page.host.has_child_view(*label)) throw Error(webview_not_found_text(*label));
  reply(text_reply(clipboard_answer(clipboard)));
  return {};
}

app::Deferred browser_multiselect(PageContext page, app::Responder reply, const std::string& tab_id,
                                  const std::string& ref_id,
                                  const std::vector<std::string>& values) {
  // The values reach the script as the text of one JSON array.
  return ask(page, tab_id, multiselect_script(tab_id, ref_id, json::to_text(values)),
             std::move(reply));
}

app::Deferred browser_add_style(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& css, const std::optional<std::string>& id) {
  std::string style_id;
  if (id) {
    style_id = *id;
  } else {
    // A made-up id is the prefix and the UTC time in milliseconds, such as
    // "velko-style-1700000000000", so unnamed styles added at different times get different ids.
    style_id = "velko-style-" + std::to_string(base::unix_millis(base::now_utc()));
  }
  return ask(page, tab_id, add_style_script(tab_id, css, style_id), std::move(reply));
}

// --- file upload ---

namespace {

namespace fs = std::filesystem;

std::string refused_path_text(const std::string& path) { return "路径不在允许的范围内: " + path; }

// Refuses the first path that is not an absolute path inside the workspaces folder once its links
// are resolved (a path that does not exist is judged by its folder).
void check_upload_paths(db::ProfileState& profile, const std::vector<std::string>& paths) {
  // With nothing to upload there is nothing to judge, so no active profile is needed.
  if (paths.empty()) return;
  // Stays empty when there is no active profile or its folder cannot be resolved, and then the
  // first path is refused.
  std::optional<fs::path> workspaces;
  try {
    std::error_code ec;
    // The folder is resolved like the paths are. If it were itself reached through a link, files
    // inside it would otherwise not compare as inside.
    workspaces = fs::weakly_canonical(db::require_active_profile_dir(profile) / "workspaces", ec);
    if (ec) workspaces.reset();
  } catch (const Error&) {}
  for (const std::string& text : paths) {
    const fs::path path(text);
    std::error_code ec;
    // Resolving comes before comparing, so "workspaces/../x" is judged by where it really leads. A
    // relative path is not resolved against the working directory but refused below.
    const fs::path resolved = path.is_absolute() ? fs::weakly_canonical(path, ec) : fs::path();
    if (!workspaces || !path.is_absolute() || ec || !base::lies_inside(resolved, *workspaces))
      throw Error(refused_path_text(text));
  }
}

// The sizes of the files at `paths` added up; a file that cannot be sized counts 0 (reading it
// fails later with its own error).
std::uint64_t total_file_size(const std::vector<std::string>& paths) {
  std::uint64_t total = 0;
  for (const std::string& text : paths) {
    std::error_code ec;
    const auto size = fs::file_size(fs::path(text), ec);
    if (!ec) total += size;
  }
  return total;
}

void check_upload_size(const std::vector<std::string>& paths) {
  const std::uint64_t total = total_file_size(paths);
  // The limit applies to the sum of the files, and a sum equal to it passes. The message rounds
  // down to whole megabytes: 73,924,608 bytes, or 70.5 MB, reads as 70MB.
  if (total > kMaxUploadBytes)
    throw Error("文件过大(" + std::to_string(total / 1048576) + "MB),超过上限 50MB");
}

}  // namespace

std::string upload_file_list(const std::vector<std::string>& paths) {
  // Built in place, sized once from the files' sizes: each file's bytes live only until their
  // Base64 text is appended.
  // Base64 of all the bytes, up to 4 more a file for its padding, and each entry's keys and name.
  std::size_t size = 2 + (total_file_size(paths) + 2) / 3 * 4;
  // The 32 leaves room for an entry's 22 characters of keys, quotes, braces and comma. This is
  // only a reservation: a name that needs many escapes just makes the string grow.
  for (const std::string& text : paths) size += 4 + 32 + text.size();
  std::string list;
  list.reserve(size);
  list += '[';
  for (const std::string& text : paths) {
    std::string bytes;
    try {
      bytes = base::read_file(fs::path(text));
    } catch (const base::OsError& e) {
      throw Error("读取文件失败 " + text + ": " + e.text());
    }
    // Only the opening bracket stands before the first entry, so any longer list needs a comma.
    if (list.size() > 1) list += ',';
    list += R"({"data":")";
    base::base64_encode_append(bytes, list);
    bytes = std::string();
    list += R"(","name":)";
    const std::string name = fs::path(text).filename().string();
    // A POSIX file name can hold bytes that are not UTF-8, which JSON text cannot, so the name is
    // converted first.
    json::encode(name.empty() ? std::string("unknown") : base::to_utf8_lossy(name), list);
    list += '}';
  }
  list += ']';
  return list;
}

app::Deferred browser_upload(PageContext page, db::ProfileState& profile, app::Responder reply,
                             const std::string& tab_id, const std::string& ref_id,
                             const std::vector<std::string>& file_paths) {
  // The tab is checked before the files, so a closed tab is reported without touching the disk.
  const std::optional<std::string> label = registered_label(page.tabs, tab_id);
  if (!label) throw Error(tab_not_found_text(tab_id));
  if (!page.host.has_child_view(*label)) throw Error(webview_not_found_text(*label));
  check_upload_paths(profile, file_paths);
  // Comes before the files are read, so too large a set is refused on the sizes alone, without
  // loading its contents.
  check_upload_size(file_paths);
  std::string files = upload_file_list(file_paths);
  PageRequest request;
  request.map = AnswerMap::Action;
  // Three times the usual limit here, as the files' whole contents travel to the page inside the
  // script.
  request.limit = std::chrono::seconds(15);
  request.timeout_reply = std::string(kUploadTimeoutReply);
  page.answers.request(
      page.host, page.tabs, tab_id,
      [&] {
        // The list may be many megabytes and is handed over with a move, so this builder must run
        // only once.
        return PageScript{{}, upload_script(tab_id, ref_id, std::move(files))};
      },
      std::move(request), std::move(reply));
  return {};
}

// --- saved page states and site logins ---

namespace {

constexpr std::string_view kMasterKeyFile = ".auth_master_key";
// Read and write for the owner alone; used for the key file, the logins and the saved states.
constexpr mode_t kSecretMode = 0600;

// An object's compact JSON text, keys in byte order.
std::string object_text(json::Object object) {
  return json::to_text(json::Value(std::move(object)));
}

// The small object that saves, deletions and refusals reply with: one text under `key` beside
// `ok`, such as {"message":"…","ok":true}.
std::string object_text_of(std::string_view key, std::string text, bool ok) {
  json::Object o;
  o.set(key, std::move(text));
  o.set("ok", ok);
  return object_text(std::move(o));
}

std::string system_text(const std::error_code& code) { return base::os_error_text(code.value()); }

fs::path folder_in(const fs::path& parent, std::string_view name, std::string_view error_prefix) {
  const fs::path dir = parent / name;
  std::error_code ec;
  // An existing folder is not an error here, so this can run before each use.
  fs::create_directories(dir, ec);
  if (ec) throw Error(std::string(error_prefix) + system_text(ec));
  return dir;
}

fs::path states_dir_in(const fs::path& profile_dir) {
  return folder_in(profile_dir, "browser_states", "无法创建状态目录: ");
}

// Logins are for this user alone: the folder is 0700, like the data root's key folder.
fs::path vault_dir_in(const fs::path& profile_dir) {
  const fs::path dir = profile_dir / data_root::kAuthVaultFolder;
  try {
    data_root::ensure_private_folder(dir);
  } catch (const base::OsError& e) {
    throw Error("无法创建凭据目录: " + e.text());
  }
  return dir;
}

// Looks at the entry itself and does not follow links, so a dangling link still exists and can be
// deleted. A lookup that fails, for instance in a folder that may not be searched, reads as
// absent.
bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// "%Y-%m-%d %H:%M:%S" in UTC.
std::string utc_seconds_text(std::int64_t seconds) {
  // Rounds down for negative times too, where plain division would round towards zero: -1 gives
  // day -1 and 86399 seconds left, which is 23:59:59 of the day before 1970.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t rest = seconds - days * 86400;
  const base::CivilDate d = base::civil_from_days(days);
  // The text has room for four-digit years only; outside that range it is empty.
  if (d.year < 0 || d.year > 9999) return "";
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<long long>(d.year), d.month, d.day, static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return buf;
}

std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.is_object() ? v.find(key) : nullptr;
  return m != nullptr && m->is_string() ? std::string(m->as_string()) : std::string();
}

// The key file's bytes, or none when there is no such file.
std::optional<std::string> read_key_file(const fs::path& file) {
  try {
    return base::read_file(file);
  } catch (const base::OsError& e) {
    // Only a missing file means that no key exists yet. Any other failure stops here instead of
    // sending the caller on to make a new key.
    if (e.code() == ENOENT) return std::nullopt;
    throw Error("无法读取主密钥: " + e.text());
  }
}

AuthMasterKey key_of(const std::string& bytes) {
  // AES-256 takes a key of exactly 32 bytes. A file of another length is refused, not cut or
  // padded, and stays as it is on disk.
  if (bytes.size() != 32) throw Error("主密钥文件损坏（长度不是32字节）");
  AuthMasterKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Writes a new key under a temporary name and renames it into place only if no key is there yet.
// False when another process made one first.
bool create_key_file(const fs::path& file, const AuthMasterKey& key) {
  base::TempFileBeside tmp;
  try {
    tmp = base::create_temp_file_beside(file, kSecretMode);
    base::write_all(tmp.fd.get(),
                    std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    // Flushed before the rename, so that after a crash the final name does not stand for bytes
    // that never reached the disk.
    if (::fsync(tmp.fd.get()) != 0) throw base::OsError(errno);
    tmp.fd.reset();
    // If another process has put its key there meanwhile, that key stays and this fails with
    // EEXIST, which becomes false below.
    base::rename_no_replace(tmp.path, file);
    return true;
  } catch (const base::OsError& e) {
    // An empty path means that no temporary file was made. Otherwise it is removed, also when the
    // race was merely lost.
    if (!tmp.path.empty()) base::remove_quietly(tmp.path);
    if (e.code() == EEXIST) return false;
    throw Error("无法写入主密钥: " + e.text());
  }
}

// Steps over valid sequences to the first bad one: "ab" followed by the byte 0xFF gives index 2.
// Meant for text already known to be invalid, since valid text would yield its own length.
std::string invalid_utf8_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const base::Utf8Step step = base::decode_utf8(text, pos);
    if (!step.valid) break;
    pos += step.length;
  }
  return "invalid utf-8 sequence from index " + std::to_string(pos);
}

// The texts of deleting one kind of saved item.
struct SavedKind {
  // These are views, so the texts must outlive the call; both callers pass string literals.
  std::string_view extension, missing, failed, removed;
};

std::string delete_saved(const fs::path& dir, const std::string& stem, const SavedKind& kind) {
  const fs::path file = dir / (stem + std::string(kind.extension));
  // A missing item is an ordinary reply with `ok` false, while a removal that fails is thrown as
  // an error.
  if (!entry_exists(file)) return object_text_of("error", std::string(kind.missing) + stem, false);
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) throw Error(std::string(kind.failed) + system_text(ec));
  return object_text_of("message", std::string(kind.removed) + stem, true);
}

// With `found` false the record is null. With `found` true it is whatever JSON the file held, so
// callers must still check that it is an object.
struct StoredLogin {
  std::string stem;
  bool found = false;
  json::Value record;
};

// Steps shared by the login commands: the stem, the key, the folder, then the record read, opened
// and parsed.
StoredLogin open_login(const fs::path& profile_dir, const fs::path& data_root,
                       const std::string& name) {
  StoredLogin out{sanitize_store_file_name(name), false, json::Value()};
  // The key is loaded before the login is looked up, so a damaged key file is reported even when
  // no such login exists.
  const AuthMasterKey key = load_or_create_auth_master_key(data_root);
  const fs::path file = vault_dir_in(profile_dir) / (out.stem + ".enc");
  if (!entry_exists(file)) return out;
  out.found = true;
  std::string bytes;
  try {
    bytes = base::read_file(file);
  } catch (const base::OsError& e) {
    throw Error("读取凭据文件失败: " + e.text());
  }
  const std::string text = decrypt_auth_record(key, bytes);
  try {
    out.record = json::parse(text);
  } catch (const json::SyntaxError& e) {
    throw Error("解析凭据数据失败: " + e.text());
  }
  return out;
}

// The login command's reply: the record without its password, with the page's outcome.
app::Reply login_reply(json::Value record, const std::string& answer) {
  json::Object out;
  // Needs an object; `browser_auth_login` refuses any other record before it sends the request.
  for (const json::Member& m : record.as_object()) {
    if (m.key.as_string() != "password") out.set(m.key.as_string(), m.value);
  }
  // Stays null when the page's answer is not JSON, and the reply then has `ok` false and no text
  // from the page.
  json::Value page;
  try {
    page = json::parse(answer);
  } catch (const json::SyntaxError&) {}
  const json::Value* ok = page.is_object() ? page.find("ok") : nullptr;
  out.set("ok", ok != nullptr && ok->is_bool() && ok->as_bool());
  // Besides `ok`, only these two texts are taken from the page's answer; its other members are
  // left out.
  for (const char* key : {"message", "error"}) {
    const json::Value* v = page.is_object() ? page.find(key) : nullptr;
    if (v != nullptr && v->is_string()) out.set(key, std::string(v->as_string()));
  }
  return text_reply(object_text(std::move(out)));
}

}  // namespace

// Keeps letters and digits of any script and "-", and turns every other character into "_": "my
// site.com/登录" becomes "my_site_com_登录". Dots and slashes do not survive, so a stem cannot name
// another folder. Names may share a stem, and with it a file: "a.b" and "a b" both give "a_b".
std::string sanitize_store_file_name(std::string_view name) {
  std::string stem;
  stem.reserve(name.size());
  std::size_t pos = 0;
  while (pos < name.size()) {
    const base::Utf8Step step = base::decode_utf8(name, pos);
    const char32_t c = step.code_point;
    // The range test stands before `isalnum`, which is defined only for unsigned char values and
    // EOF.
    const bool keep = step.valid && (c == '-' || (c < 0x80 && std::isalnum(static_cast<int>(c))) ||
                                     (c >= 0x80 && base::is_alphabetic_or_numeric(c)));
    if (keep) {
      stem.append(name.substr(pos, step.length));
    } else {
      stem += '_';
    }
    pos += step.length;
  }
  return stem;
}

fs::path resolve_browser_states_dir(db::ProfileState& profile) {
  return states_dir_in(db::require_active_profile_dir(profile));
}

fs::path resolve_auth_vault_dir(db::ProfileState& profile) {
  return vault_dir_in(db::require_active_profile_dir(profile));
}

AuthMasterKey load_or_create_auth_master_key(const fs::path& data_root) {
  // One key per data root even when two first uses race in this process; a no-replace rename
  // settles a race with another process.
  static std::mutex creating;
  std::lock_guard lock(creating);
  try {
    data_root::ensure_data_root(data_root);
  } catch (const base::OsError& e) {
    throw Error("无法创建数据目录: " + e.text());
  }
  const fs::path file = data_root / kMasterKeyFile;
  // Reads first and creates only when there is no key. When another process wins the race,
  // `create_key_file` returns false and the next turn reads the winner's key, so both end up with
  // the same one.
  for (;;) {
    if (std::optional<std::string> bytes = read_key_file(file)) return key_of(*bytes);
    AuthMasterKey key{};
    base::fill_random(key);
    if (create_key_file(file, key)) return key;
  }
}

// The result is the nonce followed by the sealed text, the layout `decrypt_auth_record` takes
// apart again.
std::string encrypt_auth_record(const AuthMasterKey& key, std::string_view plaintext) {
  std::array<unsigned char, base::kAesGcmNonceSize> nonce{};
  // All logins under a data root share one key, and AES-GCM loses its protection when a nonce
  // repeats under the same key, so each record draws a new random one.
  base::fill_random(nonce);
  std::string record(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  try {
    record += base::aes256_gcm_seal(key, nonce, plaintext);
  } catch (const Error& e) {
    throw Error("加密失败: " + e.text());
  }
  return record;
}

std::string decrypt_auth_record(const AuthMasterKey& key, std::string_view record) {
  // The copy below reads a whole nonce, so a shorter record has to be refused first.
  if (record.size() < base::kAesGcmNonceSize) throw Error("加密数据损坏（长度不足）");
  std::array<unsigned char, base::kAesGcmNonceSize> nonce{};
  std::copy_n(record.begin(), nonce.size(), nonce.begin());
  std::string text;
  try {
    // GCM checks the data as it decrypts, so a wrong key and altered bytes both fail here, and the
    // error cannot tell which it was.
    text = base::aes256_gcm_open(key, nonce, record.substr(nonce.size()));
  } catch (const Error& e) {
    throw Error("解密失败: " + e.text());
  }
  if (!base::is_valid_utf8(text)) throw Error("解密数据编码错误: " + invalid_utf8_text(text));
  return text;
}

namespace {

// A login is filled only into a page of its address's origin; another scheme has none of its own
// ("about:blank" and "data:" are "null", which would match any such page).
void require_web_login_address(std::string_view url) {
  web::Url parsed;
  try {
    parsed = web::parse_absolute_url(url);
  } catch (const web::UrlError& e) {
    throw Error("URL 解析失败: " + e.text());
  }
  if (parsed.scheme != "http" && parsed.scheme != "https")
    throw Error("URL 解析失败: unsupported scheme: " + parsed.scheme);
}

}  // namespace

std::string browser_auth_save(db::ProfileState& profile, data_root::DataRootState& root,
                              const std::string& name, const std::string& url,
                              const std::string& username, const std::string& password,
                              const std::optional<std::string>& username_selector,
                              const std::optional<std::string>& password_selector,
                              const std::optional<std::string>& submit_selector) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  // Checked before the key and the folder are touched, so a bad address leaves nothing behind on
  // disk.
  require_web_login_address(url);
  const std::string stem = sanitize_store_file_name(name);
  const AuthMasterKey key = load_or_create_auth_master_key(root.path());
  json::Object record;
  // The record holds the stem, not the name as given, so it agrees with the file's name.
  record.set("name", stem);
  record.set("password", password);
  // An absent selector is stored as an empty string, which is also what a login reads for a
  // missing member.
  record.set("password_selector", password_selector.value_or(""));
  record.set("submit_selector", submit_selector.value_or(""));
  record.set("timestamp", base::format_utc_seconds_z(base::now_utc().seconds));
  record.set("url", url);
  record.set("username", username);
  record.set("username_selector", username_selector.value_or(""));
  // The whole record is sealed, not just the password, so of its members only the name can be seen
  // on disk, as the file's name.
  const std::string sealed =
      encrypt_auth_record(key, json::to_text(json::Value(std::move(record))));
  // Saving again under a name with the same stem replaces the earlier login.
  const fs::path file = vault_dir_in(profile_dir) / (stem + ".enc");
  try {
    base::write_file_atomic(file, sealed, kSecretMode);
  } catch (const base::OsError& e) {
    throw Error("写入凭据文件失败: " + e.text());
  }
  return object_text_of("message", "凭据已保存: " + stem, true);
}

// Needs no key, as the file is removed without being opened; a login that can no longer be
// decrypted can still be deleted.
std::string browser_auth_delete(db::ProfileState& profile, const std::string& name) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  return delete_saved(vault_dir_in(profile_dir), sanitize_store_file_name(name),
                      {".enc", "凭据不存在: ", "删除凭据文件失败: ", "已删除凭据: "});
}

std::string browser_auth_list(db::ProfileState& profile, data_root::DataRootState& root) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  const AuthMasterKey key = load_or_create_auth_master_key(root.path());
  const fs::path dir = vault_dir_in(profile_dir);
  json::Array auths;
  std::error_code ec;
  // With the error-code forms, a folder that cannot be read ends the loop instead of throwing, and
  // the entries gathered so far are returned.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".enc") continue;
    const std::string stem = path.stem().string();
    json::Object entry;
    entry.set("name", base::is_valid_utf8(stem) && !stem.empty() ? stem : "unknown");
    // This is the size of the encrypted file, nonce included, not of the record's text; it is 0
    // when it cannot be read.
    std::error_code size_ec;
    const auto size = it->file_size(size_ec);
    entry.set("size", json::Value(static_cast<std::uint64_t>(size_ec ? 0 : size)));
    // Stays null when the file cannot be decrypted or parsed. The login is still listed, with an
    // empty time and address, so it remains visible and can be deleted by name.
    json::Value record;
    try {
      record = json::parse(decrypt_auth_record(key, base::read_file(path)));
    } catch (const Error&) {}
    entry.set("timestamp", string_member(record, "timestamp"));
    // Of the record only the time and the address are listed; user name and password stay out of
    // the reply.
    entry.set("url", string_member(record, "url"));
    auths.emplace_back(std::move(entry));
  }
  json::Object reply;
  reply.set("auths", json::Value(std::move(auths)));
  reply.set("ok", true);
  return object_text(std::move(reply));
}

app::Deferred browser_auth_login(PageContext page, db::ProfileState& profile,
                                 data_root::DataRootState& root, app::Responder reply,
                                 const std::string& name, const std::string& tab_id) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  StoredLogin login = open_login(profile_dir, root.path(), name);
  // A missing login and one that is not an object are answered at once with `ok` false, and no
  // script is sent to the tab.
  if (!login.found) {
    reply(text_reply(object_text_of("error", "凭据不存在: " + login.stem, false)));
    return {};
  }
  if (!login.record.is_object()) {
    reply(text_reply(object_text_of("error", "凭据数据格式错误", false)));
    return {};
  }
  const LoginFill fill{string_member(login.record, "url"),
                       string_member(login.record, "username"),
                       string_member(login.record, "password"),
                       string_member(login.record, "username_selector"),
                       string_member(login.record, "password_selector"),
                       string_member(login.record, "submit_selector"),
                       login.stem};
  PageRequest request;
  request.map = AnswerMap::Action;
  request.limit = std::chrono::seconds(8);
  request.timeout_reply = std::string(kActionTimeoutReply);
  // The record is moved only now, after `fill` has taken its copies; moved any earlier, `fill`
  // would find nothing in it. The finish step owns it until the page answers.
  request.finish = [record = std::move(login.record)](std::string answer) {
    return login_reply(record, answer);
  };
  page.answers.request(
      page.host, page.tabs, tab_id,
      [&] {
        return PageScript{{}, auth_login_script(tab_id, fill)};
      },
      std::move(request), std::move(reply));
  return {};
}

std::string browser_state_list(db::ProfileState& profile) {
  const fs::path dir = resolve_browser_states_dir(profile);
  json::Array states;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    const std::string stem = path.stem().string();
    std::string modified;
    std::uint64_t size = 0;
    struct stat st {};
    // When this fails the state is still considered, with size 0 and an empty time.
    if (::stat(path.c_str(), &st) == 0) {
      size = static_cast<std::uint64_t>(st.st_size);
      // A time before 1970 is shown as 1970-01-01 00:00:00.
      modified = utc_seconds_text(st.st_mtim.tv_sec < 0 ? 0 : st.st_mtim.tv_sec);
    }
    json::Value content;
    try {
      const std::string text = base::read_file(path);
      // Unlike the login list, this one leaves out a file whose text is not UTF-8 or not JSON.
      // JSON that is not an object is listed with an empty address.
      if (!base::is_valid_utf8(text)) continue;
      content = json::parse(text);
    } catch (const Error&) {
      continue;
    }
    json::Object entry;
    entry.set("modified", modified);
    entry.set("name", base::is_valid_utf8(stem) ? stem : "unknown");
    entry.set("size", json::Value(size));
    entry.set("url", string_member(content, "url"));
    states.emplace_back(std::move(entry));
  }
  json::Object reply;
  reply.set("ok", true);
  reply.set("states", json::Value(std::move(states)));
  return object_text(std::move(reply));
}

std::string browser_state_delete(db::ProfileState& profile, const std::string& name) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  return delete_saved(states_dir_in(profile_dir), sanitize_store_file_name(name),
                      {".json", "状态文件不存在: ", "删除状态文件失败: ", "已删除状态: "});
}

app::Deferred browser_state_save(PageContext page, db::ProfileState& profile, app::Responder reply,
                                 const std::string& tab_id, const std::string& name) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  PageRequest request;
  request.map = AnswerMap::Action;
  request.limit = kLimit;
  request.timeout_reply = std::string(kActionTimeoutReply);
  // The profile folder and the stem are copied in now, so switching profiles while the page works
  // does not change where the state is written.
  request.finish = [profile_dir, stem = sanitize_store_file_name(name)](std::string answer) {
    json::Value state;
    try {
      state = json::parse(answer);
    } catch (const json::SyntaxError& e) {
      throw Error("解析状态数据失败: " + e.text());
    }
    const json::Value* ok = state.is_object() ? state.find("ok") : nullptr;
    // Only an explicit `ok` of false stops the save, and the page's answer is then replied
    // unchanged. A state with no `ok`, or one that is not a boolean, is written.
    if (ok != nullptr && ok->is_bool() && !ok->as_bool()) {
      return text_reply(answer);
    }
    // The folder is made only once there is something to write, so a refused save creates nothing.
    const fs::path file = states_dir_in(profile_dir) / (stem + ".json");
    try {
      base::write_file_atomic(file, json::write_pretty(state), kSecretMode);
    } catch (const base::OsError& e) {
      throw Error("写入状态文件失败: " + e.text());
    }
    json::Object done;
    done.set("message", "状态已保存: " + stem);
    done.set("ok", true);
    done.set("path", data_root::display_path(file));
    return text_reply(object_text(std::move(done)));
  };
  page.answers.request(
      page.host, page.tabs, tab_id,
      [&] {
        return PageScript{{}, state_save_script(tab_id)};
      },
      std::move(request), std::move(reply));
  return {};
}

app::Deferred browser_state_load(PageContext page, db::ProfileState& profile, app::Responder reply,
                                 const std::string& tab_id, const std::string& name) {
  const fs::path profile_dir = db::require_active_profile_dir(profile);
  const std::string stem = sanitize_store_file_name(name);
  const fs::path file = states_dir_in(profile_dir) / (stem + ".json");
  // Answered here with `ok` false, before the tab is looked at.
  if (!entry_exists(file)) {
    reply(text_reply(object_text_of("error", "状态文件不存在: " + stem, false)));
    return {};
  }
  std::string text;
  try {
    text = base::read_file(file);
  } catch (const base::OsError& e) {
    throw Error("读取状态文件失败: " + e.text());
  }
  // Checked before parsing, so the error can name the byte where the text goes wrong.
  if (!base::is_valid_utf8(text)) throw Error("读取状态文件失败: " + invalid_utf8_text(text));
  json::Value saved;
  try {
    saved = json::parse(text);
  } catch (const json::SyntaxError& e) {
    throw Error("解析状态文件失败: " + e.text());
  }
  // A member that is missing or not a string takes its fallback: the two storages the text of an
  // empty object, address and cookies the empty string. A file that holds JSON other than an
  // object therefore loads as an empty state.
  const auto member_or = [&](std::string_view key, std::string fallback) {
    const json::Value* m = saved.is_object() ? saved.find(key) : nullptr;
    return m != nullptr && m->is_string() ? std::string(m->as_string()) : fallback;
  };
  const SavedStateParts parts{member_or("url", ""), member_or("cookies", ""),
                              member_or("localStorage", "{}"), member_or("sessionStorage", "{}")};
  eval_in_tab_and_wait_for_action_result(
      page, tab_id, PageScript{{}, state_load_script(tab_id, parts)}, kLimit, std::move(reply));
  return {};
}

}  // namespace tallow::browser
