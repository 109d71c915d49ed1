#pragma once
// What a preview request loads from the index: the file's row (with its resource kind repaired
// for media, PDF and images on the way), and the files of a folder that a prefetch works through.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/preview_kind.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::preview {

struct ResourcePreviewInfo {
  std::string id;
  std::string name;
  std::string resource_kind;  // after the correction
  std::optional<std::string> mime_type;
  bool is_data_table = false;
  std::optional<PreviewKind> preview_kind;  // none: no kind from the extension
  bool row_repaired = false;  // the row's resource kind was rewritten: its manifest is due
};

// The file resource of that workspace (recycled ones too), or none for a folder, an unknown id,
// another workspace's resource or a row that cannot be read. A stored resource kind other than
// "pdf", "image", "audio" or "video" is replaced, in the row too, by the inferred one when that
// is one of these four (a failed write keeps the row, not the answer). Throws queries::QueryError
// only when the statement cannot be prepared.
std::optional<ResourcePreviewInfo> load_resource_preview_info(sqlite::Connection& conn,
                                                              std::string_view workspace_id,
                                                              std::string_view resource_id);

struct FolderPreviewCandidate {
  std::string id;
  std::string name;
  std::string resource_kind;
  bool is_data_table = false;
};

// The live files directly inside the folder, by name (byte order). Throws queries::QueryError.
std::vector<FolderPreviewCandidate> list_folder_preview_candidates(sqlite::Connection& conn,
                                                                   std::string_view workspace_id,
                                                                   std::string_view folder_id);

}  // namespace tallow::preview
