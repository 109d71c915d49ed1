#pragma once
// The five result commands through which page scripts answer, and the pointer, key-release,
// clipboard, list-box and style commands.
//
// Result commands: each hands its payload to the request waiting for that tab in its map. Only
// the tab's own web view can answer for it; an answer from anywhere else, or with no request
// waiting, is dropped. Each replies null; the only error is the poisoned-lock text.
//
// The page commands reply the page's answer text as a JSON string, or {"ok":false,"error":
// "操作超时"} when the page does not answer within 5 s; errors: those of the tab lookup and the
// host's refusal of the script.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "browser/page_answers.h"
#include "browser/query.h"
#include "browser/tabs_state.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "platform/system/file_clipboard.h"

namespace tallow::browser {

void deliver_result(AnswerMap map, BrowserTabsState& tabs, PageAnswers& answers,
                    const app::Source& source, const std::string& tab_id, std::string payload);

// "middle" gives 1, "right" 2, anything else (or none) 0.
int mouse_button_number(const std::optional<std::string>& button);
app::Deferred browser_mouse(PageContext page, app::Responder reply, const std::string& tab_id,
                            const std::string& action, std::optional<double> x,
                            std::optional<double> y, const std::optional<std::string>& button,
                            std::optional<double> delta_x, std::optional<double> delta_y);
app::Deferred browser_key_release(PageContext page, app::Responder reply, const std::string& tab_id,
                                  const std::string& key);
// "read" answers from the desktop clipboard's text, never through the page:
// {"ok":true,"text":…} or {"ok":false,"error":"读取剪贴板失败: " + the platform's text}; it still
// needs the tab to exist. Every other action writes through the page (5 s).
app::Deferred browser_clipboard(PageContext page, platform::FileClipboard& clipboard,
                                app::Responder reply, const std::string& tab_id,
                                const std::string& action, const std::optional<std::string>& text);
app::Deferred browser_multiselect(PageContext page, app::Responder reply, const std::string& tab_id,
                                  const std::string& ref_id,
                                  const std::vector<std::string>& values);
// Without `id` the style id is "velko-style-" + the milliseconds since 1970 (0 before that).
app::Deferred browser_add_style(PageContext page, app::Responder reply, const std::string& tab_id,
                                const std::string& css, const std::optional<std::string>& id);

// --- file upload ---
// At most this many bytes go into a page in one upload.
inline constexpr std::uint64_t kMaxUploadBytes = 50ull * 1024 * 1024;
// "{"ok":false,"error":"上传超时"}": the upload's time-out reply.
inline constexpr std::string_view kUploadTimeoutReply = R"({"ok":false,"error":"上传超时"})";
// The file list the page gets: [{"data": Base64 of the bytes, "name": the last path component
// ("unknown" without one)}…], compact. Throws "读取文件失败 {path}: {system text}".
std::string upload_file_list(const std::vector<std::string>& paths);
// Puts workspace files into a file input of the tab's page (15 s). Every path must lie, links
// resolved, inside the active profile's workspaces folder, else "路径不在允许的范围内: {path}"
// before any file is read; together at most 50 MiB, else "文件过大({n}MB),超过上限 50MB".
// Errors besides: the tab errors (first), "读取文件失败 {}: {}".
app::Deferred browser_upload(PageContext page, db::ProfileState& profile, app::Responder reply,
                             const std::string& tab_id, const std::string& ref_id,
                             const std::vector<std::string>& file_paths);

// --- saved page states and site logins ---
// Both belong to the active profile: every function below that takes the ProfileState first
// throws "请先登录后再操作本地文件" without one, before anything else. Files are written 0600
// through a temporary file and a rename, so a failed write leaves the earlier file whole.

// A saved item's name to its file stem: letters and digits of any script (Alphabetic, Nd, Nl,
// No) and "-" stay, every other character becomes "_". Never fails.
std::string sanitize_store_file_name(std::string_view name);

// The profile's "browser_states" and "auth_vault" folders, created when missing. Throws
// "无法创建状态目录: {}" / "无法创建凭据目录: {}" with the system's text.
std::filesystem::path resolve_browser_states_dir(db::ProfileState& profile);
std::filesystem::path resolve_auth_vault_dir(db::ProfileState& profile);

using AuthMasterKey = std::array<unsigned char, 32>;
// The key in `data_root`/.auth_master_key, made from the OS random source on first use. Two
// first uses at once (threads or processes) make one key: the second reads the first's. Throws
// "无法创建数据目录: {}", "无法读取主密钥: {}", "无法写入主密钥: {}", and
// "主密钥文件损坏（长度不是32字节）" for a key file of another length (never replaced).
AuthMasterKey load_or_create_auth_master_key(const std::filesystem::path& data_root);
// nonce (12) ‖ AES-256-GCM ciphertext ‖ tag (16), no associated data. Throws "加密失败: {}".
std::string encrypt_auth_record(const AuthMasterKey& key, std::string_view plaintext);
// Throws "加密数据损坏（长度不足）" under 12 bytes, "解密失败: {}" when the record does not
// open, "解密数据编码错误: {}" when its text is not UTF-8.
std::string decrypt_auth_record(const AuthMasterKey& key, std::string_view record);

// The replies below are JSON strings holding compact JSON objects, keys in byte order.
// {"message":"凭据已保存: {stem}","ok":true}; errors of the key, the folder, the cipher and
// "写入凭据文件失败: {}". An address that is not an absolute http or https URL is refused first,
// with "URL 解析失败: {}" ("unsupported scheme: {scheme}" for another scheme).
std::string browser_auth_save(db::ProfileState& profile, data_root::DataRootState& root,
                              const std::string& name, const std::string& url,
                              const std::string& username, const std::string& password,
                              const std::optional<std::string>& username_selector,
                              const std::optional<std::string>& password_selector,
                              const std::optional<std::string>& submit_selector);
// {"message":"已删除凭据: {stem}","ok":true}, or {"error":"凭据不存在: {stem}","ok":false};
// errors: the folder's, "删除凭据文件失败: {}".
std::string browser_auth_delete(db::ProfileState& profile, const std::string& name);
// {"auths":[{"name","size","timestamp","url"}…],"ok":true}: never a user name or password.
std::string browser_auth_list(db::ProfileState& profile, data_root::DataRootState& root);
// Fills the saved login into the tab, only on a page of the login's own origin, and replies the
// record without its password, with `ok` and `message` or `error` from the page (8 s;
// "操作超时" when it does not answer). {"error":"凭据不存在: {stem}","ok":false} and
// {"error":"凭据数据格式错误","ok":false} as replies; errors: the key's, the folder's, the
// cipher's, "读取凭据文件失败: {}", "解析凭据数据失败: {}", and the tab errors.
app::Deferred browser_auth_login(PageContext page, db::ProfileState& profile,
                                 data_root::DataRootState& root, app::Responder reply,
                                 const std::string& name, const std::string& tab_id);

// {"ok":true,"states":[{"modified","name","size","url"}…]}.
std::string browser_state_list(db::ProfileState& profile);
// {"message":"已删除状态: {stem}","ok":true}, or {"error":"状态文件不存在: {stem}","ok":false};
// errors: the folder's, "删除状态文件失败: {}".
std::string browser_state_delete(db::ProfileState& profile, const std::string& name);
// Saves the page's state: {"message":"状态已保存: {stem}","ok":true,"path":…}, or the page's own
// answer when its ok is false (nothing written); errors: the tab errors, the folder's,
// "解析状态数据失败: {}", "写入状态文件失败: {}".
app::Deferred browser_state_save(PageContext page, db::ProfileState& profile, app::Responder reply,
                                 const std::string& tab_id, const std::string& name);
// Writes the saved cookies and storage into the tab's page: the page's answer, or
// {"error":"状态文件不存在: {stem}","ok":false}; errors: the tab errors, the folder's,
// "读取状态文件失败: {}", "解析状态文件失败: {}".
app::Deferred browser_state_load(PageContext page, db::ProfileState& profile, app::Responder reply,
                                 const std::string& tab_id, const std::string& name);

}  // namespace tallow::browser
