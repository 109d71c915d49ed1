#include "seed/seed.h"

#include <errno.h>
#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "base/stderr_line.h"
#include "data_root/workspace_layout.h"
#include "mutations/create_resource.h"
#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"

namespace tallow::seed {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWelcomeName = "欢迎使用.md";

// Written with LF here; stored with CRLF.
constexpr std::string_view kWelcomeLines = R"md(# 欢迎使用 Tallowmere

> **Tallowmere 把 AI 助手和你本地的文档放在同一张工作台上:你的文件,你的桌面,AI 随叫随到。**

---

## 三步上手

### 1. 配置 AI 模型(必做)

按 `Ctrl+,` 打开设置。第一次使用可以跟着引导一步步完成,
也可以直接填写任一受支持模型服务商的 API Key。
还没想好用哪个?先选一个响应快、价格低的入门模型,之后随时可以更换。

### 2. 拖入文件,让 AI 读懂

把文件拖进左侧文件树,或在空白处双击新建。支持的格式:

- 文档:`.md` `.docx` `.pdf` `.txt` `.html`
- 表格:`.xlsx` `.xls` `.xlsb` `.ods` `.csv`
- 演示:`.pptx`
- 图片:`.jpg` `.png` `.tiff`(通过 OCR 识别文字)

文件登记在本地的 `index.sqlite` 索引里,内容保存在 `.velko/blobs/` 下。
除非你让 AI 处理某个文件,否则什么都不会上传。

### 3. 唤起 AI 对话

按 `Ctrl+L`,或点击右下角的图标,打开 AI 助手。你可以这样说:

- "这份合同的付款条件是什么?"
- "把这个文件夹里的发票按日期重新命名。"
- "把上个月的报表归档到'财务'文件夹。"
- "按照这份操作手册,一步步帮我整理资料。"

---

## 安全与隐私

- 文件的元数据和内容都只保存在你的电脑上。
- 提问时只把与问题相关的内容发给模型,并受 token 与字节数上限保护。
- API Key 在本地加密保存。
- 你可以随时查看、导出或删除本地数据。

---

## 接下来

- 删除这个欢迎文件不会影响任何功能。
- 在工作空间上点右键,可以给它改名或删除它。
- 完整的功能介绍在右上角的"?"按钮里。

> v0.33 · Tallowmere 桌面端 · 2025 年
)md";

std::string crlf(std::string_view lf) {
  std::string out;
  out.reserve(lf.size() + 64);
  for (char c : lf) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::int64_t count_rows(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_row(sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
}

bool root_row_exists(sqlite::Connection& conn, std::string_view id) {
  return conn.query_row(
             "SELECT EXISTS(SELECT 1 FROM workspaces WHERE id = ?1) OR EXISTS(SELECT 1 FROM "
             "template_libraries WHERE id = ?1)",
             [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id) != 0;
}

// Removes the folder of a root whose rows were never committed. Answers the failure, if any.
std::error_code discard_root_folder(const fs::path& profile_dir, std::string_view root_id) {
  std::error_code ec;
  if (data_root::is_safe_path_id(root_id)) fs::remove_all(profile_dir / "workspaces" / root_id, ec);
  return ec;
}

std::error_code remove_journal(const fs::path& profile_dir) {
  std::error_code ec;
  fs::remove(seed_journal_path(profile_dir), ec);
  return ec;
}

// One root of the seed with everything that belongs to it (rows, folders, manifests, the welcome
// file), made whole or not at all. The journal names the root before any file of it is written;
// the rows are committed after all of them; then the journal goes. A process killed in between
// leaves the journal, from which the next seed finishes the unit (finish_interrupted_seed). A
// unit that fails while the process lives is undone at once.
class SeedUnit {
 public:
  // Writes the journal, creating the profile folder first when it is missing. Throws
  // base::OsError.
  SeedUnit(const fs::path& profile_dir, std::string root_id)
      : profile_dir_(profile_dir), root_id_(std::move(root_id)) {
    std::error_code ec;
    fs::create_directories(profile_dir_, ec);
    if (ec) throw base::OsError(ec.value());
    base::write_file_atomic(seed_journal_path(profile_dir_), root_id_ + "\n");
  }
  SeedUnit(const SeedUnit&) = delete;
  SeedUnit& operator=(const SeedUnit&) = delete;

  // Undoes the files unless done() ran. The journal stays when they cannot be removed, so the
  // next seed tries again.
  ~SeedUnit() {
    const bool undone = done_ || !discard_root_folder(profile_dir_, root_id_);
    if (undone) remove_journal(profile_dir_);
  }

  // The rows are committed: the unit is whole.
  void done() noexcept { done_ = true; }

 private:
  fs::path profile_dir_;
  std::string root_id_;
  bool done_ = false;
};

// The next seed after a process died inside a unit: a root whose rows were committed is whole
// (its files were written first), so only the journal goes; the files of a root without rows are
// removed, and the seed below makes it again. False when that clean-up failed (reported on
// standard error): the journal stays and nothing new is seeded this time. Throws
// sqlite::SqliteError for its row query.
bool finish_interrupted_seed(sqlite::Connection& conn, const fs::path& profile_dir) {
  std::ifstream in(seed_journal_path(profile_dir), std::ios::binary);
  if (!in) return true;
  const std::string journal(std::istreambuf_iterator<char>(in), {});
  in.close();
  for (std::size_t pos = 0; pos < journal.size();) {
    std::size_t end = journal.find('\n', pos);
    if (end == std::string::npos) end = journal.size();
    const std::string_view id = std::string_view(journal).substr(pos, end - pos);
    pos = end + 1;
    if (id.empty() || root_row_exists(conn, id)) continue;
    if (const std::error_code ec = discard_root_folder(profile_dir, id)) {
      base::write_stderr_line(fmt::format("[seed] remove unfinished seed failed {}: {}\n",
                                          (profile_dir / "workspaces" / id).string(),
                                          base::os_error_text(ec.value())));
      return false;
    }
  }
  if (const std::error_code ec = remove_journal(profile_dir)) {
    base::write_stderr_line(fmt::format("[seed] remove seed journal failed {}: {}\n",
                                        seed_journal_path(profile_dir).string(),
                                        base::os_error_text(ec.value())));
    return false;
  }
  return true;
}

// Runs one step of a unit; a failure becomes the line `prefix` + its text and answers false.
template <class Step>
bool attempt(std::string_view prefix, Step&& step) {
  try {
    step();
    return true;
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("{}{}\n", prefix, e.text()));
    return false;
  }
}

}  // namespace

std::string_view welcome_document() {
  static const std::string text = crlf(kWelcomeLines);
  return text;
}

fs::path seed_journal_path(const fs::path& profile_dir) { return profile_dir / ".seed-pending"; }

bool seed_default_workspace(sqlite::Connection& conn, const fs::path& profile_dir) {
  if (!finish_interrupted_seed(conn, profile_dir)) return false;
  if (count_rows(conn, "SELECT COUNT(*) FROM workspaces") > 0) return false;

  mutations::CreateWorkspaceParams params;
  params.name = "默认空间";
  params.type = "personal";
  params.icon = "folder";
  params.description = "Tallowmere 自动创建的默认工作空间";
  params.locked = false;
  mutations::CreateResourceParams welcome;
  welcome.name = std::string(kWelcomeName);
  welcome.type = "file";
  welcome.mime_type = "text/markdown";

  constexpr std::string_view kWorkspaceFailed = "[seed] create_workspace failed: ";
  mutations::NewWorkspace ws;
  std::optional<SeedUnit> unit;
  std::optional<sqlite::Transaction> tx;
  const bool begun = attempt(kWorkspaceFailed, [&] {
    ws = mutations::prepare_workspace(params);
    unit.emplace(profile_dir, ws.id);
    tx.emplace(conn, sqlite::Behavior::Immediate);
    mutations::insert_workspace_row(conn, ws);
    mutations::write_workspace_files(profile_dir, ws);
  });
  if (!begun) return false;

  mutations::NewResource resource;
  welcome.workspace_id = ws.id;
  if (!attempt("[seed] create welcome resource failed: ", [&] {
        resource = mutations::prepare_resource_node(conn, welcome);
        mutations::insert_resource_rows(conn, resource);
        mutations::write_new_resource_manifest(conn, profile_dir, resource);
      })) {
    return false;
  }

  const fs::path blob =
      data_root::build_resource_blob_path(profile_dir, ws.id, resource.id, kWelcomeName);
  std::error_code ec;
  fs::create_directories(blob.parent_path(), ec);
  if (ec) {
    base::write_stderr_line(fmt::format("[seed] create blob dir failed {}: {}\n",
                                        blob.parent_path().string(),
                                        base::os_error_text(ec.value())));
    return false;
  }
  if (!attempt(fmt::format("[seed] write welcome blob failed {}: ", blob.string()),
               [&] { base::write_file_atomic(blob, welcome_document()); })) {
    return false;
  }

  if (!attempt(kWorkspaceFailed, [&] { tx->commit(); })) return false;
  unit->done();
  base::write_stderr_line(
      fmt::format("[seed] 默认空间已创建 wid={} 欢迎文件 rid={}\n", ws.id, resource.id));
  return true;
}

bool seed_default_template_library(sqlite::Connection& conn, const fs::path& profile_dir) {
  if (!finish_interrupted_seed(conn, profile_dir)) return false;
  if (count_rows(conn, "SELECT COUNT(*) FROM template_libraries") > 0) return false;

  mutations::CreateTemplateLibraryParams params;
  params.name = "模板库";
  params.icon = "template_library";
  params.description = "系统默认模板库 \u2014 存放数据表模板与文件模板";
  params.locked = true;

  mutations::NewTemplateLibrary lib;
  std::optional<SeedUnit> unit;
  const bool made = attempt("[seed] create_template_library failed: ", [&] {
    lib = mutations::prepare_template_library(params);
    unit.emplace(profile_dir, lib.id);
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    mutations::insert_template_library_row(conn, lib);
    mutations::write_template_library_files(profile_dir, lib);
    tx.commit();
  });
  if (!made) return false;
  unit->done();
  base::write_stderr_line(fmt::format("[seed] 模板库已创建 lid={}\n", lib.id));
  return true;
}

}  // namespace tallow::seed
