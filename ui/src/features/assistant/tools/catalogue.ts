// Every tool the assistant is given beyond the loop's own, one line per feature that brings some.
import { TASK_TOOL_DEFINITIONS } from '../loop/taskTools';
import { isOffered } from './bundles';
import { BROWSER_TOOLS } from './browser';
import { CATALOGUE_VIEW_TOOLS } from './catalogue_views';
import { DOWNLOAD_TOOLS } from './download';
import { EXPORT_TOOLS } from './export';
import { FILE_TOOLS } from './files';
import { MEDIA_TOOLS } from './media';
import { MEMORY_TOOLS } from './memory';
import { OFFICE_TOOLS } from './office';
import { installToolOverlapCheck } from './overlap';
import { PARSE_TOOLS } from './parse';
import { PDF_TOOLS } from './pdf';
import { PLUGIN_GENERATE_TOOL, pluginTools } from './plugins';
import { RECOGNITION_TOOLS } from './recognition';
import { ToolRegistry } from './registry';
import { TRANSFER_TOOLS } from './transfers';
import { WEB_TOOLS } from './web';

export const assistantTools = new ToolRegistry();
assistantTools.register(FILE_TOOLS);
assistantTools.register(TRANSFER_TOOLS);
assistantTools.register(PARSE_TOOLS);
assistantTools.register(RECOGNITION_TOOLS);
assistantTools.register(PDF_TOOLS);
assistantTools.register(CATALOGUE_VIEW_TOOLS);
assistantTools.register(EXPORT_TOOLS);
assistantTools.register(DOWNLOAD_TOOLS);
assistantTools.register(WEB_TOOLS);
assistantTools.register(BROWSER_TOOLS);
assistantTools.register(MEMORY_TOOLS);
assistantTools.register(MEDIA_TOOLS);
assistantTools.register(OFFICE_TOOLS);
assistantTools.register([PLUGIN_GENERATE_TOOL]);
assistantTools.addSource(pluginTools());
assistantTools.setOfferFilter((d) => isOffered(d));

installToolOverlapCheck(() => [...TASK_TOOL_DEFINITIONS, ...assistantTools.allDefinitions()]);
