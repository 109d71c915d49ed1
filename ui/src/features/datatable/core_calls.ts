// The core commands the extraction flows call. One loose entry point keeps these flows
// independent of the table view's own wrappers; every command name is spelled once here.
import { invokeCommand, type CommandName } from '../../lib/ipc';

export function callCore<T = unknown>(command: CoreCommand, args: Record<string, unknown>): Promise<T> {
  return invokeCommand(command as CommandName, args as never) as Promise<T>;
}

export type CoreCommand =
  | 'list_data_table_field_mappings'
  | 'touch_data_table_field_mapping'
  | 'compute_file_hash'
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
  | 'update_data_table_extraction_profile';
