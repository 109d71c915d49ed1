// The interface's service functions: one core command each, under the names the views use.
import { invokeCommand } from './index';
import type { ArgsOf, ReplyOf } from './commands';

function service<K extends Parameters<typeof invokeCommand>[0]>(command: K) {
  return (args: ArgsOf<K>): Promise<ReplyOf<K>> => (invokeCommand as (c: K, a: ArgsOf<K>) => Promise<ReplyOf<K>>)(command, args);
}

export const listResourceChildren = service('list_resource_children');
export const getResourceNode = service('get_resource_node');
export const searchResourceNodes = service('search_resource_nodes');
export const aggregateResourceStats = service('aggregate_resource_stats');
export const queryFolderOverview = service('query_folder_overview');
export const createResource = service('create_resource');
export const updateResource = service('update_resource');
export const moveResource = service('move_resource');
export const deepCopyResource = service('deep_copy_resource');
export const importResources = service('import_resources');
export const importFilesFromPaths = service('import_files_from_paths');
export const expandPathsRecursive = service('expand_paths_recursive');
export const readClipboardFilePaths = service('read_clipboard_file_paths');
export const writeClipboardFilePaths = service('write_clipboard_file_paths');
export const getResourceAbsPaths = service('get_resource_abs_paths');
export const getResourceAbsPathsRecursive = service('get_resource_abs_paths_recursive');
export const getResourcePreview = service('get_resource_preview');
export const persistPdfThumbnailCache = service('persist_pdf_thumbnail_cache');
export const openResourceInLocalApp = service('open_resource_in_local_app');
export const revealResourceInFileManager = service('reveal_resource_in_file_manager');
export const printResources = service('print_resources');
export const readResourceText = service('read_resource_text');
export const writeResourceText = service('write_resource_text');
export const rereadResourceMetadata = service('reread_resource_metadata');
export const setResourceArchivalJson = service('set_resource_archival_json');
export const initEmptyOfficeBlob = service('init_empty_office_blob');
export const createBrowserWindow = service('browser_create_window');
export const filterResources = service('filter_resources_command');
export const findSimilarResources = service('find_similar_resources');
export const getResourceMetadata = service('get_resource_metadata');
export const memoryRecall = service('memory_recall');
export const memoryForget = service('memory_forget');
export const memoryExport = service('memory_export');
export const summarizeFile = service('summarize_file');
export const startExport = service('export_resources');
export const saveDataTableTemplate = service('save_data_table_template');
export const instantiateDataTableTemplate = service('instantiate_data_table_template');
export const listRecognitionResults = service('list_recognition_results');
