// The core's commands as the interface calls them: one entry per command, from its name to its
// arguments object and its reply. invokeCommand takes its types from here, so a misspelt command or
// argument key fails the type check. Replies the interface does not read yet stay `unknown`.
//
// Optional values: a caller sends null for a value it does not have, or leaves the key out; the
// core takes both as "not given".

export interface Cmd<A, R = unknown> {
  args: A;
  reply: R;
}

export type NoArgs = Record<never, never>;

// One file or folder as the catalogue sends it; optional keys are left out when the node lacks them.
export interface ResourceNode {
  id: string;
  name: string;
  type: 'file' | 'folder';
  resourceKind?: string;
  icon?: string;
  mimeType?: string;
  extension?: string;
  updatedAt: string;
  size?: string;
  rawSizeBytes?: number;
  tags?: string[];
  relPath?: string;
  hasChildren?: boolean;
  childCount?: number;
  description?: string;
  children?: ResourceNode[];
  deletedAt?: string;
  isDataTable?: boolean;
}

export interface PagedItems<T> {
  items: T[];
  nextCursor: string | null;
  total: number;
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  type: string;
  icon: string | null;
  description: string | null;
  locked: boolean;
  isDefault?: boolean;
  children?: ResourceNode[];
}

export interface TemplateLibraryRecord {
  id: string;
  name: string;
  icon: string | null;
  description: string | null;
  locked: boolean;
  children?: ResourceNode[];
}

export interface ImportFile {
  fileName: string;
  mimeType: string | null;
  size: number;
  relativePath: string | null;
  bytes: number[];
}

export interface ExpandedPath {
  absPath: string;
  relativePath: string;
}

export interface FileDataTableSummary {
  row_count?: number;
  [key: string]: unknown;
}

export interface ExportReport {
  totalFiles: number;
  copied: number;
  skipped: number;
  renamed: number;
  failed: Array<{ relPath: string; reason: string }>;
  elapsedMs: number;
  targetDir: string;
}

export interface ExportProgress {
  phase: string;
  completed: number;
  total: number;
  currentPath: string;
}

export interface SwitchProfileReply {
  ok: boolean;
  pendingLegacyAvailable: boolean;
}

export interface BindLegacyReply {
  moved: boolean;
}

export interface CheckForUpdateRequest {
  serverBase: string;
  accessToken?: string;
  platform: string;
  currentVersion: string;
  deviceId: string;
  channel: string;
  tags: string[];
}

export interface VersionCheckResult {
  hasUpdate: boolean;
  latestVersion?: string | null;
  downloadUrl?: string | null;
  fileSize?: number | null;
  fileSha256?: string | null;
  fileSignature?: string | null;
  installerKind?: string | null;
  releaseNotes?: string | null;
  decision?: string | null;
  decisionSource?: string | null;
  isForce?: boolean | null;
}

export interface CommandMap {
  aggregate_resource_stats: Cmd<{ workspaceId?: string | null; groupBy?: string | null; filter?: unknown }>;
  append_data_table_rows: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; relPath?: string | null; rows?: unknown[]; sourceFileResourceId?: string | null; sourceFileName?: string | null } }>;
  bind_pending_legacy: Cmd<{ req: { profileKey: string } }, BindLegacyReply>;
  browser_add_style: Cmd<{ tabId?: string | null; css?: string | null; id?: unknown }>;
  browser_auth_delete: Cmd<{ name?: string | null }>;
  browser_auth_list: Cmd<NoArgs>;
  browser_auth_login: Cmd<{ name?: string | null }>;
  browser_auth_save: Cmd<{ name?: string | null; url?: string | null; username?: string | null; password?: string | null; usernameSelector?: unknown; passwordSelector?: unknown; submitSelector?: unknown }>;
  browser_check: Cmd<{ tabId?: string | null; refId?: string | null; checked?: boolean }>;
  browser_clear: Cmd<{ tabId?: string | null; refId?: string | null }>;
  browser_click: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null; text?: string | null }>;
  browser_clipboard: Cmd<{ tabId?: string | null; action?: string | null; text?: string | null }>;
  browser_console: Cmd<{ tabId?: string | null; action?: string | null }>;
  browser_cookies: Cmd<{ tabId?: string | null; action?: string | null; name?: string | null; value?: string | null; domain?: unknown; path?: string | null; maxAge?: unknown; secure?: unknown }>;
  browser_count: Cmd<{ tabId?: string | null; selector?: string | null }>;
  browser_create: Cmd<{ tabId?: string | null; url?: string | null; x?: number | null; y?: number | null; width?: unknown; height?: unknown }>;
  browser_create_window: Cmd<{ url?: string | null }>;
  browser_dblclick: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_destroy: Cmd<{ tabId: string }, unknown>;
  browser_dialog: Cmd<{ tabId?: string | null; action?: string | null; text?: string | null }>;
  browser_dispatch: Cmd<{ tabId?: string | null; refId?: string | null; eventType?: string | null; eventData?: unknown }>;
  browser_drag: Cmd<{ tabId?: string | null; fromRef?: unknown; toRef?: unknown }>;
  browser_element_info: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_eval: Cmd<{ tabId?: string | null; script?: unknown }>;
  browser_fill: Cmd<{ tabId?: string | null; refId?: string | null; value?: string | null }>;
  browser_find: Cmd<{ tabId?: string | null; role?: string | null; text?: string | null; label?: string | null; placeholder?: string | null; alt?: string | null; title?: string | null; testid?: string | null; action?: string | null; value?: string | null }>;
  browser_focus: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_form_fill: Cmd<{ tabId?: string | null; fields?: unknown }>;
  browser_get_attr: Cmd<{ tabId?: string | null; attr?: string | null; refId?: string | null; selector?: string | null }>;
  browser_get_html: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_get_text: Cmd<{ tabId?: string | null }>;
  browser_get_url: Cmd<{ tabId?: string | null }>;
  browser_get_value: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_go_back: Cmd<{ tabId?: string | null }>;
  browser_go_forward: Cmd<{ tabId?: string | null }>;
  browser_highlight: Cmd<{ tabId?: string | null; refId?: string | null; durationMs?: number | null }>;
  browser_hover: Cmd<{ tabId?: string | null; refId?: string | null; selector?: string | null }>;
  browser_key_hold: Cmd<{ tabId?: string | null; key?: string | null; refId?: string | null }>;
  browser_key_release: Cmd<{ tabId?: string | null; key?: string | null }>;
  browser_mouse: Cmd<{ tabId?: string | null; action?: string | null; x?: number | null; y?: number | null; button?: number | null; deltaX?: number | null; deltaY?: number | null }>;
  browser_multiselect: Cmd<{ tabId?: string | null; refId?: string | null; values?: unknown[] }>;
  browser_navigate: Cmd<{ tabId?: string | null; url?: string | null }>;
  browser_page_info: Cmd<{ tabId?: string | null }>;
  browser_press_key: Cmd<{ tabId?: string | null; key?: string | null; modifiers?: unknown[] }>;
  browser_push_state: Cmd<{ tabId?: string | null; url?: string | null }>;
  browser_reload: Cmd<{ tabId?: string | null }>;
  browser_screenshot: Cmd<{ tabId?: string | null; fullPage?: unknown }>;
  browser_scroll: Cmd<{ tabId?: string | null; refId?: string | null; x?: number | null; y?: number | null }>;
  browser_scroll_into_view: Cmd<{ tabId?: string | null; refId?: string | null }>;
  browser_select: Cmd<{ tabId?: string | null; refId?: string | null; value?: string | null }>;
  browser_select_all: Cmd<{ tabId?: string | null; refId?: string | null }>;
  browser_set_bounds: Cmd<{ tabId?: string | null; x?: number | null; y?: number | null; width?: unknown; height?: unknown }>;
  browser_set_value: Cmd<{ tabId?: string | null; refId?: string | null; value?: string | null }>;
  browser_show: Cmd<{ tabId?: string | null }>;
  browser_snapshot: Cmd<{ tabId?: string | null; maxElements?: unknown }>;
  browser_state_delete: Cmd<{ name?: string | null }>;
  browser_state_list: Cmd<NoArgs>;
  browser_state_load: Cmd<{ tabId?: string | null; name?: string | null }>;
  browser_state_save: Cmd<{ tabId?: string | null; name?: string | null }>;
  browser_storage: Cmd<{ tabId?: string | null; storageType?: string | null; action?: string | null; key?: string | null; value?: string | null }>;
  browser_tap: Cmd<{ tabId?: string | null; refId?: string | null; x?: number | null; y?: number | null }>;
  browser_type: Cmd<{ tabId?: string | null; refId?: string | null; value?: string | null; delayMs?: number | null }>;
  browser_upload: Cmd<{ tabId?: string | null; refId?: string | null; filePaths?: unknown[] }>;
  browser_wait: Cmd<{ tabId?: string | null; conditionType?: string | null; value?: string | null; timeout?: number | null }>;
  build_pptx_from_slides: Cmd<{ params: { workspaceId?: string | null; parentFolderId?: string | null; fileName?: string | null; slides?: unknown } }>;
  cancel_data_table_auto_extraction_task: Cmd<{ id?: unknown }>;
  cancel_data_table_confirmation: Cmd<{ id?: unknown; attemptId?: string | null }>;
  check_extraction_status: Cmd<{ workspaceId?: string | null; fileResourceId?: string | null; dataTableResourceId?: string | null }>;
  check_for_update: Cmd<{ req: CheckForUpdateRequest }, VersionCheckResult>;
  claim_next_data_table_auto_extraction_task: Cmd<{ params: { workerId?: string | null; leaseSeconds?: number } }>;
  clone_resource_as_new_file: Cmd<{ workspaceId?: string | null; resourceId?: string | null; newName?: string | null; sourcePath?: string | null }>;
  commit_data_table_extraction_batch: Cmd<{ params: { requestId?: string; attemptId?: string; rows?: Array<Array<{ fieldName: string; value: string }>>; mappings?: unknown[]; reusedMappingIds?: unknown[]; submittedJson?: string; resultJson?: string } }>;
  commit_data_table_extraction_strategies: Cmd<{ params: { requestId?: string; attemptId?: string; mappings?: unknown[]; reusedMappingIds?: unknown[]; submittedJson?: string; resultJson?: string } }>;
  compute_file_hash: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  convert_image_to_pdf: Cmd<{ params: { imagePath?: string | null; orientation?: unknown; pageSize?: number | null } }>;
  convert_legacy_office: Cmd<{ workspaceId?: string | null; resourceId?: string | null; targetFormat?: unknown }>;
  count_chunks: Cmd<{ resourceId?: string | null }>;
  create_data_table: Cmd<{ params: { workspaceId?: string | null; parentId?: string | null; name?: string | null; headers?: unknown[]; fieldTypes?: unknown; fieldComments?: unknown; headerLayout?: unknown; description?: string | null } }>;
  create_data_table_confirmation_request: Cmd<{ params: { workspaceId?: string | null; extractionRunId?: string | null; attemptId?: string | null; sourceFileResourceId?: string | null; dataTableResourceId?: string | null; operationMode?: string | null; draftJson?: string | null } }>;
  create_data_table_extraction_run: Cmd<{ params: { workspaceId?: string | null; sourceFileResourceId?: string | null; dataTableResourceId?: string | null; fileHash?: string | null; metaSignature?: unknown; recognitionSignature?: unknown; strategySignature?: unknown; pipelineVersion?: unknown } }>;
  create_data_table_view: Cmd<{ workspaceId?: string | null; resourceId?: string | null; viewName?: string | null; querySql?: unknown; description?: string | null }>;
  create_folder_binding: Cmd<{ params: { workspaceId?: string | null; folderResourceId?: string | null; dataTableResourceId?: string | null } }>;
  create_office_from_markdown: Cmd<{ params: { workspaceId?: string | null; parentFolderId?: string | null; fileName?: string | null; markdown?: unknown; format?: string | null; sourceCanvasId?: string | null } }>;
  create_resource: Cmd<{ params: { workspaceId: string; parentId: string | null; name: string; type: 'file' | 'folder'; icon: string | null; mimeType: string | null } }, ResourceNode>;
  create_template_library: Cmd<{ params: { name: string; icon: string; description: string; locked: boolean } }, TemplateLibraryRecord>;
  create_visualization_html: Cmd<{ params: { workspace_id?: unknown; parent_id?: unknown; name?: string | null; content?: string | null; data_table_resource_id?: unknown } }>;
  create_workspace: Cmd<{ params: { name: string; type: string; icon: string; description?: string; locked: boolean; children?: [] } }, WorkspaceRecord>;
  deep_copy_resource: Cmd<{ params: { resourceId: string; targetWorkspaceId: string; targetParentId: string | null; targetName?: string } }, ResourceNode>;
  delete_file_data_rows: Cmd<{ fileResourceId: string }, { deleted_rows?: number; affected_tables?: number }>;
  delete_folder_binding: Cmd<{ bindingId?: string | null }>;
  delete_resources: Cmd<{ workspaceId: string; resourceIds: string[] }, unknown>;
  delete_template_library: Cmd<{ libraryId: string }, unknown>;
  delete_workspace: Cmd<{ workspaceId: string }, unknown>;
  doc_parse_resource: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  doc_parse_resource_range: Cmd<{ workspaceId?: string | null; resourceId?: string | null; sheet?: unknown; startRow?: number | null; rowLimit?: number | null; startCol?: unknown; colLimit?: number | null }>;
  download_installer: Cmd<{ url: string; expectedSha256: string; expectedSize: number; filename: string }, { path: string; bytes: number; sha256: string }>;
  drop_data_table_view: Cmd<{ workspaceId?: string | null; resourceId?: string | null; viewName?: string | null }>;
  edit_office_document: Cmd<{ workspaceId?: string | null; resourceId?: string | null; operation?: unknown; findText?: unknown; replaceText?: unknown; caseSensitive?: unknown }>;
  enqueue_data_table_auto_extraction_tasks: Cmd<{ params: { workspaceId?: string | null; rootResourceIds?: unknown[] } }>;
  etl_get_template_by_id: Cmd<{ templateId?: string | null }>;
  etl_get_template_by_name: Cmd<{ workspaceId?: string | null; name?: string | null }>;
  etl_list_all_templates_by_type: Cmd<{ templateType?: string | null }>;
  etl_list_templates: Cmd<{ workspaceId?: string | null }>;
  etl_list_templates_by_library: Cmd<{ libraryId?: string | null }>;
  etl_list_templates_by_type: Cmd<{ workspaceId?: string | null; templateType?: string | null }>;
  etl_put_extraction: Cmd<{ params: { resourceId?: string | null; templateId?: string | null; fieldsJson?: string | null; source?: string | null; confidence?: number | null; modelId?: string | null } }>;
  etl_upsert_template: Cmd<{ params: { workspaceId?: string | null; name?: string | null; schemaJson?: string | null; description?: string | null; fingerprint?: unknown; templateType?: string | null; sourceFilePath?: string | null; sourceResourceId?: string | null; libraryId?: string | null } }>;
  expand_paths_recursive: Cmd<{ paths: string[] }, ExpandedPath[]>;
  export_resources: Cmd<{ workspaceId: string; resourceIds: string[]; targetDir: string; conflictPolicy: string; emitProgress: boolean }, ExportReport>;
  fail_summary_job: Cmd<{ jobId?: string | null; error?: unknown }>;
  ffmpeg_check_availability: Cmd<NoArgs, unknown>;
  ffmpeg_extract_frames: Cmd<{ inputB64?: string | null; inputExt?: string | null; frameCount?: number | null; maxWidth?: number | null; jpegQuality?: number | null }>;
  ffmpeg_get_install_state: Cmd<NoArgs>;
  ffmpeg_install: Cmd<NoArgs>;
  ffmpeg_run: Cmd<{ args?: unknown[] }>;
  ffmpeg_transcode_audio_to_wav: Cmd<{ inputB64?: string | null; inputExt?: string | null }>;
  ffmpeg_uninstall: Cmd<NoArgs>;
  filter_resources_command: Cmd<{ request: Record<string, unknown> }>;
  finalize_summary_with_llm_output: Cmd<{ workspaceId?: string | null; resourceId?: string | null; contentHash?: unknown; jobId?: string | null; model?: unknown; llmContent?: unknown; summaryKind?: unknown }>;
  find_similar_resources: Cmd<{ request: Record<string, unknown> }>;
  force_close_office_programs: Cmd<Record<string, never>>;
  format_office_document: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; findText?: unknown; caseSensitive?: unknown; fontSize?: number | null; fontColor?: unknown; textAlign?: unknown; lineHeight?: unknown } }>;
  fs_download_from_url: Cmd<{ url?: string | null }>;
  get_chunk: Cmd<{ resourceId?: string | null; chunkIndex?: number | null }>;
  get_data_root: Cmd<NoArgs, string>;
  get_data_table_auto_extraction_task: Cmd<{ id?: unknown }>;
  get_data_table_auto_extraction_task_summary: Cmd<{ dataTableResourceId?: string | null }>;
  get_data_table_confirmation_request: Cmd<{ id?: unknown }>;
  get_data_table_extraction_profile: Cmd<{ dataTableResourceId?: string | null }>;
  get_data_table_header_footer: Cmd<{ resourceId?: string | null }>;
  get_data_table_meta: Cmd<{ resourceId?: string | null }>;
  get_data_table_rows_by_file: Cmd<{ fileResourceId?: string | null; dataTableResourceId?: string | null }>;
  get_data_table_strategy_readiness: Cmd<{ dataTableResourceId?: string | null }>;
  get_file_extracted_rows: Cmd<{ fileResourceId?: string | null; dataTableResourceId?: string | null }>;
  get_file_summary: Cmd<{ resourceId?: string | null; summaryKind?: unknown }>;
  get_platform_id: Cmd<NoArgs, unknown>;
  get_recognition_result: Cmd<{ resourceId?: string | null }>;
  get_resource_abs_paths: Cmd<{ workspaceId?: string | null; resourceIds?: unknown[] }>;
  get_resource_abs_paths_recursive: Cmd<{ workspaceId: string; resourceIds: string[] }, Array<{ abs_path: string }>>;
  get_resource_blob_path: Cmd<{ workspaceId: string; resourceId: string }, string>;
  get_resource_metadata: Cmd<{ workspaceId?: string | null; resourceId?: string | null; includeMetadataKinds?: unknown }>;
  get_resource_node: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  get_resource_preview: Cmd<{ workspaceId: string; resourceId: string; highFidelity?: boolean }, { resourceId: string; mimeType: string | null; previewKind: string | null; previewPath: string | null; thumbnailPath: string | null } | null>;
  import_files_from_paths: Cmd<{ workspaceId: string; parentId: string | null; paths: string[]; relativePaths: string[] | null }, ResourceNode[]>;
  import_resources: Cmd<{ params: { workspaceId: string; parentId: string | null; files: ImportFile[] } }, ResourceNode[]>;
  init_empty_office_blob: Cmd<{ params: { workspaceId: string; resourceId: string; fileName: string; extension: string } }, unknown>;
  instantiate_data_table_template: Cmd<{ params: { workspaceId?: string | null; parentId?: string | null; templateId?: string | null; newName?: string | null } }>;
  instantiate_directory_template: Cmd<{ params: Record<string, unknown> }>;
  launch_installer: Cmd<{ path: string; reportCtx: { reportBase: string; deviceId: string; platform: string; fromVer: string; toVer: string } }, unknown>;
  list_chunks: Cmd<{ resourceId?: string | null }>;
  list_data_table_auto_extraction_recommendations: Cmd<{ dataTableResourceId?: string | null }>;
  list_data_table_auto_extraction_tasks: Cmd<{ params: { dataTableResourceId?: string | null; status?: string | null; limit?: number | null } }>;
  list_data_table_confirmation_requests: Cmd<{ params: Record<string, unknown> }>;
  list_data_table_extraction_runs: Cmd<{ params: { workspaceId?: string | null; dataTableResourceId?: string | null; limit?: number | null } }>;
  list_data_table_field_mappings: Cmd<{ params: { dataTableResourceId?: string | null; status?: string | null } }>;
  list_data_table_source_files: Cmd<{ dataTableResourceId?: string | null }>;
  list_deleted_resources: Cmd<{ workspaceId: string }, ResourceNode[]>;
  list_directory_templates: Cmd<NoArgs>;
  list_file_bindings: Cmd<{ fileResourceId?: string | null }>;
  list_file_data_tables: Cmd<{ fileResourceId: string }, FileDataTableSummary[]>;
  list_folder_bindings: Cmd<{ folderResourceId?: string | null }>;
  list_placement_corrections: Cmd<{ workspaceId?: string | null; limit?: number | null }>;
  list_recognition_results: Cmd<{ workspaceId?: string | null }>;
  list_resource_children: Cmd<{ workspaceId: string; parentId: string | null; cursor: string | null; limit: number | null; searchQuery: string | null }, PagedItems<ResourceNode>>;
  list_template_libraries: Cmd<NoArgs, TemplateLibraryRecord[]>;
  list_workspaces: Cmd<NoArgs, WorkspaceRecord[]>;
  log_editor_command: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; commandName?: string | null; payloadSummary?: number | null; invokedBy?: number | null; succeeded?: unknown } }>;
  lookup_data_table_extraction_cache: Cmd<{ params: { sourceFileResourceId?: string | null; dataTableResourceId?: string | null; fileHash?: string | null; metaSignature?: unknown; recognitionSignature?: unknown; strategySignature?: unknown; pipelineVersion?: unknown } }>;
  memory_export: Cmd<{ request: { workspaceId?: string | null; includeDomains?: unknown; includeKinds?: unknown; outputFilename?: string | null } }>;
  memory_forget: Cmd<{ request: { workspaceId?: string | null; resourceId?: string | null; metadataKind?: unknown; confirmFullWorkspace?: unknown } }>;
  memory_recall: Cmd<{ request: { workspaceId?: string | null; limit?: number | null; operationKind?: unknown; since?: unknown } }>;
  menu_overlay_show: Cmd<{ x: number; y: number }, unknown>;
  move_resource: Cmd<{ params: { resourceId: string; targetWorkspaceId: string; targetParentId: string | null } }, ResourceNode>;
  move_template_to_library: Cmd<{ params: { templateId: string; templateType: string; targetLibraryId: string } }, unknown>;
  open_external_url: Cmd<{ url: string }, unknown>;
  open_path_in_explorer: Cmd<{ path: string }, unknown>;
  open_resource_in_local_app: Cmd<{ workspaceId: string; resourceId: string }, unknown>;
  open_updates_dir: Cmd<NoArgs, unknown>;
  overwrite_resource_blob: Cmd<{ workspaceId?: string | null; resourceId?: string | null; sourcePath?: string | null }>;
  persist_pdf_thumbnail_cache: Cmd<{ workspaceId?: string | null; resourceId?: string | null; pngBytes?: unknown }>;
  ploverkit_run: Cmd<{ subcommand?: unknown; args?: unknown[] }>;
  ploverkit_spawn: Cmd<{ subcommand: string; args: string[] }>;
  plugin_scan_qrcode_by_resource: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  prefetch_folder_previews: Cmd<{ workspaceId: string; folderId: string }, unknown>;
  prepare_summary_input: Cmd<{ workspaceId?: string | null; resourceId?: string | null; force?: unknown; contextWindow?: unknown }>;
  print_resources: Cmd<{ workspaceId?: string | null; resourceIds?: unknown[] }>;
  purge_all_deleted: Cmd<{ workspaceId: string }, unknown>;
  purge_resources: Cmd<{ workspaceId: string; resourceIds: string[] }, unknown>;
  query_data_table: Cmd<{ workspaceId?: string | null; resourceId?: string | null; relPath?: string | null; sql?: string | null }>;
  query_data_table_for_ai: Cmd<{ workspaceId?: string | null; resourceId?: string | null; sql?: string | null }>;
  query_data_table_view: Cmd<{ workspaceId: string; resourceId: string; viewName: string }>;
  query_folder_overview: Cmd<{ workspaceId?: string | null; folderPath?: string | null; limit?: number | null }>;
  re_recognize_data_table: Cmd<{ workspaceId?: string | null; resourceId?: string | null; relPath?: string | null }>;
  read_clipboard_file_paths: Cmd<NoArgs, string[]>;
  read_file_bytes: Cmd<{ path?: string | null }>;
  read_resource_text: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  reconcile_data_table_confirmation_state: Cmd<{ params: { workspaceId?: string | null } }>;
  record_data_table_auto_extraction_task_usage: Cmd<{ params: Record<string, unknown> }>;
  recover_data_table_auto_extraction_enqueue_outbox: Cmd<NoArgs>;
  recover_data_table_extraction_commits: Cmd<{ params: { workspaceId?: string | null }; or?: unknown; journalId?: string | null }>;
  recover_stale_data_table_auto_extraction_tasks: Cmd<Record<string, never>>;
  recovery_list_backups: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  recovery_restore_backup: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; backupFileName?: string | null } }>;
  refresh_data_table_field_strategy_comments: Cmd<{ params: { resourceId?: string | null; fieldKeys?: unknown[] } }>;
  refresh_data_table_meta: Cmd<{ workspaceId?: string | null; resourceId?: string | null; relPath?: string | null }>;
  release_data_table_auto_extraction_task_lease: Cmd<{ params: { id?: unknown; workerId?: string | null; reason?: string | null } }>;
  renew_data_table_auto_extraction_task_lease: Cmd<{ params: { id?: unknown; workerId?: string | null; leaseSeconds?: number | null } }>;
  requeue_data_table_auto_extraction_task: Cmd<{ params: { taskId?: string | null } }>;
  reread_resource_metadata: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  resolve_blob_path: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  resolve_resource_id: Cmd<{ workspaceId?: string | null; fileName?: string | null }>;
  restore_resources: Cmd<{ workspaceId: string; resourceIds: string[] }, unknown>;
  reveal_resource_in_file_manager: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  save_data_table_confirmation_draft: Cmd<{ params: { id?: unknown; attemptId?: string | null; draftJson?: string | null } }>;
  save_data_table_rows_with_deletions: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; relPath?: string | null; rows?: unknown[]; deletedExcelRows?: unknown[] } }>;
  save_data_table_template: Cmd<{ params: { workspaceId?: string | null; name?: string | null; description?: string | null; sourceResourceId?: string | null; sourceFilePath?: string | null; visualizationHtml?: unknown; folderBinding?: unknown } }>;
  save_directory_template: Cmd<{ params: Record<string, unknown> }>;
  search_resource_nodes: Cmd<{ workspaceId?: string | null; query?: string | null; cursor?: string | null; limit?: number | null; foldersOnly?: number | null }>;
  set_resource_archival_json: Cmd<{ workspaceId?: string | null; resourceId?: string | null; archivalJson?: string | null }>;
  soft_delete_resources: Cmd<{ workspaceId: string; resourceIds: string[] }, unknown>;
  summarize_file: Cmd<{ workspaceId?: string | null; resourceId?: string | null }>;
  switch_data_profile: Cmd<{ req: { profileKey: string } }, SwitchProfileReply>;
  tool_usage_log: Cmd<{ event?: string | null }>;
  tool_usage_recommend: Cmd<{ scene?: unknown; resourceKind?: unknown; fileFormat?: unknown; minSamples?: unknown; limit?: number | null }>;
  tool_usage_sequences: Cmd<{ scene?: unknown; resourceKind?: unknown; fileFormat?: unknown; limit?: number | null }>;
  touch_data_table_field_mapping: Cmd<{ id?: unknown }>;
  unload_data_profile: Cmd<NoArgs, unknown>;
  update_data_table_auto_extraction_task: Cmd<{ params: { id?: unknown; workerId?: string | null; status?: string | null; stage?: string | null; progress?: number | null; errorCode?: string | null; errorMessage?: string | null; retryable?: boolean } }>;
  update_data_table_cell: Cmd<{ params: { dataTableResourceId?: string | null; rowNumber?: number | null; columnName?: string | null; value?: string | null; rowNumberIsExcel?: boolean } }>;
  update_data_table_extraction_profile: Cmd<{ params: { dataTableResourceId?: string | null; profile?: unknown } }>;
  update_data_table_extraction_run: Cmd<{ params: { id?: unknown; attemptId?: string | null; status?: string | null; resultJson?: string | null; rowCount?: number | null; errorMessage?: string | null } }>;
  update_data_table_fields: Cmd<{ params: { resourceId?: string | null; workspaceId?: string | null; fields?: { fieldId?: string | null; name?: string | null; type?: string | null; comment?: unknown; visible?: unknown }[]; description?: string | null } }>;
  update_data_table_header_footer: Cmd<{ params: { resourceId?: string | null; headerLeft?: unknown; headerCenter?: unknown; headerRight?: unknown; footerLeft?: unknown; footerCenter?: unknown; footerRight?: unknown; differentFirst?: unknown; differentOddEven?: unknown } }>;
  update_data_table_name: Cmd<{ params: { workspaceId?: string | null; resourceId?: string | null; newName?: string | null } }>;
  update_field_comments: Cmd<{ params: { resourceId?: string | null; comments?: { field?: unknown; name?: string | null; comment?: unknown } } }>;
  update_folder_binding: Cmd<{ params: { bindingId?: string | null; enabled?: boolean } }>;
  update_resource: Cmd<{ params: { workspaceId: string; resourceId: string; name: string | null; icon: string | null; tags: string[] | null; description: string | null } }, ResourceNode>;
  update_template_library: Cmd<{ params: { libraryId: string; name: string; icon: string | null; description: string } }, unknown>;
  update_workspace: Cmd<{ params: { workspaceId: string; name?: string; type?: string; icon?: string; description?: string } }, unknown>;
  upsert_data_table_field_mapping: Cmd<{ params: { dataTableResourceId?: string | null; dataTableFieldKey?: string | null; dataTableFieldName?: string | null; sourceLabel?: unknown; confidence?: number | null; mappingType?: string | null; status?: string | null; ruleJson?: string | null; evidenceJson?: string | null; rejectionReason?: unknown } }>;
  upsert_recognition_result: Cmd<{ params: { resourceId?: string | null; summary?: string | null; structuredData?: string | null; fileHash?: string | null } }>;
  web_fetch: Cmd<{ url?: string | null; maxChars?: number | null }>;
  web_search: Cmd<{ query?: string | null; maxResults?: number | null }>;
  write_clipboard_file_paths: Cmd<{ paths: string[] }, unknown>;
  write_file_bytes: Cmd<{ path?: string | null; bytes?: number[] }>;
  write_resource_text: Cmd<{ workspaceId?: string | null; resourceId?: string | null; content?: string | null }>;
}

export type CommandName = keyof CommandMap;
export type ArgsOf<K extends CommandName> = CommandMap[K]['args'];
export type ReplyOf<K extends CommandName> = CommandMap[K]['reply'];
