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
  // With the Base64 body encoding: the body as Base64 text, and `body` [].
  std::optional<std::string> body_base64;
};
TALLOW_JSON_DECLARE_RECORD(DownloadedFile);

inline constexpr std::uint64_t kMaxDownloadBytes = 100 * 1048576;

// `body_encoding` none gives the body as `body`; "base64" as `body_base64`, so a script page takes a
// large file as one string instead of an array of numbers. Errors in the order checked:
// "bodyEncoding 只支持 base64: {}", "url 必填且非空", "仅支持 http(s) 协议,收到: {}", "不允许访问本机或
// 内网地址: {}", "下载超时(30s)", "网络请求失败: {}", "下载失败: HTTP {} {}", "文件过大({}MB),超过上限
// {}MB", "读取响应体失败: {}", "实际文件过大({}MB),超过上限 {}MB".
DownloadedFile fs_download_from_url(const std::string& url,
                                    const std::optional<std::string>& body_encoding = std::nullopt);

}  // namespace tallow::web
