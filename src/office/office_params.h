#pragma once
// Requests of the office document commands (argument "params"): a presentation from slides, a
// document from Markdown, an image to PDF, an empty office file for a resource, and a backup
// restore. The decoders check JSON types only; names, endings and path characters are checked by
// the commands.
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::office {

// The arrangement of a slide. Its value is the number of the slide layout it uses in the written
// presentation (declaration order, from 1).
enum class SlideLayoutType {
  Blank = 1,
  Title = 2,
  TitleContent = 3,
  TwoContent = 4,
  TitleOnly = 5
};
TALLOW_JSON_DECLARE_ENUM(SlideLayoutType);

struct TextBlock {
  std::string text;
  std::optional<double> font_size;        // points; none: the writer's default for the block
  std::optional<std::string> font_color;  // "RRGGBB", copied unchecked; none: "000000"

  bool operator==(const TextBlock&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(TextBlock);

// A text block that the layout does not show is decoded and then ignored.
struct Slide {
  SlideLayoutType layout = SlideLayoutType::Blank;
  std::optional<TextBlock> title;               // every layout but blank
  std::optional<TextBlock> subtitle;            // title
  std::optional<TextBlock> content;             // titleContent
  std::optional<TextBlock> content_left;        // twoContent
  std::optional<TextBlock> content_right;       // twoContent
  std::optional<std::string> background_color;  // type-checked, not written into the slide

  bool operator==(const Slide&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(Slide);

// The array form needs all four elements (`parentFolderId` may be null).
struct BuildPptxFromSlidesParams {
  std::string workspace_id;
  std::optional<std::string> parent_folder_id;
  std::string file_name;
  std::vector<Slide> slides;

  bool operator==(const BuildPptxFromSlidesParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BuildPptxFromSlidesParams);

struct CreateOfficeFromMarkdownParams {
  std::string workspace_id;
  std::optional<std::string> parent_folder_id;
  std::string file_name;
  std::string markdown;
  std::string format;  // trimmed and lower-cased by the command: "docx", "xlsx" or "pptx"
  std::optional<std::string> source_canvas_id;

  bool operator==(const CreateOfficeFromMarkdownParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateOfficeFromMarkdownParams);

struct ConvertImageToPdfParams {
  std::string image_path;
  std::string orientation = "portrait";  // null is refused; only "landscape" turns the page
  std::string page_size = "a4";          // null is refused; "a4", "letter", "a3", "a5"

  bool operator==(const ConvertImageToPdfParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ConvertImageToPdfParams);

// Request of `init_empty_office_blob`, a command of document conversion that writes an empty
// office file; kept with the office requests it resembles.
struct InitEmptyOfficeBlobParams {
  std::string workspace_id;
  std::string resource_id;
  std::string file_name;
  std::string extension;  // "docx", "xlsx" or "pptx", compared exactly by the command

  bool operator==(const InitEmptyOfficeBlobParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InitEmptyOfficeBlobParams);

// Request of `recovery_restore_backup`.
struct RestoreBackupParams {
  std::string workspace_id;
  std::string resource_id;
  std::string backup_file_name;  // refused by the command when it holds "/", "\" or ".."

  bool operator==(const RestoreBackupParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RestoreBackupParams);

}  // namespace tallow::office
