#include "legacy_import/legacy_import.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>
#include <vector>

#include "base/file_names.h"
#include "base/fs.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/data_root.h"
#include "data_root/workspace_layout.h"
#include "json/error.h"
#include "json/value.h"
#include "json/writer.h"
#include "legacy_import/legacy_state.h"
#include "sqlite/sqlite.h"

namespace tallow::legacy_import {

namespace fs = std::filesystem;

LegacyImportError LegacyImportError::not_found(const fs::path& path) {
  return {Kind::NotFound, "legacy state.json not found at " + data_root::display_path(path)};
}
LegacyImportError LegacyImportError::invalid(std::string_view detail) {
  return {Kind::Invalid, "invalid legacy state.json: " + std::string(detail)};
}
LegacyImportError LegacyImportError::io(std::string_view detail) {
  return {Kind::Io, "io: " + std::string(detail)};
}
LegacyImportError LegacyImportError::sqlite(std::string_view detail) {
  return {Kind::Sqlite, "sqlite: " + std::string(detail)};
}

namespace {

std::string read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw LegacyImportError::io(base::os_error_text(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw LegacyImportError::io(base::os_error_text(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

bool has_control(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// Relative, without a ".." component or a control character, and naming something.
bool is_safe_storage_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\' || has_control(p)) return false;
  if (p.size() >= 2 && p[1] == ':') return false;  // a drive letter
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = p.size();
    if (p.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

void check_node(const LegacyNode& node) {
  if (!data_root::is_safe_path_id(node.id))
    throw LegacyImportError::invalid(fmt::format("unsafe node id `{}`", node.id));
  if (node.name.find_first_of("/\\") != std::string::npos || has_control(node.name)) {
    throw LegacyImportError::invalid(fmt::format("unusable node name `{}`", node.name));
  }
  if (node.storage_path && !is_safe_storage_path(*node.storage_path)) {
    throw LegacyImportError::invalid(fmt::format("unsafe storagePath `{}`", *node.storage_path));
  }
  if (node.children) {
    for (const LegacyNode& child : *node.children) check_node(child);
  }
}

// The resource kind of the legacy rules: the extension is the text after the last '.', or the
// whole name when it has none.
std::string legacy_resource_kind(const LegacyNode& node) {
  if (node.resource_kind) return *node.resource_kind;
  if (node.type == "folder") return "folder";
  const std::string m = node.mime_type ? base::to_lower(*node.mime_type) : std::string();
  const std::size_t dot = node.name.rfind('.');
  const std::string extension =
      base::to_lower(dot == std::string::npos ? node.name : node.name.substr(dot + 1));
  auto has = [&](std::string_view part) { return m.find(part) != std::string::npos; };
  // Each list is blank-separated, so an extension that holds a blank itself matches none of them.
  const std::string e = " " + extension + " ";
  const bool plain = extension.find(' ') == std::string::npos;
  auto ext = [&](std::string_view list) { return plain && list.find(e) != std::string_view::npos; };
  if (has("markdown") || ext(" md ")) return "markdown";
  if (has("pdf") || ext(" pdf ")) return "pdf";
  if (m.starts_with("image/") || ext(" jpg png gif bmp svg jpeg webp ")) return "image";
  if (m.starts_with("audio/") || ext(" mp3 wav m4a aac flac ")) return "audio";
  if (m.starts_with("video/") || ext(" mp4 mov avi mkv webm ")) return "video";
  if (has("presentation") || ext(" ppt key pptx ")) return "presentation";
  if (has("spreadsheet") || ext(" xls csv xlsx ")) return "spreadsheet";
  if (has("word") || has("document") || ext(" doc wps txt docx ")) return "document";
  return "other";
}

json::Value text_or_null(const std::optional<std::string>& v) {
  return v ? json::Value(*v) : json::Value();
}

json::Value state_object(const std::string& state) {
  json::Object o;
  o.set("state", state);
  return o;
}

void write_manifest(const fs::path& path, const json::Value& value) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) throw LegacyImportError::io(base::os_error_text(ec.value()));
  try {
    base::write_file_atomic(path, json::write_pretty(value));
  } catch (const base::OsError& e) {
    throw LegacyImportError::io(e.text());
  }
}

std::int64_t count(sqlite::Connection& conn, std::string_view sql, std::string_view id) {
  return conn.prepare_cached(sql).query_row(
      [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id);
}

// The stored file of a node in the legacy tree, reached without following a symbolic link: none
// when some part of the path does not exist.
std::optional<fs::path> legacy_source(const fs::path& legacy_root, const std::string& workspace_id,
                                      const std::string& storage_path) {
  fs::path at = legacy_root;
  std::vector<fs::path> parts{fs::path(workspace_id)};
  for (const fs::path& part : fs::path(storage_path)) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  std::error_code ec;
  const fs::file_status root = fs::symlink_status(at, ec);
  if (fs::is_symlink(root)) {
    throw LegacyImportError::io(
        fmt::format("symbolic link not followed: {}", data_root::display_path(at)));
  }
  if (!fs::exists(root)) return std::nullopt;
  for (const fs::path& part : parts) {
    at /= part;
    const fs::file_status st = fs::symlink_status(at, ec);
    if (!fs::exists(st)) return std::nullopt;
    if (fs::is_symlink(st)) {
      throw LegacyImportError::io(
          fmt::format("symbolic link not followed: {}", data_root::display_path(at)));
    }
  }
  return at;
}

struct Importer {
  sqlite::Connection& conn;
  const fs::path& profile_dir;
  const fs::path& legacy_root;
  LegacyImportReport& report;

  void workspace(const LegacyWorkspace& ws) {
    if (count(conn, "SELECT COUNT(*) FROM workspaces WHERE id = ?1", ws.id) > 0) {
      ++report.workspaces_skipped;
    } else {
      const fs::path velko = profile_dir / "workspaces" / ws.id / ".velko";
      std::error_code ec;
      fs::create_directories(velko, ec);
      if (ec) throw LegacyImportError::io(base::os_error_text(ec.value()));
      const std::string now = base::now_rfc3339_utc();
      const std::string icon = ws.icon.value_or("");
      const std::string description = ws.description.value_or("");
      const bool star = ws.star.value_or(false);

      json::Object m;
      m.set("description", description);
      m.set("icon", icon);
      m.set("id", ws.id);
      m.set("name", ws.name);
      m.set("section", ws.section.value_or("workspaces"));
      m.set("star", star);
      m.set("type", ws.type);
      m.set("updated_at", now);
      write_manifest(velko / "workspace.json", json::Value(std::move(m)));
      ++report.manifests_written;

      const std::string section =
          ws.section ? *ws.section : (ws.type == "shared" ? "shares" : "workspaces");
      conn.prepare_cached(
              "INSERT INTO workspaces (id, name, type, icon, description, section, star, "
              "manifest_path, created_at, "
              "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, '.velko/workspace.json', ?8, ?8)")
          .execute(ws.id, ws.name, ws.type, icon, description, section, star ? 1 : 0, now);
      ++report.workspaces_inserted;
    }

    struct Entry {
      const LegacyNode* node;
      std::optional<std::string> parent_id;
      std::vector<std::string> names;
    };
    std::vector<Entry> stack;
    for (const LegacyNode& top : ws.children) stack.push_back({&top, std::nullopt, {}});
    while (!stack.empty()) {
      Entry entry = std::move(stack.back());
      stack.pop_back();
      entry.names.push_back(entry.node->name);
      if (node(ws, *entry.node, entry.parent_id, entry.names)) {
        ++report.resources_inserted;
      } else {
        ++report.resources_skipped;
      }
      if (entry.node->children) {
        for (const LegacyNode& child : *entry.node->children)
          stack.push_back({&child, entry.node->id, entry.names});
      }
    }
  }

  bool node(const LegacyWorkspace& ws, const LegacyNode& n,
            const std::optional<std::string>& parent_id, const std::vector<std::string>& names) {
    if (count(conn, "SELECT COUNT(*) FROM resources WHERE id = ?1", n.id) > 0) return false;

    const std::string resource_kind = legacy_resource_kind(n);
    std::string rel_path;
    if (n.rel_path) {
      rel_path = *n.rel_path;
    } else {
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) rel_path.push_back('/');
        rel_path += names[i];
      }
    }
    const std::int64_t child_count = n.children ? static_cast<std::int64_t>(n.children->size()) : 0;
    // Where the old layout kept the file, and where the readers look for it now: a stored file
    // lies at its resource's place of the stored-file layout, whatever folder it came from.
    std::optional<std::string> storage_path = n.storage_path;
    if (!storage_path && n.type == "file") {
      std::string p = ".velko/blobs/" + n.id + "/";
      base::push_sanitized_file_name(n.name, p);
      storage_path = std::move(p);
    }
    std::optional<std::string> stored_at;
    if (n.type == "file") stored_at = data_root::resource_blob_relative_path(n.id, n.name);
    const std::string manifest_path = ".velko/manifests/resources/" + n.id + ".json";
    const std::string time = n.updated_at ? *n.updated_at : base::now_rfc3339_utc();
    const std::string ai_state = n.ai_state.value_or("none");
    const std::string security_state = n.security_state.value_or("plain");
    const std::string sensitivity = n.sensitivity.value_or("internal");

    json::Array tags;
    if (n.tags) {
      for (const std::string& t : *n.tags) tags.emplace_back(t);
    }
    json::Object m;
    m.set("ai", state_object(ai_state));
    m.set("extension", text_or_null(n.extension));
    m.set("id", n.id);
    m.set("kind", n.type);
    m.set("mime_type", text_or_null(n.mime_type));
    m.set("name", n.name);
    m.set("parent_id", text_or_null(parent_id));
    m.set("rel_path", rel_path);
    m.set("resource_kind", resource_kind);
    m.set("security", state_object(security_state));
    m.set("sensitivity", sensitivity);
    m.set("sha256", text_or_null(n.sha256));
    m.set("size", n.raw_size_bytes ? json::Value(*n.raw_size_bytes) : json::Value());
    m.set("storage_path", text_or_null(n.type == "file" ? stored_at : storage_path));
    m.set("tags", std::move(tags));
    m.set("updated_at", time);
    m.set("workspace_id", ws.id);
    write_manifest(profile_dir / "workspaces" / ws.id / manifest_path, json::Value(std::move(m)));
    ++report.manifests_written;

    std::optional<std::string> tags_json;
    std::string fts_tags;
    if (n.tags) {
      tags_json = json::to_text(*n.tags);
      for (std::size_t i = 0; i < n.tags->size(); ++i) {
        if (i > 0) fts_tags.push_back(' ');
        fts_tags += (*n.tags)[i];
      }
    }
    conn.prepare_cached(
            "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, "
            "mime_type, size_bytes, "
            "rel_path, has_children, child_count, ai_state, ai_created_by, classification_domain, "
            "security_state, "
            "sensitivity, tags_json, created_at, updated_at, manifest_path, manifest_version) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 'user', NULL, ?13, ?14, "
            "?15, ?16, ?16, ?17, 1)")
        .execute(n.id, ws.id, parent_id, n.type, resource_kind, n.name, n.mime_type,
                 n.raw_size_bytes, rel_path, child_count > 0 ? 1 : 0, child_count, ai_state,
                 security_state, sensitivity, tags_json, time, manifest_path);
    conn.prepare_cached(
            "INSERT OR REPLACE INTO resources_fts(rowid, resource_id, name, rel_path, tags, "
            "description, "
            "summary) VALUES ((SELECT rowid FROM resources WHERE id = ?1), ?1, ?2, ?3, ?4, '', '')")
        .execute(n.id, n.name, rel_path, fts_tags);

    if (n.type == "file" && storage_path) copy_blob(ws, n, *storage_path);
    return true;
  }

  void copy_blob(const LegacyWorkspace& ws, const LegacyNode& n, const std::string& storage_path) {
    const std::optional<fs::path> source = legacy_source(legacy_root, ws.id, storage_path);
    if (!source) {
      ++report.blobs_missing;
      report.warnings.push_back(
          fmt::format("blob missing for resource {}: {}", n.id,
                      data_root::display_path(legacy_root / ws.id / storage_path)));
      return;
    }
    const fs::path target = data_root::build_resource_blob_path(profile_dir, ws.id, n.id, n.name);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) throw LegacyImportError::io(base::os_error_text(ec.value()));
    fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
    if (ec) throw LegacyImportError::io(base::os_error_text(ec.value()));
    ++report.blobs_copied;
  }
};

}  // namespace

LegacyImportReport import_legacy_workspaces(sqlite::Connection& conn, const fs::path& state_file,
                                            const fs::path& profile_dir) {
  std::error_code ec;
  const fs::file_status st = fs::status(state_file, ec);
  if (ec || !fs::exists(st)) throw LegacyImportError::not_found(state_file);

  const std::string text = read_whole_file(state_file);
  if (!base::is_valid_utf8(text)) throw LegacyImportError::io("stream did not contain valid UTF-8");
  std::vector<LegacyWorkspace> workspaces;
  try {
    workspaces = parse_legacy_state(text);
  } catch (const json::DecodeError& e) {
    throw LegacyImportError::invalid(e.text());
  }
  for (const LegacyWorkspace& ws : workspaces) {
    if (!data_root::is_safe_path_id(ws.id))
      throw LegacyImportError::invalid(fmt::format("unsafe workspace id `{}`", ws.id));
    for (const LegacyNode& n : ws.children) check_node(n);
  }

  const fs::path legacy_root = state_file.has_parent_path()
                                   ? state_file.parent_path() / "workspaces"
                                   : fs::path("workspaces");

  LegacyImportReport report;
  report.source_path = data_root::display_path(state_file);

  try {
    report.already_migrated =
        conn.query_row("SELECT COUNT(*) FROM workspaces",
                       [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }) > 0;
    // Taken as a writer from the start: a transaction that reads first cannot wait for another
    // connection's write lock when it comes to write, and fails at once.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    Importer importer{conn, profile_dir, legacy_root, report};
    for (const LegacyWorkspace& ws : workspaces) importer.workspace(ws);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw LegacyImportError::sqlite(e.text());
  }

  fs::path target = state_file;
  target.replace_filename("state.json.legacy");
  if (fs::exists(fs::status(target, ec))) {
    report.warnings.push_back(fmt::format("{} already exists; not overwriting source state.json",
                                          data_root::display_path(target)));
  } else {
    try {
      base::rename_no_replace(state_file, target);
    } catch (const base::OsError& e) {
      throw LegacyImportError::io(e.text());
    }
    report.legacy_renamed_to = data_root::display_path(target);
  }
  return report;
}

}  // namespace tallow::legacy_import
