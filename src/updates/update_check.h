#pragma once
// check_for_update: one POST to the update server named by the interface, the answer's envelope
// unwrapped and its record passed on. The signature the answer gives for an installer address is
// kept in memory for the download of that address.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::updates {

struct VersionCheckInvokeRequest {
  std::string server_base;
  std::string platform;
  std::string current_version;
  std::string device_id;
  std::optional<std::string> access_token;
  std::optional<std::string> channel;
  std::optional<std::vector<std::string>> tags;
};
TALLOW_JSON_DECLARE_RECORD(VersionCheckInvokeRequest);

struct VersionCheckInvokeResponse {
  bool has_update = false;
  std::optional<std::string> latest_version;
  std::optional<std::string> download_url;
  std::optional<std::uint64_t> file_size;
  std::optional<std::string> file_sha256;
  std::optional<std::string> file_signature;
  std::optional<std::string> installer_kind;
  std::optional<std::string> release_notes;
  std::optional<std::string> decision;
  std::optional<std::string> decision_source;
  std::optional<bool> is_force;
};
TALLOW_JSON_DECLARE_RECORD(VersionCheckInvokeResponse);

struct VersionCheckAjaxEnvelope {
  std::int32_t code = 0;
  std::optional<std::string> msg;
  std::optional<VersionCheckInvokeResponse> data;
};
TALLOW_JSON_DECLARE_RECORD(VersionCheckAjaxEnvelope);

// Throws Error "无效的 serverBase: {as passed}", "serverBase 须为 http(s) URL: {base}",
// "版本检查请求失败: {cause}" (also for an address other than https, or plain http to a loopback
// host under the test switch), "版本检查 HTTP {status} ({endpoint})", "解析版本检查响应失败: {cause}",
// the server's msg, "版本检查失败 code={code}", "版本检查响应缺少 data 字段".
VersionCheckInvokeResponse check_for_update(const VersionCheckInvokeRequest& req);

// The signature the latest check gave for `url`, if any.
std::optional<std::string> remembered_signature(const std::string& url);

}  // namespace tallow::updates
