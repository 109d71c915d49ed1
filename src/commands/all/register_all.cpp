/*
 * Fills one command registry by passing it through the registrar of each subsystem in turn. The
 * registrars share nothing here but that registry, and no call uses a result of another. A new
 * subsystem needs both its include and its call in the function below, since including a
 * registrar's header registers nothing.
 */
#include "commands/all/register_all.h"

#include "app/app_commands.h"
#include "commands/ai/register.h"
#include "commands/browser/register.h"
#include "commands/catalogue/register.h"
#include "commands/chunk/register.h"
#include "commands/convert/register.h"
#include "commands/data_table/register.h"
#include "commands/directory_template/register.h"
#include "commands/docparse/register.h"
#include "commands/downloader/register.h"
#include "commands/editor/register.h"
#include "commands/fetch/register.h"
#include "commands/file_metadata/register.h"
#include "commands/media/register.h"
#include "commands/metadata/register.h"
#include "commands/office/register.h"
#include "commands/profile/register.h"
#include "commands/qrcode/register.h"
#include "commands/resources/register.h"
#include "commands/resources_preview/register.h"
#include "commands/search/register.h"
#include "commands/summarize/register.h"
#include "commands/system/register.h"
#include "commands/updater/register.h"

namespace tallow::commands {

void register_all_commands(app::CommandRegistry& registry) {
  app::register_app_commands(registry);
  catalogue::register_catalogue_commands(registry);
  profile::register_profile_commands(registry);
  chunk::register_chunk_commands(registry);
  docparse::register_docparse_commands(registry);
  data_table::register_data_table_commands(registry);
  resources::register_resource_commands(registry);
  system::register_system_commands(registry);
  media::register_media_commands(registry);
  updater::register_updater_commands(registry);
  // Inside tallow::commands this name finds commands::browser, the command layer, and not
  // tallow::browser, which needs its full name here.
  browser::register_browser_commands(registry);
  fetch::register_fetch_commands(registry);
  search::register_search_commands(registry);
  downloader::register_downloader_commands(registry);
  metadata::register_metadata_commands(registry);
  editor::register_editor_commands(registry);
  summarize::register_summarize_commands(registry);
  directory_template::register_directory_template_commands(registry);
  // Binds only the names and handlers. The key store behind them is managed state that
  // manage_ai_state() adds during set-up, so calling this alone leaves the key commands without a
  // store.
  ai::register_ai_commands(registry);
  office::register_office_commands(registry);
  file_metadata::register_file_metadata_commands(registry);
  convert::register_convert_commands(registry);
  resources_preview::register_resources_preview_commands(registry);
  qrcode::register_qrcode_commands(registry);
}

}  // namespace tallow::commands
