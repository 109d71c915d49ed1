// The extraction request of files handed over from a data table, built for one conversation: the
// files are pinned to it, and several files get its checklist.
import { extractIntentMessage, type ExtractMessage, type ExtractPayload } from '../datatable/extraction/intent_request';
import type { ConversationStore } from '../assistant/conversations/store';
import { createChecklist, type Checklist } from '../assistant/loop/taskTools';

export async function extractRequestOf(store: ConversationStore, conversationId: string, payload: ExtractPayload): Promise<ExtractMessage> {
  for (const f of payload.files ?? []) store.setPinnedFiles(conversationId, { op: 'add', id: f.id });
  return extractIntentMessage(payload, {
    createChecklist: (spec) => {
      const host = {
        get: () => store.getConversation(conversationId)?.taskChecklist as Checklist | undefined,
        set: (c: Checklist) => store.setTaskChecklist(conversationId, c),
      };
      const made = createChecklist(host, { title: spec.title, items: spec.items });
      return made.ok ? host.get() : undefined;
    },
  });
}
