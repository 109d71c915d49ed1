// Which tools the model is offered: the core set always, a bundle's tools while the user has the
// bundle on (and the tool can run), and the user's enabled plugins. Others are never offered.
import type { ToolDefinition } from '../loop/types';
import { pluginRegistry, type PluginRegistry } from './plugins';

export const CORE_TOOLS: ReadonlySet<string> = new Set([
  'fs_list', 'fs_read', 'fs_write', 'fs_patch', 'fs_search', 'fs_delete', 'fs_rename', 'fs_open', 'fs_copy', 'fs_move',
  'fs_annotate', 'fs_metadata', 'fs_filter', 'fs_find_similar', 'fs_overview', 'fs_stats', 'fs_parse', 'fs_organize',
  'delegate_task', 'export_resources', 'agent_task_create', 'agent_task_get', 'agent_task_complete', 'memory_recall',
  'memory_forget', 'memory_export', 'editor_dispatch', 'editor_set_markdown', 'canvas_create', 'canvas_update_step',
  'canvas_edit', 'canvas_to_sop_draft', 'fs_to_pdf', 'fs_merge_pdf', 'fs_split_pdf', 'fs_pdf_to_images', 'fs_pdf_to_text',
  'fs_pdf_to_markdown',
]);

const MULTIMODAL = ['image_generate', 'vision_describe', 'tts_speak', 'asr_transcribe', 'ocr_image', 'video_generate', 'video_understand', 'music_generate'];
const FILE_ENHANCE = ['fs_download', 'fs_qr_scan'];
const MEDIA = ['fs_media_convert', 'fs_media_clip', 'fs_media_extract_audio', 'fs_media_subtitle'];
const TEMPLATE_DATA = [
  'fs_office_recognize', 'fs_office_recognize_correct', 'fs_office_extract', 'fs_data_table_create', 'fs_data_table_create_from_intent',
  'fs_data_table_extract_from_file', 'fs_data_table_prepare_batch_strategy', 'fs_data_table_create_visualization', 'fs_data_table_query_sql',
  'fs_data_table_save_view', 'fs_data_table_drop_view', 'fs_data_table_refresh_meta', 'fs_data_table_append_rows', 'fs_data_table_update_cell',
  'fs_data_table_delete_rows', 'fs_data_table_update_field_comments',
];
const OFFICE_PREFIXES = ['fs_office_', 'fs_docx_', 'fs_xlsx_', 'fs_pptx_'];
const OFFICE_NAMES = ['fs_create_office', 'fs_create_pptx', 'fs_edit_office', 'fs_format_office', 'recovery_list', 'recovery_restore'];

// The bundle a tool belongs to, or undefined for the core set and tools of no bundle.
export function bundleOf(name: string): string | undefined {
  if (CORE_TOOLS.has(name)) return undefined;
  if (name === 'web_search' || name === 'web_fetch' || name.startsWith('browser_')) return 'browser-automation';
  if (MULTIMODAL.includes(name)) return 'multimodal';
  if (FILE_ENHANCE.includes(name)) return 'file-enhance';
  if (MEDIA.includes(name)) return 'multimedia-processing';
  if (TEMPLATE_DATA.includes(name)) return 'template-data-pipeline';
  if (name === 'fs_xlsx_fill_placeholders') return undefined;
  if (OFFICE_NAMES.includes(name) || OFFICE_PREFIXES.some((p) => name.startsWith(p))) return 'ploverkit-docs';
  return undefined;
}

export function isOffered(definition: ToolDefinition, registry: PluginRegistry = pluginRegistry): boolean {
  const name = definition.function.name;
  // plugin_generate belongs to the plugin-development chat, not to the main loop.
  if (name.startsWith('plugin_') && name !== 'plugin_generate') return true;
  if (CORE_TOOLS.has(name)) return definition.isAvailable?.() ?? true;
  const bundle = bundleOf(name);
  if (!bundle || !registry.isBundleEnabled(bundle)) return false;
  return definition.isAvailable?.() ?? true;
}
