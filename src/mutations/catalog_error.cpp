/*
 * Builds each catalogue error from a kind, which code can branch on, and a fixed prefix joined to
 * the caller's detail, which people read. The constructor taking both is private, so callers go
 * through these functions and pass the bare detail: resource_not_found("r1") gives "resource not
 * found: r1".
 */
#include "mutations/catalog_error.h"

#include <cerrno>

#include "base/fs.h"
#include "sqlite/error.h"

namespace tallow::mutations {

namespace {
// Appends by hand because a std::string_view cannot be joined with + to another one here.
std::string join(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out.append(rest);
  return out;
}
}  // namespace

CatalogError CatalogError::sqlite(const sqlite::SqliteError& cause) {
  return {Kind::Sqlite, join("sqlite: ", cause.text())};
}
CatalogError CatalogError::io(std::string_view system_text) {
  return {Kind::Io, join("io: ", system_text)};
}
CatalogError CatalogError::io_failure(int code) {
  // A full disk and an exhausted quota share one fixed text; it goes through io(), so the kind and
  // the prefix stay the same as for other codes.
  if (code == ENOSPC || code == EDQUOT) return io("磁盘空间不足");
  return io(base::os_error_text(code));
}
CatalogError CatalogError::json(std::string_view text) {
  return {Kind::Json, join("json: ", text)};
}
CatalogError CatalogError::workspace_not_found(std::string_view id) {
  return {Kind::WorkspaceNotFound, join("workspace not found: ", id)};
}
CatalogError CatalogError::template_library_not_found(std::string_view id) {
  return {Kind::TemplateLibraryNotFound, join("template library not found: ", id)};
}
CatalogError CatalogError::parent_not_found(std::string_view id) {
  return {Kind::ParentNotFound, join("parent resource not found: ", id)};
}
CatalogError CatalogError::parent_not_folder(std::string_view kind) {
  return {Kind::ParentNotFolder, join("parent must be a folder, got kind=", kind)};
}
CatalogError CatalogError::resource_not_found(std::string_view id) {
  return {Kind::ResourceNotFound, join("resource not found: ", id)};
}
CatalogError CatalogError::validation(std::string_view message) {
  return {Kind::Validation, join("validation: ", message)};
}

}  // namespace tallow::mutations
