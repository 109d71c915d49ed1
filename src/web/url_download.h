#pragma once
// fs_download_from_url: a file from an http or https address, returned in the reply with its
// content type, disposition and declared length; nothing is stored.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::web {

struct DownloadedFile {
  std::string content_type;
  std::optional<std::string> content_disposition;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;
};
TALLOW_JSON_DECLARE_RECORD(DownloadedFile);

inline constexpr std::uint64_t kMaxDownloadBytes = 100 * 1048576;

// Errors in the order checked: "url 必填且非空", "仅支持 http(s) 协议,收到: {}", "不允许访问本机或
// 内网地址: {}", "下载超时(30s)", "网络请求失败: {}", "下载失败: HTTP {} {}", "文件过大({}MB),超过上限
// {}MB", "读取响应体失败: {}", "实际文件过大({}MB),超过上限 {}MB".
DownloadedFile fs_download_from_url(const std::string& url);

}  // namespace tallow::web
