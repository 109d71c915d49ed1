// The requests of files handed over from a data table, a bound folder or the explorer, built for
// one conversation: the files are pinned to it, read ahead, and several files get its checklist.
import {
  extractIntentMessage,
  folderExtractMessage,
  type ExtractMessage,
  type ExtractMessageDeps,
  type ExtractPayload,
  type FolderExtractPayload,
} from '../datatable/extraction/intent_request';
import { prefetchRecognition, type PrefetchPackage } from '../datatable/extraction/prefetch';
import { createFromFileRequest } from '../datatable/prompts';
import type { ConversationStore } from '../assistant/conversations/store';
import { createChecklist, type Checklist } from '../assistant/loop/taskTools';

function checklistDeps(store: ConversationStore, conversationId: string): ExtractMessageDeps {
  return {
    createChecklist: (spec) => {
      const host = {
        get: () => store.getConversation(conversationId)?.taskChecklist as Checklist | undefined,
        set: (c: Checklist) => store.setTaskChecklist(conversationId, c),
      };
      const made = createChecklist(host, { title: spec.title, items: spec.items });
      return made.ok ? host.get() : undefined;
    },
  };
}

function pin(store: ConversationStore, conversationId: string, files: ReadonlyArray<{ id: string }> | undefined): void {
  for (const f of files ?? []) store.setPinnedFiles(conversationId, { op: 'add', id: f.id });
}

export async function extractRequestOf(store: ConversationStore, conversationId: string, payload: ExtractPayload): Promise<ExtractMessage> {
  pin(store, conversationId, payload.files);
  return extractIntentMessage(payload, checklistDeps(store, conversationId));
}

export async function folderExtractRequestOf(store: ConversationStore, conversationId: string, payload: FolderExtractPayload): Promise<ExtractMessage> {
  pin(store, conversationId, payload.files);
  return folderExtractMessage(payload, checklistDeps(store, conversationId));
}

// The create-from-file request of one file, with what was read of it ahead.
export async function createFromFileRequestOf(workspaceId: string, file: { id: string; name: string }, relPath: string): Promise<{ text: string; packages: PrefetchPackage[] }> {
  const { context, packages } = await prefetchRecognition([{ workspaceId, resourceId: file.id, fileName: file.name }]);
  return { text: createFromFileRequest(file.name, relPath, context || undefined), packages };
}

// A handed-over request's presentation carries the packages read ahead in its details.
export function withPrefetchDetails(presentation: unknown, packages: readonly PrefetchPackage[]): unknown {
  if (packages.length === 0 || !presentation || typeof presentation !== 'object') return presentation;
  const p = presentation as { details?: Record<string, unknown> };
  return { ...p, details: { ...(p.details ?? {}), recognitionPrefetch: packages } };
}
