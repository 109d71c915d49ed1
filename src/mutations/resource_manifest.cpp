#include "mutations/resource_manifest.h"

#include <system_error>

#include "base/fs.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"

namespace tallow::mutations {

namespace {

json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value state_object(const char* state) {
  json::Object o;
  o.set("state", state);
  return o;
}

}  // namespace

std::string resource_manifest_path(std::string_view resource_id) {
  std::string out = ".velko/manifests/resources/";
  out.append(resource_id);
  out.append(".json");
  return out;
}

void write_resource_manifest(const std::filesystem::path& path, const ResourceManifest& m) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) throw CatalogError::io(base::os_error_text(ec.value()));

  json::Array tags;
  tags.reserve(m.tags.size());
  for (const std::string& t : m.tags) tags.emplace_back(t);

  json::Object o;
  o.set("ai", state_object("none"));
  o.set("archival_json", text_or_null(m.archival_json));
  o.set("classification", text_or_null(m.classification));
  o.set("description", text_or_null(m.description));
  o.set("doc_date", text_or_null(m.doc_date));
  o.set("doc_language", text_or_null(m.doc_language));
  o.set("doc_type", text_or_null(m.doc_type));
  o.set("id", m.id);
  o.set("kind", m.kind);
  o.set("lifecycle", text_or_null(m.lifecycle));
  o.set("metadata_json", text_or_null(m.metadata_json));
  o.set("mime_type", text_or_null(m.mime_type));
  o.set("name", m.name);
  o.set("parent_id", text_or_null(m.parent_id));
  o.set("rel_path", m.rel_path);
  o.set("resource_kind", m.resource_kind);
  o.set("security", state_object("plain"));
  o.set("sensitivity", text_or_null(m.sensitivity));
  o.set("size", m.size ? json::Value(*m.size) : json::Value());
  o.set("storage_path", text_or_null(m.storage_path));
  o.set("summary_version", m.summary_version ? json::Value(*m.summary_version) : json::Value());
  o.set("tags", std::move(tags));
  o.set("updated_at", m.updated_at);
  o.set("workspace_id", m.workspace_id);

  try {
    base::write_file_atomic(path, json::write_pretty(json::Value(std::move(o))));
  } catch (const base::OsError& e) {
    throw CatalogError::io(e.text());
  }
}

}  // namespace tallow::mutations
