// What the user attaches to a message: workspace files and folders dropped or picked, and
// browser tabs dragged onto the input; their workspace paths, which the model is told.
import type { ResourceNode } from '../../lib/ipc';
import { explorerStore } from '../explorer/store';
import { ancestorIds, type NodePlace } from '../explorer/model/tree';
import type { Attachment } from '../assistant/conversations/types';

export const ATTACHMENTS_ONLY_TEXT = '(附件已就绪,请基于附件进行操作)';
export const OTHER_WORKSPACE_TEXT = '只能附加当前空间的文件';

export function attachmentOfNode(node: Pick<ResourceNode, 'id' | 'name' | 'type' | 'relPath'>): Attachment {
  const a: Attachment = { kind: node.type === 'folder' ? 'folder' : 'file', id: node.id, resourceId: node.id, name: node.name };
  if (node.relPath) a.pathHint = node.relPath;
  return a;
}

// A browser tab dragged from the tab bar: {type "browser", id, title, url}.
export function attachmentOfTab(tab: unknown): Attachment | undefined {
  const t = tab as { type?: unknown; id?: unknown; title?: unknown; url?: unknown };
  if (!t || t.type !== 'browser' || typeof t.id !== 'string') return undefined;
  const url = typeof t.url === 'string' ? t.url : '';
  return { kind: 'browser', id: t.id, name: typeof t.title === 'string' && t.title ? t.title : url || '网页', url };
}

export interface DropDetail {
  workspaceId?: string;
  kind?: string;
  source?: { nodes?: ResourceNode[]; sourceWorkspaceId?: string; tabs?: unknown[] };
}

// The attachments a drop on the chat's input brings to the panel of `workspaceId`; nodes of
// another workspace are not taken (its tools would not find them) and are counted apart.
export function attachmentsOfDrop(d: DropDetail | undefined, workspaceId: string): { taken: Attachment[]; foreign: number } | undefined {
  if (d?.kind !== 'chat-attach' || (d.workspaceId && d.workspaceId !== workspaceId)) return undefined;
  const nodes = d.source?.nodes ?? [];
  const own = !d.source?.sourceWorkspaceId || d.source.sourceWorkspaceId === workspaceId;
  const taken = own ? nodes.map(attachmentOfNode) : [];
  for (const tab of d.source?.tabs ?? []) {
    const a = attachmentOfTab(tab);
    if (a) taken.push(a);
  }
  return { taken, foreign: own ? 0 : nodes.length };
}

export function mergeAttachments(current: readonly Attachment[], added: readonly Attachment[]): Attachment[] {
  const out = [...current];
  for (const a of added) if (!out.some((b) => b.kind === a.kind && b.id === a.id)) out.push(a);
  return out;
}

// The workspace path of a node the explorer knows: its folders' names and its own, joined by "/".
export function pathFromIndex(index: ReadonlyMap<string, NodePlace>, id: string): string | undefined {
  const place = index.get(id);
  if (!place) return undefined;
  const names = ancestorIds(index, id).map((a) => index.get(a)?.node.name);
  if (names.some((n) => n === undefined)) return undefined;
  return [...names, place.node.name].join('/');
}

export const explorerPathHint = (id: string) => pathFromIndex(explorerStore.state.index, id);

export interface HintWait {
  resolve?: (id: string) => string | undefined;
  intervalMs?: number;
  limitMs?: number;
  sleep?: (ms: number) => Promise<void>;
}

const needsHint = (a: Attachment) => (a.kind === 'file' || a.kind === 'folder') && !a.pathHint;

// Fills in the path hints of file and folder attachments, asking again every 100 ms for at most
// 3 seconds (a freshly imported file reaches the explorer a moment later). What is still unknown
// then is sent without a path: the model has the resource id.
export async function withPathHints(list: readonly Attachment[], o: HintWait = {}): Promise<Attachment[]> {
  const resolve = o.resolve ?? explorerPathHint;
  const interval = o.intervalMs ?? 100;
  const limit = o.limitMs ?? 3000;
  const sleep = o.sleep ?? ((ms: number) => new Promise<void>((r) => setTimeout(r, ms)));
  let out = [...list];
  for (let waited = 0; ; waited += interval) {
    out = out.map((a) => {
      if (!needsHint(a)) return a;
      const hint = resolve(a.resourceId ?? a.id);
      return hint ? { ...a, pathHint: hint } : a;
    });
    if (!out.some(needsHint) || waited >= limit) return out;
    await sleep(interval);
  }
}
