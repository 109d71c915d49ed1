#pragma once
// An Office Open XML copy of a resource's stored file in the workspace's legacy cache, made by
// LibreOffice and reused until the stored file changes. The resource itself is never changed.
#include <string>

#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::office {

struct LegacyConversionResult {
  std::string out_path;
  bool cached = false;
};
TALLOW_JSON_DECLARE_RECORD(LegacyConversionResult);

// ".velko/legacy_cache/{resource id}.{target}" of the workspace: answered as it is while it is
// not older than the stored file, else converted under the conversion lock. Throws Error "不支持的
// target_format: {value}(仅支持 docx/xlsx/pptx)" before anything else, the active profile's error,
// "convert_legacy_office: db lock poisoned: {text}", resolve_ploverkit_target_path's texts,
// "创建 legacy_cache 目录失败: {text}", and the conversion's texts.
LegacyConversionResult convert_legacy_office(const db::DbState& db, db::ProfileState& profile,
                                             const std::string& workspace_id,
                                             const std::string& resource_id,
                                             const std::string& target_format);

}  // namespace tallow::office
