#include "office/office_params.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_ENUM(SlideLayoutType, {SlideLayoutType::Blank, "blank"},
                        {SlideLayoutType::Title, "title"},
                        {SlideLayoutType::TitleContent, "titleContent"},
                        {SlideLayoutType::TwoContent, "twoContent"},
                        {SlideLayoutType::TitleOnly, "titleOnly"})

TALLOW_JSON_DEFINE_RECORD(TextBlock, "TextBlock", field("text", &TextBlock::text),
                          defaulted("fontSize", &TextBlock::font_size),
                          defaulted("fontColor", &TextBlock::font_color))

TALLOW_JSON_DEFINE_RECORD(Slide, "Slide", field("layout", &Slide::layout),
                          defaulted("title", &Slide::title),
                          defaulted("subtitle", &Slide::subtitle),
                          defaulted("content", &Slide::content),
                          defaulted("contentLeft", &Slide::content_left),
                          defaulted("contentRight", &Slide::content_right),
                          defaulted("backgroundColor", &Slide::background_color))

TALLOW_JSON_DEFINE_RECORD(BuildPptxFromSlidesParams, "BuildPptxFromSlidesParams",
                          field("workspaceId", &BuildPptxFromSlidesParams::workspace_id),
                          optional("parentFolderId", &BuildPptxFromSlidesParams::parent_folder_id),
                          field("fileName", &BuildPptxFromSlidesParams::file_name),
                          field("slides", &BuildPptxFromSlidesParams::slides))

TALLOW_JSON_DEFINE_RECORD(CreateOfficeFromMarkdownParams, "CreateOfficeFromMarkdownParams",
                          field("workspaceId", &CreateOfficeFromMarkdownParams::workspace_id),
                          defaulted("parentFolderId",
                                    &CreateOfficeFromMarkdownParams::parent_folder_id),
                          field("fileName", &CreateOfficeFromMarkdownParams::file_name),
                          field("markdown", &CreateOfficeFromMarkdownParams::markdown),
                          field("format", &CreateOfficeFromMarkdownParams::format),
                          defaulted("sourceCanvasId",
                                    &CreateOfficeFromMarkdownParams::source_canvas_id))

TALLOW_JSON_DEFINE_RECORD(ConvertImageToPdfParams, "ConvertImageToPdfParams",
                          field("imagePath", &ConvertImageToPdfParams::image_path),
                          defaulted("orientation", &ConvertImageToPdfParams::orientation),
                          defaulted("pageSize", &ConvertImageToPdfParams::page_size))

TALLOW_JSON_DEFINE_RECORD(InitEmptyOfficeBlobParams, "InitEmptyOfficeBlobParams",
                          field("workspaceId", &InitEmptyOfficeBlobParams::workspace_id),
                          field("resourceId", &InitEmptyOfficeBlobParams::resource_id),
                          field("fileName", &InitEmptyOfficeBlobParams::file_name),
                          field("extension", &InitEmptyOfficeBlobParams::extension))

TALLOW_JSON_DEFINE_RECORD(RestoreBackupParams, "RestoreBackupParams",
                          field("workspaceId", &RestoreBackupParams::workspace_id),
                          field("resourceId", &RestoreBackupParams::resource_id),
                          field("backupFileName", &RestoreBackupParams::backup_file_name))

}  // namespace tallow::office
