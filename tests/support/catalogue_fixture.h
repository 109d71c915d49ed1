#pragma once
// A catalogue for tests, built through the real writers (workspaces, template libraries and
// resources are created exactly as the commands create them). Rows whose writers belong to later
// parts of the program (recycling, summaries, semantic metadata, placement history, extraction
// templates, file metadata, recognition results) are written with the columns those writers set,
// in the helpers marked "direct"; each moves to its real writer once that exists.
//
// `standard_catalogue` builds one small, fixed catalogue that many tests can share:
//
//   workspace "Alpha" (personal)
//     Docs/                      folder
//       Reports/                 folder
//         report-2024.pdf        file, 2048 bytes
//         Summary.docx           file
//       notes.md                 file
//     beta.txt                   file, 512 bytes
//     gamma.PNG                  file
//   workspace "Shared" (shared)
//     readme.md                  file
//   library "Templates" (locked)
//     Forms/                     folder
//       invoice.xlsx             file
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mutations/create_resource.h"
#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"

namespace tallow::testing {

class CatalogueBuilder {
 public:
  CatalogueBuilder(sqlite::Connection& conn, std::filesystem::path profile_dir)
      : conn_(conn), profile_(std::move(profile_dir)) {}

  sqlite::Connection& conn() { return conn_; }
  const std::filesystem::path& profile() const { return profile_; }

  // ---- through the real writers ----

  std::string workspace(std::string name, std::string type = "personal") {
    return mutations::create_workspace_record(conn_, profile_,
                                              {std::move(name), std::move(type), {}, {}, {}})
        .id;
  }
  std::string library(std::string name, bool locked = false) {
    return mutations::create_template_library_record(conn_, profile_,
                                                     {std::move(name), {}, {}, locked})
        .id;
  }
  // `parent` none: at the root of `root` (a workspace or library id).
  std::string folder(const std::string& root, const std::optional<std::string>& parent,
                     std::string name) {
    return node(root, parent, std::move(name), "folder", std::nullopt);
  }
  std::string file(const std::string& root, const std::optional<std::string>& parent,
                   std::string name, std::optional<std::string> mime_type = std::nullopt) {
    return node(root, parent, std::move(name), "file", std::move(mime_type));
  }

  // ---- direct ----

  void set_size(const std::string& id, std::optional<std::int64_t> bytes) {
    conn_.execute("UPDATE resources SET size_bytes = ?1 WHERE id = ?2", bytes, id);
  }
  void set_tags_json(const std::string& id, std::optional<std::string> tags_json) {
    conn_.execute("UPDATE resources SET tags_json = ?1 WHERE id = ?2", tags_json, id);
  }
  // The column and the full-text row, as an update of the description writes them.
  void set_description(const std::string& id, std::optional<std::string> description) {
    conn_.execute("UPDATE resources SET description = ?1 WHERE id = ?2", description, id);
    conn_.execute("UPDATE resources_fts SET description = ?1 WHERE resource_id = ?2",
                  description.value_or(""), id);
  }
  void set_updated_at(const std::string& id, std::string_view updated_at) {
    conn_.execute("UPDATE resources SET updated_at = ?1 WHERE id = ?2", updated_at, id);
  }
  void set_lifecycle(const std::string& id, std::string_view lifecycle) {
    conn_.execute("UPDATE resources SET lifecycle = ?1 WHERE id = ?2", lifecycle, id);
  }
  // The cataloguing columns the knowledge services mirror into `resources`.
  void set_document(const std::string& id, std::optional<std::string> doc_type,
                    std::optional<std::string> doc_date,
                    std::optional<std::string> classification = std::nullopt,
                    std::optional<std::string> doc_language = std::nullopt) {
    conn_.execute(
        "UPDATE resources SET doc_type = ?1, doc_date = ?2, classification = ?3, "
        "doc_language = ?4 WHERE id = ?5",
        doc_type, doc_date, classification, doc_language, id);
  }
  // Recycles the resource with its live subtree (same root, found through `parent_id`) at
  // `deleted_at`, removing their full-text rows, as the recycle bin does.
  void recycle(const std::string& id, std::string_view deleted_at = "2024-01-01T00:00:00Z") {
    sqlite::Transaction tx(conn_);
    conn_.execute(
        "WITH RECURSIVE sub(id) AS (SELECT ?1 UNION SELECT r.id FROM resources r JOIN sub ON "
        "r.parent_id = sub.id) "
        "UPDATE resources SET deleted_at = ?2, previous_lifecycle = lifecycle, "
        "lifecycle = 'ephemeral' WHERE deleted_at IS NULL AND id IN (SELECT id FROM sub)",
        id, deleted_at);
    conn_.execute(
        "DELETE FROM resources_fts WHERE resource_id IN (SELECT id FROM resources WHERE "
        "deleted_at = ?1)",
        deleted_at);
    tx.commit();
  }
  // A new version of a summary kind ("file", "chunk", "ocr-raw", ...). A 'file' summary becomes
  // the resource's current one and its full-text summary.
  std::int64_t add_summary(const std::string& id, std::string_view kind, std::string_view text,
                           std::string_view created_at = "2024-01-01T00:00:00+00:00",
                           std::optional<std::string> doc_ir_json = std::nullopt) {
    const auto version = conn_.query_row(
        "SELECT COALESCE(MAX(version), 0) + 1 FROM file_summaries WHERE resource_id = ?1 AND "
        "summary_kind = ?2",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id, kind);
    conn_.execute(
        "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, "
        "doc_ir_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, version, kind, text, doc_ir_json, created_at);
    if (kind == "file") {
      conn_.execute("UPDATE resources SET summary_version = ?1 WHERE id = ?2", version, id);
      conn_.execute("UPDATE resources_fts SET summary = ?1 WHERE resource_id = ?2", text, id);
    }
    return version;
  }
  // One `resource_metadata` row (the subjects trigger appends to the full-text tags).
  void add_metadata(const std::string& id, std::string_view kind, std::string_view content_json,
                    double importance = 0.5, std::string_view domain = "ai-organize") {
    conn_.execute(
        "INSERT INTO resource_metadata (resource_id, metadata_kind, importance, domain, "
        "content_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, "
        "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
        id, kind, importance, domain, content_json);
  }
  // One placement-history row, as a move writes it.
  void add_move(const std::string& id, std::string_view from, std::string_view to,
                std::string_view moved_at, std::optional<std::string> reason = std::nullopt,
                std::string_view moved_by = "ai") {
    conn_.execute(
        "INSERT INTO path_history (resource_id, from_rel_path, to_rel_path, moved_by, reason, "
        "moved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, from, to, moved_by, reason, moved_at);
  }
  void set_file_metadata(const std::string& id, std::optional<std::string> exif,
                         std::optional<std::string> pdf, std::optional<std::string> office,
                         std::optional<std::string> media) {
    conn_.execute(
        "INSERT OR REPLACE INTO file_metadata (resource_id, exif_json, pdf_json, office_json, "
        "media_json, extracted_at) VALUES (?1, ?2, ?3, ?4, ?5, '2024-01-01T00:00:00+00:00')",
        id, exif, pdf, office, media);
  }
  // A recognition result; with `data_table_meta` the file is a data table workbook.
  void set_recognition(const std::string& id, std::optional<std::string> data_table_meta) {
    conn_.execute(
        "INSERT OR REPLACE INTO file_recognition_results (file_id, data_table_meta, created_at, "
        "updated_at) VALUES (?1, ?2, '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z')",
        id, data_table_meta);
  }
  std::string add_template(const std::string& owner, std::string_view name,
                           std::string_view type = "data_table",
                           std::string_view updated_at = "2024-01-01T00:00:00+00:00") {
    std::string id = "tpl-" + std::to_string(++templates_);
    conn_.execute(
        "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, "
        "updated_at, template_type) VALUES (?1, ?2, ?3, '{}', ?4, ?4, ?5)",
        id, owner, name, updated_at, type);
    return id;
  }
  std::string add_extraction(const std::string& resource, const std::string& template_id,
                             const std::string& workspace, std::string_view extracted_at,
                             std::optional<double> confidence = std::nullopt) {
    std::string id = "ext-" + std::to_string(++extractions_);
    conn_.execute(
        "INSERT INTO ext_generic (id, resource_id, template_id, workspace_id, fields_json, "
        "source, confidence, extracted_at) VALUES (?1, ?2, ?3, ?4, '{}', 'extracted', ?5, ?6)",
        id, resource, template_id, workspace, confidence, extracted_at);
    return id;
  }

 private:
  std::string node(const std::string& root, const std::optional<std::string>& parent,
                   std::string name, std::string type, std::optional<std::string> mime_type) {
    mutations::CreateResourceParams p;
    p.workspace_id = root;
    p.parent_id = parent;
    p.name = std::move(name);
    p.type = std::move(type);
    p.mime_type = std::move(mime_type);
    return mutations::insert_resource_node(conn_, profile_, p).id;
  }

  sqlite::Connection& conn_;
  std::filesystem::path profile_;
  int templates_ = 0;
  int extractions_ = 0;
};

// The ids of the standard catalogue (see the top of this file).
struct StandardCatalogue {
  std::string alpha, shared, templates;
  std::string docs, reports, report_pdf, summary_docx, notes_md, beta_txt, gamma_png;
  std::string readme_md;
  std::string forms, invoice_xlsx;
};

inline StandardCatalogue standard_catalogue(CatalogueBuilder& b) {
  StandardCatalogue c;
  c.alpha = b.workspace("Alpha");
  c.shared = b.workspace("Shared", "shared");
  c.templates = b.library("Templates", true);
  c.docs = b.folder(c.alpha, std::nullopt, "Docs");
  c.reports = b.folder(c.alpha, c.docs, "Reports");
  c.report_pdf = b.file(c.alpha, c.reports, "report-2024.pdf", "application/pdf");
  c.summary_docx = b.file(c.alpha, c.reports, "Summary.docx");
  c.notes_md = b.file(c.alpha, c.docs, "notes.md", "text/markdown");
  c.beta_txt = b.file(c.alpha, std::nullopt, "beta.txt", "text/plain");
  c.gamma_png = b.file(c.alpha, std::nullopt, "gamma.PNG", "image/png");
  c.readme_md = b.file(c.shared, std::nullopt, "readme.md");
  c.forms = b.folder(c.templates, std::nullopt, "Forms");
  c.invoice_xlsx = b.file(c.templates, c.forms, "invoice.xlsx");
  b.set_size(c.report_pdf, 2048);
  b.set_size(c.beta_txt, 512);
  return c;
}

}  // namespace tallow::testing
