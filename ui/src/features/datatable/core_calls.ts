// The core commands the extraction flows call. One entry point keeps these flows independent of
// the table view's own wrappers; every command name is spelled once here. Each answers the reply
// the core's command table describes.
import { invokeCommand, type ArgsOf, type CommandName, type ReplyOf } from '../../lib/ipc';
import type { DataTableMeta } from './rules/meta';

export function callCore<C extends CoreCommand>(command: C, args: ArgsOf<C>): Promise<ReplyOf<C>> {
  return (invokeCommand as (command: C, args: ArgsOf<C>) => Promise<ReplyOf<C>>)(command, args);
}

// A table's meta. The core writes it by hand from the table's stored meta JSON, so the command
// table does not describe it; read as the keys the extraction rules use. No table is null.
export async function callTableMeta(resourceId: string): Promise<DataTableMeta | null> {
  return ((await callCore('get_data_table_meta', { resourceId })) as DataTableMeta | null) ?? null;
}

// A name here the core does not know fails the type check.
type Known<T extends CommandName> = T;
export type CoreCommand = Known<
  | 'list_data_table_field_mappings'
  | 'touch_data_table_field_mapping'
  | 'compute_file_hash'
  | 'record_data_table_auto_extraction_task_usage'
  | 'lookup_data_table_extraction_cache'
  | 'create_data_table_extraction_run'
  | 'update_data_table_extraction_run'
  | 'get_data_table_meta'
  | 'query_data_table'
  | 'query_data_table_for_ai'
  | 'resolve_resource_id'
  | 'create_data_table'
  | 'append_data_table_rows'
  | 'update_data_table_cell'
  | 'save_data_table_rows_with_deletions'
  | 'update_field_comments'
  | 'get_data_table_rows_by_file'
  | 'refresh_data_table_meta'
  | 'upsert_recognition_result'
  | 'commit_data_table_extraction_batch'
  | 'commit_data_table_extraction_strategies'
  | 'recover_data_table_extraction_commits'
  | 'reconcile_data_table_confirmation_state'
  | 'get_recognition_result'
  | 'get_file_summary'
  | 'read_resource_text'
  | 'doc_parse_resource'
  | 'get_resource_node'
  | 'check_extraction_status'
  | 'get_data_table_confirmation_request'
  | 'list_data_table_confirmation_requests'
  | 'create_data_table_confirmation_request'
  | 'save_data_table_confirmation_draft'
  | 'cancel_data_table_confirmation'
  | 'claim_next_data_table_auto_extraction_task'
  | 'renew_data_table_auto_extraction_task_lease'
  | 'release_data_table_auto_extraction_task_lease'
  | 'update_data_table_auto_extraction_task'
  | 'get_data_table_auto_extraction_task'
  | 'recover_stale_data_table_auto_extraction_tasks'
  | 'recover_data_table_auto_extraction_enqueue_outbox'
  | 'list_data_table_extraction_runs'
  | 'get_data_table_extraction_profile'
  | 'update_data_table_extraction_profile'
  | 'upsert_data_table_field_mapping'
  | 'refresh_data_table_field_strategy_comments'
  | 'list_file_bindings'
  | 'list_file_data_tables'
  | 'get_file_extracted_rows'
  | 'update_data_table_fields'
  | 'get_resource_blob_path'
  | 'finalize_summary_with_llm_output'
>;
