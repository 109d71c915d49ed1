#pragma once
// CatalogError: the error of every writer of the resource catalogue. Its text is what the
// interface is shown.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tallow::sqlite {
class SqliteError;
}

namespace tallow::mutations {

class CatalogError : public Error {
 public:
  enum class Kind {
    Sqlite,                   // "sqlite: {}"
    Io,                       // "io: {}"
    Json,                     // "json: {}"
    WorkspaceNotFound,        // "workspace not found: {}"
    TemplateLibraryNotFound,  // "template library not found: {}"
    ParentNotFound,           // "parent resource not found: {}"
    ParentNotFolder,          // "parent must be a folder, got kind={}"
    ResourceNotFound,         // "resource not found: {}"
    Validation,               // "validation: {}"
  };

  static CatalogError sqlite(const sqlite::SqliteError& cause);
  static CatalogError io(std::string_view system_text);
  // Io for a failure of writing on our side: "io: 磁盘空间不足" for a full disk or quota (ENOSPC,
  // EDQUOT), otherwise "io: " + the system's text of `code`.
  static CatalogError io_failure(int code);
  static CatalogError json(std::string_view text);
  static CatalogError workspace_not_found(std::string_view id);
  static CatalogError template_library_not_found(std::string_view id);
  static CatalogError parent_not_found(std::string_view id);
  static CatalogError parent_not_folder(std::string_view kind);
  static CatalogError resource_not_found(std::string_view id);
  static CatalogError validation(std::string_view message);

  Kind kind() const noexcept { return kind_; }

 private:
  CatalogError(Kind kind, std::string text) : Error(text), kind_(kind) {}
  Kind kind_;
};

}  // namespace tallow::mutations
