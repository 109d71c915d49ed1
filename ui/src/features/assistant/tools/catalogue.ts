// Every tool the assistant is given beyond the loop's own, one line per set, in the order the model
// is offered them: the assistant's own sets, and in their places the sets of the features that
// bring tools of their own (given by the chat's catalogue; the tool tests leave them out).
import { TASK_TOOL_DEFINITIONS } from '../loop/taskTools';
import { isOffered } from './bundles';
import { BROWSER_TOOLS } from './browser';
import { CATALOGUE_VIEW_TOOLS } from './catalogue_views';
import { DOWNLOAD_TOOLS } from './download';
import { EDITOR_TOOLS } from './editor';
import { EXPORT_TOOLS } from './export';
import { FILE_TOOLS } from './files';
import { MEDIA_TOOLS } from './media';
import { MEMORY_TOOLS } from './memory';
import { MULTIMODAL_TOOLS } from './multimodal';
import { OFFICE_TOOLS } from './office';
import { installToolOverlapCheck } from './overlap';
import { PARSE_TOOLS } from './parse';
import { PDF_TOOLS } from './pdf';
import { PLUGIN_GENERATE_TOOL, pluginTools } from './plugins';
import { RECOGNITION_TOOLS } from './recognition';
import { ToolRegistry, type AssistantTool } from './registry';
import { TRANSFER_TOOLS } from './transfers';
import { WEB_TOOLS } from './web';

// The tool sets of other features.
export interface FeatureTools {
  dataTables: readonly AssistantTool[];
  extraction: readonly AssistantTool[];
  fillPositions: readonly AssistantTool[];
  formTemplates: readonly AssistantTool[];
  charts: readonly AssistantTool[];
}

export function toolCatalogue(features: Partial<FeatureTools> = {}): ToolRegistry {
  const tools = new ToolRegistry();
  tools.register(FILE_TOOLS);
  tools.register(TRANSFER_TOOLS);
  tools.register(PARSE_TOOLS);
  tools.register(RECOGNITION_TOOLS);
  tools.register(PDF_TOOLS);
  tools.register(CATALOGUE_VIEW_TOOLS);
  tools.register(EXPORT_TOOLS);
  tools.register(DOWNLOAD_TOOLS);
  tools.register(WEB_TOOLS);
  tools.register(BROWSER_TOOLS);
  tools.register(MEMORY_TOOLS);
  tools.register(MEDIA_TOOLS);
  tools.register(MULTIMODAL_TOOLS);
  tools.register(OFFICE_TOOLS);
  tools.register(features.dataTables ?? []);
  tools.register(features.extraction ?? []);
  tools.register(features.fillPositions ?? []);
  tools.register(features.formTemplates ?? []);
  tools.register(EDITOR_TOOLS);
  tools.register([PLUGIN_GENERATE_TOOL]);
  tools.register(features.charts ?? []);
  tools.addSource(pluginTools());
  tools.setOfferFilter((d) => isOffered(d));
  return tools;
}

// The page's `__checkToolOverlap` looks for near copies among the loop's and the catalogue's tools.
export function installOverlapCheckOf(tools: ToolRegistry): void {
  installToolOverlapCheck(() => [...TASK_TOOL_DEFINITIONS, ...tools.allDefinitions()]);
}
