// The extraction requests of files handed over from a data table or accepted from bound folders,
// built for one conversation: the files are pinned to it, and several files get its checklist.
import { extractIntentMessage, folderIntentMessage, type ExtractMessage, type ExtractMessageDeps, type ExtractPayload, type FolderExtractPayload } from '../datatable/extraction/intent_request';
import type { ConversationStore } from '../assistant/conversations/store';
import { createChecklist, type Checklist } from '../assistant/loop/taskTools';

// The conversation's checklist as the extraction requests create it.
function checklistMaker(store: ConversationStore, conversationId: string): ExtractMessageDeps['createChecklist'] {
  return (spec) => {
    const host = {
      get: () => store.getConversation(conversationId)?.taskChecklist as Checklist | undefined,
      set: (c: Checklist) => store.setTaskChecklist(conversationId, c),
    };
    const made = createChecklist(host, { title: spec.title, items: spec.items });
    return made.ok ? host.get() : undefined;
  };
}

export async function extractRequestOf(store: ConversationStore, conversationId: string, payload: ExtractPayload): Promise<ExtractMessage> {
  for (const f of payload.files ?? []) store.setPinnedFiles(conversationId, { op: 'add', id: f.id });
  return extractIntentMessage(payload, { createChecklist: checklistMaker(store, conversationId) });
}

// The same for files accepted from folders bound to data tables.
export async function folderRequestOf(store: ConversationStore, conversationId: string, payload: FolderExtractPayload): Promise<ExtractMessage> {
  for (const f of payload.files ?? []) store.setPinnedFiles(conversationId, { op: 'add', id: f.id });
  return folderIntentMessage(payload, { createChecklist: checklistMaker(store, conversationId) });
}
