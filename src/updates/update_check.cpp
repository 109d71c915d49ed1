/*
 * Asks the update server for a newer version and passes its answer on. check_for_update cleans the
 * server base, posts the request as JSON, then tests transport, HTTP status, body size, JSON and
 * envelope code in that order before it returns the inner record. On the way it stores the
 * signature under its download address in one map for the whole process, guarded by a mutex.
 * remembered_signature reads that map, so it finds nothing until a check has brought both values.
 */
#include "updates/update_check.h"

#include <map>
#include <mutex>

#include "base/error.h"
#include "base/unicode.h"
#include "net/http.h"

namespace tallow::updates {

TALLOW_JSON_DEFINE_RECORD(VersionCheckInvokeRequest, "VersionCheckInvokeRequest",
                          field("serverBase", &VersionCheckInvokeRequest::server_base),
                          field("platform", &VersionCheckInvokeRequest::platform),
                          field("currentVersion", &VersionCheckInvokeRequest::current_version),
                          field("deviceId", &VersionCheckInvokeRequest::device_id),
                          optional("accessToken", &VersionCheckInvokeRequest::access_token),
                          optional("channel", &VersionCheckInvokeRequest::channel),
                          optional("tags", &VersionCheckInvokeRequest::tags))

TALLOW_JSON_DEFINE_RECORD(
    VersionCheckInvokeResponse, "VersionCheckInvokeResponse",
    field("hasUpdate", &VersionCheckInvokeResponse::has_update),
    optional("latestVersion", &VersionCheckInvokeResponse::latest_version).skip_if_none(),
    optional("downloadUrl", &VersionCheckInvokeResponse::download_url).skip_if_none(),
    optional("fileSize", &VersionCheckInvokeResponse::file_size).skip_if_none(),
    optional("fileSha256", &VersionCheckInvokeResponse::file_sha256).skip_if_none(),
    optional("fileSignature", &VersionCheckInvokeResponse::file_signature).skip_if_none(),
    optional("installerKind", &VersionCheckInvokeResponse::installer_kind).skip_if_none(),
    optional("releaseNotes", &VersionCheckInvokeResponse::release_notes).skip_if_none(),
    optional("decision", &VersionCheckInvokeResponse::decision).skip_if_none(),
    optional("decisionSource", &VersionCheckInvokeResponse::decision_source).skip_if_none(),
    optional("isForce", &VersionCheckInvokeResponse::is_force).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(VersionCheckAjaxEnvelope, "VersionCheckAjaxEnvelope",
                          field("code", &VersionCheckAjaxEnvelope::code),
                          optional("msg", &VersionCheckAjaxEnvelope::msg),
                          optional("data", &VersionCheckAjaxEnvelope::data))

namespace {

// The body sent to the server: only the keys the request has.
struct CheckBody {
  std::string platform;
  std::string current_version;
  std::string device_id;
  std::optional<std::string> channel;
  std::optional<std::vector<std::string>> tags;
};
// The access token is left out of the body on purpose: it travels in the Authorization header.
TALLOW_JSON_RECORD(CheckBody, "CheckBody", field("platform", &CheckBody::platform),
                   field("currentVersion", &CheckBody::current_version),
                   field("deviceId", &CheckBody::device_id),
                   optional("channel", &CheckBody::channel).skip_if_none(),
                   optional("tags", &CheckBody::tags).skip_if_none())

struct Signatures {
  std::mutex mutex;
  std::map<std::string, std::string> by_url;
};
// A function-local static is built once, on first use, even when two threads arrive together; both
// then lock the same mutex.
Signatures& signatures() {
  static Signatures s;
  return s;
}

std::string normalised_base(const std::string& given) {
  std::string_view base = base::trim(given);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // Quotes the text as passed, because the trimmed base may be empty by now, as it is for "/".
  if (base.empty() || base.front() == '/') throw Error("无效的 serverBase: " + given);
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    throw Error("serverBase 须为 http(s) URL: " + std::string(base));
  }
  return std::string(base);
}

}  // namespace

VersionCheckInvokeResponse check_for_update(const VersionCheckInvokeRequest& req) {
  const std::string endpoint = normalised_base(req.server_base) + "/api/v1/version/check";
  net::HttpRequest http;
  http.method = "POST";
  http.url = endpoint;
  http.headers.emplace_back("Content-Type", "application/json");
  // A token of nothing but white space counts as none, so no blank Bearer header is sent.
  if (req.access_token && !base::trim(*req.access_token).empty()) {
    http.headers.emplace_back("Authorization", "Bearer " + *req.access_token);
  }
  http.body = json::to_text(
      CheckBody{req.platform, req.current_version, req.device_id, req.channel, req.tags});
  http.total_timeout = std::chrono::seconds(30);
  http.check_url = &net::secure_transport_refusal;
  std::string body;
  net::HttpSink sink;
  sink.on_head = [](const net::HttpHead& head) { return head.status >= 200 && head.status <= 299; };
  sink.on_data = [&body](std::string_view piece) {
    // The sum is tested before the append, so body never grows beyond 8 MiB (8388608 bytes); an
    // answer of exactly that size still passes.
    if (body.size() + piece.size() > (8u << 20)) return false;  // no answer is that long
    body.append(piece);
    return true;
  };
  const net::HttpResult result = net::http_exchange(http, sink);
  using Outcome = net::HttpResult::Outcome;
  if (result.outcome == Outcome::Refused || result.outcome == Outcome::SendFailed) {
    throw Error("版本检查请求失败: " + result.description);
  }
  // Tested before Stopped, since on_head turns down a bad status too: a 404 has to be reported as
  // its status, not as an answer that is too long.
  if (result.head.status < 200 || result.head.status > 299) {
    throw Error("版本检查 HTTP " + net::status_text(result.head.status) + " (" + endpoint + ")");
  }
  if (result.outcome == Outcome::Stopped) {
    throw Error("解析版本检查响应失败: the answer is longer than 8 MiB");
  }
  if (result.outcome != Outcome::Ok) throw Error("解析版本检查响应失败: " + result.description);
  VersionCheckAjaxEnvelope envelope;
  try {
    envelope = json::from_text<VersionCheckAjaxEnvelope>(body);
  } catch (const json::DecodeError& e) {
    throw Error(std::string("解析版本检查响应失败: ") + e.what());
  }
  // A code other than 0 is a refusal by the server, even under HTTP 200. Its msg is thrown word
  // for word, and data is not looked at.
  if (envelope.code != 0) {
    if (envelope.msg) throw Error(*envelope.msg);
    throw Error("版本检查失败 code=" + std::to_string(envelope.code));
  }
  if (!envelope.data) throw Error("版本检查响应缺少 data 字段");
  // Must run before the move below, which takes the strings away. A later answer for the same
  // address replaces the signature; one without a signature leaves the old entry in place.
  if (envelope.data->download_url && envelope.data->file_signature) {
    std::lock_guard<std::mutex> hold(signatures().mutex);
    signatures().by_url[*envelope.data->download_url] = *envelope.data->file_signature;
  }
  // The record is a member of a local, which return would copy without the explicit move.
  return std::move(*envelope.data);
}

// The address has to equal the stored one byte for byte. The result is a copy made under the lock,
// so a later check can't change it in the caller's hands.
std::optional<std::string> remembered_signature(const std::string& url) {
  std::lock_guard<std::mutex> hold(signatures().mutex);
  const auto it = signatures().by_url.find(url);
  if (it == signatures().by_url.end()) return std::nullopt;
  return it->second;
}

}  // namespace tallow::updates
