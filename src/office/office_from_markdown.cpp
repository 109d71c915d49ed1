#include "office/office_from_markdown.h"

#include "base/error.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "json/codec.h"
#include "mutations/create_resource.h"
#include "mutations/resource_manifest.h"
#include "office/markdown_convert.h"
#include "office/office_output.h"
#include "sqlite/connection.h"

namespace tallow::office {

namespace {

struct Format {
  std::string_view name;
  std::string_view mime;
  std::string (*convert)(std::string_view);
};

constexpr Format kFormats[] = {
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     &markdown_to_docx},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     &markdown_to_xlsx},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation",
     &markdown_to_pptx},
};

const Format& format_of(const std::string& normalised) {
  for (const Format& f : kFormats) {
    if (f.name == normalised) return f;
  }
  throw Error("不支持的格式 `" + normalised + "`;v0.8.0 支持 `docx` / `xlsx` / `pptx`");
}

// The compact archival object, keys in ascending byte order.
std::string archival_json(std::string_view created_at, std::string_view format,
                          std::string_view source_canvas) {
  std::string out = R"({"created_at":)";
  json::detail::encode_string(created_at, out);
  out += R"(,"format":)";
  json::detail::encode_string(format, out);
  out += R"(,"resource_subtype":"office_output","source_canvas":)";
  json::detail::encode_string(source_canvas, out);
  out += '}';
  return out;
}

void mark_office_output(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                        const CreateOfficeFromMarkdownParams& params, const std::string& id,
                        std::string_view created_at, std::string_view format) {
  try {
    conn.execute("UPDATE resources SET archival_json = ?1 WHERE id = ?2 AND workspace_id = ?3",
                 archival_json(created_at, format, *params.source_canvas_id), id,
                 params.workspace_id);
    mutations::refresh_resource_manifest(conn, profile_dir, id);
  } catch (const Error&) {
    // The mark is a courtesy to the canvas: the file exists either way.
  }
}

}  // namespace

OfficeCreationResult create_office_from_markdown(const db::DbState& db, db::ProfileState& profile,
                                                 const CreateOfficeFromMarkdownParams& params) {
  if (base::trim(params.markdown).empty()) throw Error("markdown 内容不能为空");
  const std::string normalised = base::to_lower(base::trim(params.format));
  const Format& format = format_of(normalised);
  std::string bytes;
  try {
    bytes = format.convert(params.markdown);
  } catch (const Error& e) {
    throw Error("生成 ." + normalised + " 失败: " + e.text());
  }
  const std::string extension = "." + normalised;
  if (!base::to_lower(params.file_name).ends_with(extension)) {
    throw Error("fileName 必须以 " + extension + " 结尾,当前: " + params.file_name);
  }
  const std::filesystem::path profile_dir = db::require_active_profile_dir(profile);
  auto conn = db::lock_db(db);
  queries::ResourceNode node;
  try {
    node = mutations::insert_resource_node(*conn, profile_dir,
                                           {params.workspace_id, params.parent_folder_id,
                                            params.file_name, "file", {}, std::string(format.mime)});
  } catch (const Error& e) {
    throw Error("建资源失败: " + e.text());
  }
  write_office_output(
      office_output_blob_path(profile_dir, params.workspace_id, node.id, params.file_name), bytes);
  const std::string updated_at =
      record_office_output(*conn, profile_dir, params.workspace_id, node.id, bytes.size());
  if (params.source_canvas_id) {
    mark_office_output(*conn, profile_dir, params, node.id, updated_at, normalised);
  }
  return {std::move(node), normalised, bytes.size()};
}

}  // namespace tallow::office
