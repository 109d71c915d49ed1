// Summary requests from the menus and the summary view ("velko-ai-summarize"): the batch choice
// before folders or several items, the cost question before a manual summary on a cloud model,
// then one summary per request, in order, with its notices.
import { errorText, type ResourceNode } from '../../lib/ipc';
import { showAlert, showToast } from '../../lib/notices';
import { Slot } from '../../lib/store';
import { explorerStore } from '../explorer';
import {
  getLatestSummary,
  getManualSummaryHint,
  setManualSummaryHintDisabled,
  summarizeFileForScenario,
  summarizeFolderForScenario,
  type ManualSummaryHint,
  type SummaryRecord,
} from './summaryService';
import { NO_CONFIG_WARNING, summaryPopupText } from './summaryText';

export const SUMMARIZE_EVENT = 'velko-ai-summarize';
export const SUMMARY_UPDATED_EVENT = 'velko-summary-updated';
export const CANCELLED = 'cancelled-by-user';

export interface BatchOptions {
  showSummaryPopup: boolean;
  skipSummarized: boolean;
}

export interface SummarizeRequest {
  workspaceId: string;
  resourceId: string;
  resourceName: string;
  nodeType: 'file' | 'folder' | 'workspace';
  batchOptions?: BatchOptions;
}

export type SummaryDialog =
  | { kind: 'batch'; files: number; folders: number; singleFolder: boolean; resolve: (o: BatchOptions | null) => void }
  | { kind: 'cost'; fileName: string; sizeBytes?: number; hint: ManualSummaryHint; resolve: (a: { confirmed: boolean; neverAsk: boolean }) => void };

export const summaryDialogs = new Slot<SummaryDialog | null>(null);

export const BATCH_DISMISSED: BatchOptions = { showSummaryPopup: false, skipSummarized: true };

// The batch dialog's answer; null when it was dismissed.
export function askBatchOptions(files: number, folders: number, singleFolder: boolean): Promise<BatchOptions | null> {
  return new Promise((resolve) =>
    summaryDialogs.set({
      kind: 'batch',
      files,
      folders,
      singleFolder,
      resolve: (o) => {
        summaryDialogs.set(null);
        resolve(o);
      },
    }),
  );
}

// Asks before a manual summary on a model that costs money; true when it may go on.
export async function confirmManualSummary(fileName: string, sizeBytes?: number): Promise<boolean> {
  const hint = getManualSummaryHint();
  if (!hint) return true;
  const answer = await new Promise<{ confirmed: boolean; neverAsk: boolean }>((resolve) =>
    summaryDialogs.set({
      kind: 'cost',
      fileName,
      sizeBytes,
      hint,
      resolve: (a) => {
        summaryDialogs.set(null);
        resolve(a);
      },
    }),
  );
  if (answer.confirmed && answer.neverAsk) setManualSummaryHintDisabled(true);
  return answer.confirmed;
}

export interface SummaryTarget {
  resourceId: string;
  name: string;
  nodeType: 'file' | 'folder' | 'workspace';
}

const raise = (name: string, detail: unknown) => window.dispatchEvent(new CustomEvent(name, { detail }));

// What the menus call: a single file goes straight to its request; folders, containers and
// several items pass the batch dialog first, then each gets its own request.
export async function requestSummaries(workspaceId: string, targets: readonly SummaryTarget[]): Promise<void> {
  if (targets.length === 0) return;
  if (targets.length === 1 && targets[0].nodeType === 'file') {
    raise(SUMMARIZE_EVENT, { workspaceId, resourceId: targets[0].resourceId, resourceName: targets[0].name, nodeType: 'file' } satisfies SummarizeRequest);
    return;
  }
  const files = targets.filter((t) => t.nodeType === 'file').length;
  const options = await askBatchOptions(files, targets.length - files, targets.length === 1);
  if (!options) return;
  for (const t of targets) {
    raise(SUMMARIZE_EVENT, { workspaceId, resourceId: t.resourceId, resourceName: t.name, nodeType: t.nodeType, batchOptions: options } satisfies SummarizeRequest);
  }
}

export const targetOf = (n: ResourceNode): SummaryTarget => ({ resourceId: n.id, name: n.name, nodeType: n.type === 'folder' ? 'folder' : 'file' });

function childrenFor(workspaceId: string, resourceId: string): ResourceNode[] {
  if (resourceId === workspaceId) {
    const c = explorerStore.container(workspaceId);
    if (c) return c.children;
  } else {
    const n = explorerStore.node(resourceId);
    if (n?.type === 'folder') return n.children ?? [];
  }
  throw new Error('folder 节点未找到');
}

// Runs one request. Answers the stored summary, or null when skipped or refused; rejects with
// the summary's failure (the caller words it).
export async function runSummaryRequest(r: SummarizeRequest): Promise<SummaryRecord | null> {
  if (r.batchOptions?.skipSummarized && r.nodeType === 'file') {
    const s = await getLatestSummary(r.resourceId, 'file').catch(() => null);
    if (s?.summaryText) return null;
  }
  if (!r.batchOptions) {
    if (r.nodeType === 'file' && !(await confirmManualSummary(r.resourceName, explorerStore.node(r.resourceId)?.rawSizeBytes))) throw new Error(CANCELLED);
    showToast(`✨ 摘要: ${r.resourceName}\n正在调用 AI 模型生成摘要,请稍候…(大文件可能需要 10-30 秒)`, 'loading', 8000);
  }
  const summary =
    r.nodeType === 'file'
      ? await summarizeFileForScenario(r.workspaceId, r.resourceId)
      : await summarizeFolderForScenario(r.workspaceId, r.resourceId, childrenFor(r.workspaceId, r.resourceId), { force: true });
  raise(SUMMARY_UPDATED_EVENT, { resourceId: r.resourceId });
  if (r.batchOptions?.showSummaryPopup) showAlert(summaryPopupText(summary), { title: `✨ 摘要: ${r.resourceName}` });
  return summary;
}

// A failure in the words of the menus.
export function reportSummaryFailure(error: unknown): void {
  const text = errorText(error);
  if (text === CANCELLED) return;
  if (text.startsWith('no-config:')) showAlert(NO_CONFIG_WARNING, { title: '需要先配置 AI', kind: 'warning' });
  else showAlert(`摘要失败:${text}`, { title: '摘要失败', kind: 'error' });
}

// Requests run one after another, so a batch never floods the model.
let queue: Promise<unknown> = Promise.resolve();
export function enqueueSummaryRequest(r: SummarizeRequest): Promise<void> {
  const next = queue.then(() => runSummaryRequest(r).then(() => undefined, reportSummaryFailure));
  queue = next;
  return next;
}
