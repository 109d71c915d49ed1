// What the chat panel shows of its runs and needs before any run starts: the active-run store
// (streamed text, approvals waiting, the retry notice, the last error) and the link that drops a
// conversation's runtime session when its history changes. Kept apart from the runs themselves,
// whose tools are loaded only when a run is about to start.
import { Store } from '../../lib/store';
import { runtimeSessions } from '../assistant/context/runtime';
import type { ConversationStore } from '../assistant/conversations/store';
import type { ApprovalAnswer, LoopStatus, ToolDefinition, WireToolCall } from '../assistant/loop/types';
import type { RunModel } from '../assistant/client/model';

export const RUN_BUSY_TEXT = '当前对话已有任务正在运行，请等待完成或先中止。';

// How a run that ended short is shown: stopped by the user, or at the round limit.
export const RUN_STOPPED_TEXT = '已中止本轮对话';
export const ROUND_LIMIT_STOPPED =
  '本轮已在轮次上限处停止。可在 AI 配置向导中调高「轮次上限」，或把指令写得更具体后重试。';

export interface PendingApproval {
  call: WireToolCall;
  buttons: { approve: string; deny: string };
  resolve: (answer: ApprovalAnswer) => void;
}

export const RUN_STAGE_TEXT: Record<LoopStatus | 'starting', string> = {
  starting: '准备中',
  thinking: '等待模型回复',
  tool_running: '操作执行',
  awaiting_user: '等待用户确认',
  done: '已完成',
  error: '出错',
  max_iterations: '达到轮次上限',
};

export interface RunView {
  running: boolean;
  stage: LoopStatus | 'starting';
  // What the run waits on, in the words of the waiting notice: the model request's own stage
  // while one runs, else the run's stage.
  stageText?: string;
  streamingContent: string;
  error?: string;
  retryNotice?: string;
  pendingApprovals: PendingApproval[];
  startedAt: number;
  lastActivityAt: number;
}

interface RunRecord {
  epoch: number;
  abortCtrl: AbortController;
}

export class ActiveRuns extends Store<Record<string, RunView>> {
  private readonly records = new Map<string, RunRecord>();
  private epoch = 0;

  constructor() {
    super({});
  }

  isRunning(conversationId: string): boolean {
    return this.records.has(conversationId);
  }

  // Registers a run; undefined when the conversation already has one.
  begin(conversationId: string): RunRecord | undefined {
    if (this.records.has(conversationId)) return undefined;
    const record = { epoch: ++this.epoch, abortCtrl: new AbortController() };
    this.records.set(conversationId, record);
    const now = Date.now();
    this.set(conversationId, { running: true, stage: 'starting', streamingContent: '', pendingApprovals: [], startedAt: now, lastActivityAt: now });
    return record;
  }

  update(conversationId: string, patch: Partial<RunView>): void {
    const current = this.state[conversationId];
    if (current) this.set(conversationId, { ...current, ...patch, lastActivityAt: Date.now() });
  }

  // Stops the run: aborts it and denies every approval still waiting.
  abortRun(conversationId: string): void {
    const record = this.records.get(conversationId);
    if (!record) return;
    record.abortCtrl.abort();
    for (const p of this.state[conversationId]?.pendingApprovals ?? []) p.resolve('deny');
    this.update(conversationId, { pendingApprovals: [] });
  }

  end(conversationId: string, error?: string): void {
    this.records.delete(conversationId);
    for (const p of this.state[conversationId]?.pendingApprovals ?? []) p.resolve('deny');
    const current = this.state[conversationId];
    this.set(conversationId, {
      running: false,
      stage: current?.stage ?? 'done',
      streamingContent: '',
      pendingApprovals: [],
      error,
      startedAt: current?.startedAt ?? Date.now(),
      lastActivityAt: Date.now(),
    });
  }

  clearError(conversationId: string): void {
    this.update(conversationId, { error: undefined });
  }

  setError(conversationId: string, error: string): void {
    const current = this.state[conversationId];
    const now = Date.now();
    this.set(conversationId, { ...(current ?? { running: false, stage: 'error', streamingContent: '', pendingApprovals: [], startedAt: now }), error, lastActivityAt: now });
  }

  private set(conversationId: string, view: RunView): void {
    this.replace({ ...this.state, [conversationId]: view });
  }
}

export const activeRuns = new ActiveRuns();

// The run that asks again for the explanation the model left out after its tools ran.
export const EXPLANATION_RETRY_SOURCE = 'post_tool_summary_retry';

export function offersExplanationRetry(error: string | undefined): boolean {
  return !!error && error.startsWith('post_tool_empty_after_retry');
}

export interface PanelWorkspace {
  id: string;
  name: string;
}

// A run that is not the workspace assistant's: no workspace context, scenes or tool memory.
export interface RunProfile {
  systemPrompt: string;
  tools: ToolDefinition[];
  maxIterations: number;
  resolveModel(): Promise<RunModel | undefined>;
  noModelText: string;
}

// A history that was cleared, cut, repaired or deleted is never sent in a form kept from before,
// and its checkpoint goes with it.
const watchedStores = new WeakSet<ConversationStore>();
export function linkRuntimeSessions(store: ConversationStore): void {
  if (watchedStores.has(store)) return;
  watchedStores.add(store);
  store.onSessionInvalidated((conversationId) => runtimeSessions.invalidateConversation(conversationId, 'history-changed'));
}
