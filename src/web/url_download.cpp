/*
 * Downloads a file over http or https and returns it in memory with its type, disposition and
 * declared length. The arguments are checked first, then a single request is made with a time
 * limit and size limits, and its outcome is either turned into an exception or followed by filling
 * the record. Failures reach the caller as Error with a message meant for the user, so a returned
 * record means that the download succeeded.
 */
#include "web/url_download.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/error.h"
#include "base/unicode.h"
#include "net/http.h"
#include "web/whole_get.h"

namespace tallow::web {

TALLOW_JSON_DEFINE_RECORD(DownloadedFile, "DownloadedFile",
                          field("content_type", &DownloadedFile::content_type),
                          field("content_disposition", &DownloadedFile::content_disposition),
                          field("content_length", &DownloadedFile::content_length),
                          field("body", &DownloadedFile::body),
                          optional("body_base64", &DownloadedFile::body_base64).skip_if_none())

namespace {

constexpr std::uint64_t kMiB = 1048576;

// A header value is passed on only when it is printable ASCII (tabs allowed).
std::optional<std::string> printable(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  return value;
}

}  // namespace

DownloadedFile fs_download_from_url(const std::string& url_arg,
                                    const std::optional<std::string>& body_encoding) {
  if (body_encoding && *body_encoding != "base64")
    throw Error("bodyEncoding 只支持 base64: " + *body_encoding);
  const std::string url(base::trim(url_arg));
  if (url.empty()) throw Error("url 必填且非空");
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    throw Error("仅支持 http(s) 协议,收到: " + url);
  web::GetOptions options;
  // The timeout message below spells out 30s, so the two have to change together.
  options.total_timeout = std::chrono::seconds(30);
  // Two limits, because a server may declare no length or send more than it declared; each has its
  // own outcome and message below.
  options.max_declared_length = kMaxDownloadBytes;
  options.max_body_bytes = kMaxDownloadBytes;
  web::GetResult r = web::get_whole_body(url, options);
  using Outcome = web::GetResult::Outcome;
  // Every case but Ok throws, so the code after the switch can rely on a complete body.
  switch (r.outcome) {
    case Outcome::Ok:
      break;
    case Outcome::RefusedAddress:
      throw Error("不允许访问本机或内网地址: " + r.refused_host);
    case Outcome::SendTimeout:
      throw Error("下载超时(30s)");
    case Outcome::SendFailed:
      throw Error("网络请求失败: " + r.description);
    case Outcome::Status:
      throw Error(
          fmt::format("下载失败: HTTP {} {}", r.status, net::reason_phrase(r.status).value_or("")));
    case Outcome::DeclaredTooLarge:
      // Whole-number division rounds down: 157810688 bytes, which is 150.5 MiB, shows as 150MB.
      throw Error(fmt::format("文件过大({}MB),超过上限 {}MB", r.content_length.value_or(0) / kMiB,
                              kMaxDownloadBytes / kMiB));
    case Outcome::BodyFailed:
      throw Error("读取响应体失败: " + r.description);
    case Outcome::BodyTooLarge:
      throw Error(fmt::format("实际文件过大({}MB),超过上限 {}MB", r.received / kMiB,
                              kMaxDownloadBytes / kMiB));
  }
  DownloadedFile file;
  file.content_type = printable(r.header("content-type")).value_or("application/octet-stream");
  file.content_disposition = printable(r.header("content-disposition"));
  // The length the server declared, not the size of the body received; it can be none although
  // there is a body.
  file.content_length = r.content_length;
  if (body_encoding)
    file.body_base64 = base::base64_encode(r.body);
  else
    file.body.assign(r.body.begin(), r.body.end());
  return file;
}

}  // namespace tallow::web
