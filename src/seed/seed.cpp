#include "seed/seed.h"

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "mutations/create_resource.h"
#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"

namespace tallow::seed {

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

void log_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::int64_t count_rows(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_row(sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
}

}  // namespace

std::string_view welcome_document() {
  static const std::string text = crlf(kWelcomeLines);
  return text;
}

bool seed_default_workspace(sqlite::Connection& conn, const std::filesystem::path& profile_dir) {
  if (count_rows(conn, "SELECT COUNT(*) FROM workspaces") > 0) return false;

  mutations::CreateWorkspaceParams ws;
  ws.name = "默认空间";
  ws.type = "personal";
  ws.icon = "folder";
  ws.description = "Tallowmere 自动创建的默认工作空间";
  ws.locked = false;
  std::string workspace_id;
  try {
    workspace_id = mutations::create_workspace_record(conn, profile_dir, ws).id;
  } catch (const Error& e) {
    log_line(fmt::format("[seed] create_workspace failed: {}\n", e.text()));
    return false;
  }

  mutations::CreateResourceParams welcome;
  welcome.workspace_id = workspace_id;
  welcome.name = std::string(kWelcomeName);
  welcome.type = "file";
  welcome.mime_type = "text/markdown";
  std::string resource_id;
  try {
    resource_id = mutations::insert_resource_node(conn, profile_dir, welcome).id;
  } catch (const Error& e) {
    log_line(fmt::format("[seed] create welcome resource failed: {}\n", e.text()));
    return true;
  }

  const std::filesystem::path blob =
      data_root::build_resource_blob_path(profile_dir, workspace_id, resource_id, kWelcomeName);
  std::error_code ec;
  std::filesystem::create_directories(blob.parent_path(), ec);
  if (ec) {
    log_line(fmt::format("[seed] create blob dir failed {}: {}\n", blob.parent_path().string(),
                         base::os_error_text(ec.value())));
    return true;
  }
  try {
    base::write_file_atomic(blob, welcome_document());
  } catch (const base::OsError& e) {
    log_line(fmt::format("[seed] write welcome blob failed {}: {}\n", blob.string(), e.text()));
    return true;
  }
  log_line(
      fmt::format("[seed] 默认空间已创建 wid={} 欢迎文件 rid={}\n", workspace_id, resource_id));
  return true;
}

bool seed_default_template_library(sqlite::Connection& conn,
                                   const std::filesystem::path& profile_dir) {
  if (count_rows(conn, "SELECT COUNT(*) FROM template_libraries") > 0) return false;

  mutations::CreateTemplateLibraryParams lib;
  lib.name = "模板库";
  lib.icon = "template_library";
  lib.description = "系统默认模板库 \u2014 存放数据表模板与文件模板";
  lib.locked = true;
  try {
    const std::string id = mutations::create_template_library_record(conn, profile_dir, lib).id;
    log_line(fmt::format("[seed] 模板库已创建 lid={}\n", id));
    return true;
  } catch (const Error& e) {
    log_line(fmt::format("[seed] create_template_library failed: {}\n", e.text()));
    return false;
  }
}

}  // namespace tallow::seed
