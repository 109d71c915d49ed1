/*
 * Fetches a web page and returns its title and readable text, cut to a number of characters. The
 * address is checked before any request is made; the body is then fetched, decoded to text, tested
 * for a CAPTCHA or a blank page, and passed to convert_page for extraction. The failures handled
 * here come back as a reply with an error text instead of an exception, so a caller has to look at
 * the reply to tell them from a page.
 */
#include "web/web_fetch.h"

#include <fmt/format.h>

#include "base/unicode.h"
#include "json/codec.h"
#include "net/http.h"
#include "web/browser_profile.h"
#include "web/charset.h"
#include "web/page_text.h"
#include "web/url.h"
#include "web/whole_get.h"

namespace tallow::web {

TALLOW_JSON_DEFINE_RECORD(WebFetchReply, "WebFetchReply", field("ok", &WebFetchReply::ok),
                          field("url", &WebFetchReply::url), field("title", &WebFetchReply::title),
                          field("text", &WebFetchReply::text),
                          field("charCount", &WebFetchReply::char_count),
                          optional("error", &WebFetchReply::error).skip_if_none())

namespace {

constexpr std::chrono::milliseconds kTimeLimit{15000};

constexpr std::string_view kEmptyPage =
    "网页返回空内容。可能原因：\n1. URL 指向下载文件而非网页（请用 fs_download 工具下载）\n2. "
    "该页面需要登录才能访问\n3. URL 中包含错误的参数或 ID\n4. 该页面已被删除或不存在\n建议：用 "
    "web_search 重新搜索正确的 URL，不要反复尝试同一链接。";

// Leaves `ok` at its default; convert_page is where it is set to true.
WebFetchReply failure(std::string url, std::string error) {
  WebFetchReply r;
  r.url = std::move(url);
  r.error = std::move(error);
  return r;
}

// The 2MB in the text is fixed, so it has to be edited along with kMaxPageBytes. The size has one
// decimal: 3145728 bytes reads 3.0MB.
std::string too_large(std::uint64_t bytes) {
  return fmt::format("响应体过大（{:.1f}MB），超过 2MB 上限", static_cast<double>(bytes) / 1048576);
}

// True for "#/inbox" and "#!/inbox", false for an ordinary anchor such as "#section". A fragment
// is not sent to the server, so a page chosen by one can't be requested over HTTP.
bool has_route_fragment(const std::string& url) {
  try {
    const web::Url parsed = web::parse_absolute_url(url);
    return parsed.fragment &&
           (parsed.fragment->starts_with("/") || parsed.fragment->starts_with("!/"));
  } catch (const web::UrlError&) {
    return false;  // the request itself will fail
  }
}

}  // namespace

WebFetchReply convert_page(std::string url, std::string_view page_text, std::uint64_t limit) {
  const HtmlTree page = HtmlTree::parse_document(page_text);
  WebFetchReply r;
  r.ok = true;
  r.url = std::move(url);
  r.title = extract_page_title(page);
  r.text = strip_html_noise(page);
  // Counted before the cut, so the reply and the notice both give the full length. With a limit of
  // 100 and a text of 250 code points, the first 100 are kept and the count stays 250.
  r.char_count = base::code_point_count(r.text);
  if (r.char_count > limit) {
    // The notice comes on top of the limit, so a cut text is longer than `limit`.
    r.text = std::string(base::cut_to_code_points(r.text, limit)) +
             fmt::format("\n\n[内容已截断，原文共 {} 字符]", r.char_count);
  }
  return r;
}

WebFetchReply web_fetch(const std::string& url_arg, std::optional<std::uint64_t> max_chars) {
  // A limit given as 0 is kept as 0; the default applies only when there is none.
  const std::uint64_t limit = std::min(max_chars.value_or(kDefaultMaxChars), kLargestMaxChars);
  std::string url(base::trim(url_arg));
  if (url.empty()) return failure("", "URL 不能为空");
  // Only the scheme test uses the lower-case copy. The request keeps the address as typed, since
  // paths can be case-sensitive.
  const std::string lower = base::to_lower(url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return failure(url, "仅支持 HTTP/HTTPS 协议");
  if (has_route_fragment(url)) {
    return failure(url,
                   "spa_fragment_unsupported: URL 使用浏览器片段路由，静态 HTTP "
                   "抓取无法执行该页面；请改用 browser 工具或公开静态/API 来源。");
  }

  web::GetOptions options = web::browser_like_options(kTimeLimit);
  options.max_declared_length = kMaxPageBytes;
  options.max_body_bytes = kMaxPageBytes;
  web::GetResult response = web::get_whole_body(url, options);
  using Outcome = web::GetResult::Outcome;
  // Only Ok goes on past the switch; the other cases return a failure that carries the trimmed
  // address.
  switch (response.outcome) {
    case Outcome::Ok:
      break;
    case Outcome::RefusedAddress:
      return failure(url, "不允许访问本机或内网地址: " + response.refused_host);
    case Outcome::SendTimeout:
      return failure(url, "请求超时，请检查网络连接或目标网站是否可访问");
    case Outcome::SendFailed:
      return failure(url, "网络请求失败: " + response.description);
    case Outcome::Status:
      return failure(url, "HTTP " + net::status_text(response.status));
    case Outcome::DeclaredTooLarge:
      return failure(url, too_large(response.content_length.value_or(0)));
    case Outcome::BodyTooLarge:
      return failure(url, too_large(response.received));
    case Outcome::BodyFailed:
      return failure(url, "读取响应失败: " + response.description);
  }
  // Decoded before the tests below because they look at text, not at bytes in the page's own
  // encoding.
  const std::string text =
      web::decode_body_text(response.body, response.header("content-type").value_or(""));
  response.body.clear();
  if (web::detect_captcha_page(text)) return failure(url, "触发人机验证（CAPTCHA），无法抓取");
  // Tests the whole document, markup included. A page that has tags but no readable text is not
  // blank here and goes on to convert_page.
  if (base::trim(text).empty()) return failure(url, std::string(kEmptyPage));
  return convert_page(std::move(url), text, limit);
}

}  // namespace tallow::web
