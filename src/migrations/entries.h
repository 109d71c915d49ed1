/*
 * Declares the steps that schema_migrations() gathers into one ordered list. A function returning
 * std::string touches no database: its text is stored in the list and later split and executed
 * statement by statement. A void function is stored as a pointer and works on the connection when
 * its turn comes.
 */
#pragma once
// The bodies of the migration list, one function per entry, each defined in the file named after
// its version and name. SQL entries answer their script; coded entries run on the connection.
#include <string>

#include "sqlite/sqlite.h"

namespace tallow::migrations::entries {

std::string v001_initial_schema();
std::string v002_add_description();
std::string v003_summary_skeleton();
std::string v004_lifecycle();
// The coded entries share this signature because the list stores them as CodedMigration pointers.
void v005_fts5_description(sqlite::Connection& conn);
std::string v006_etl_skeleton();
std::string v007_editor_command_history();
std::string v008_resource_metadata();
std::string v009_meta_operations();
std::string v010_recycle_bin();
std::string v011_tool_usage_stats();
std::string v012_resource_embeddings();
std::string v013_template_classification();
std::string v014_data_table_infrastructure();
std::string v015_folder_data_table_bindings();
std::string v016_template_visualization();
void v017_drop_resource_embeddings(sqlite::Connection& conn);
void v018_drop_resource_embeddings_final(sqlite::Connection& conn);
std::string v019_header_footer();
// Shares version 19 with the script above and follows it in the list, so it runs when that
// script's statements have been applied.
void v019_header_footer_data_migration(sqlite::Connection& conn);
std::string v020_template_libraries();
void v020_template_libraries_migration(sqlite::Connection& conn);
std::string v021_directory_templates();
std::string v022_unify_workspace_id();
std::string v023_data_table_file_rows();
void v024_fts5_structured_text(sqlite::Connection& conn);
std::string v025_data_table_field_mappings();
std::string v026_file_recognition_file_hash();
std::string v027_file_metadata();
std::string v028_data_table_extraction_runs();
std::string v029_data_table_confirmation_workflow();
void v030_data_table_association_consistency(sqlite::Connection& conn);
std::string v031_data_table_auto_extraction_tasks();
std::string v032_data_table_auto_extraction_usage();
std::string v033_auto_extraction_manual_requeue();
std::string v034_data_table_file_sources();
std::string v035_data_table_model_governance();
std::string v036_auto_extraction_retry_schedule();
std::string v037_auto_extraction_enqueue_outbox();
// A further entry needs a declaration here, a push_back at the end of the list and a matching
// LATEST_SCHEMA_VERSION.
std::string v038_data_table_mirror_content_hash();

}  // namespace tallow::migrations::entries
