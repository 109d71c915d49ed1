// The chat panel's runs: one per conversation, each a run of the agent loop whose progress is
// written into the conversation as it goes, and shown through the active-run store.
import { invokeCommand } from '../../lib/ipc';
import { randomBase36 } from '../../lib/random';
import { confirmDialog, showToast } from '../../lib/notices';
import { getAgentLoopConfig } from '../ai-settings/settings';
import { readRuntimeConfig } from '../assistant/client/runtimeConfig';
import { runRecords } from '../assistant/context/records';
import { runtimeSessions, type PreparedSnapshot, type SessionModel } from '../assistant/context/runtime';
import { chunkedSummariser, type AskModel } from '../assistant/context/summariser';
import { ArtifactStore } from '../assistant/conversations/artifacts';
import { makeId, nowIso } from '../assistant/conversations/ids';
import { serialiseToolResult } from '../assistant/conversations/serialise';
import type { ConversationStore } from '../assistant/conversations/store';
import type { Message, StoredToolCall, WireMessage } from '../assistant/conversations/types';
import { toWireMessages, toWireRecords } from '../assistant/conversations/wire';
import { ALWAYS_ASK, approvalButtons } from '../assistant/loop/approval';
import { isSmallTalk } from '../assistant/loop/guards';
import { ABORTED, agentLoop, AVAILABILITY_DELAYS_MS, controlMessage, isControlMessage, TEXT, type CallModel, type ExecuteTool } from '../assistant/loop/loop';
import { resolveScene, toolsForMessage } from '../assistant/loop/scenes';
import {
  completeChecklistItem,
  createChecklist,
  DELEGATE_UNAVAILABLE,
  getChecklist,
  parseDelegateArgs,
  runDelegatedTasks,
  subAgentUserMessage,
  TASK_TOOL_DEFINITIONS,
  type Checklist,
  type ChecklistHost,
} from '../assistant/loop/taskTools';
import type { ApprovalAnswer, ApprovalMode, LoopUpdate, ToolDefinition, WireToolCall } from '../assistant/loop/types';
import { activeBrowserTab } from '../assistant/tools/browser';
import { assistantTools } from './catalogue';
import type { AskToolModel, ToolRunContext } from '../assistant/tools/registry';
import { buildToolMemorySection, detectFileFormat, detectResourceKind, toolCallRecorder } from '../assistant/tools/toolMemory';
import { withoutSwitchedOff } from '../assistant/tools/toggles';
import { explorerStore } from '../explorer/store';
import { tabStore } from '../tabs';
import { assembleSystemPrompt, subAgentSystemPrompt, workspaceContext, type RootChild } from '../assistant/prompts/system';
import { StreamThrottle } from './streamThrottle';
import { officePreread, type ViewDocument } from './preread';
import { NO_MODEL_TEXT, resolveRunModel, runCallModels, type CallContext, type RunModel } from '../assistant/client/model';
import { STAGE_TEXT } from '../assistant/client/timeLimits';
import { RunDocumentWriter } from './documentStream';
import { sourcesOf } from './outputs';
import { activeRuns, EXPLANATION_RETRY_SOURCE, linkRuntimeSessions, ROUND_LIMIT_STOPPED, RUN_BUSY_TEXT, RUN_STAGE_TEXT, RUN_STOPPED_TEXT, type PanelWorkspace, type PendingApproval, type RunProfile } from './runState';
import { isCanvasActive } from '../editor';
import { modelScheduler } from '../assistant/client/scheduler';
import { linkPausedTask } from '../datatable/drafts/continuations';
import { openChecklist } from './checklist';

const artifacts = new ArtifactStore();

// ---- what a run's ending leaves in the transcript

export function explanationFor(error: string | undefined): string {
  if (!error) return '_AI小助理走神啦，请稍后重试。_';
  if (error === ABORTED) return '_已中止本轮对话。_';
  if (error.startsWith('post_tool_empty_after_retry'))
    return '_工具已执行完成，但模型没有生成最终说明。可使用“重试生成说明”，该操作不会重复执行工具。_';
  const lead = error.startsWith('repeat_loop_detected')
    ? '_本轮因重复工具调用而停止。请调整指令后重试。_'
    : error.startsWith('incomplete_tool_commit')
      ? '_本轮工具调用未完整提交，未继续执行后续步骤。请重试。_'
      : error === TEXT.busy
        ? '_模型服务暂时不可用，本轮未开始有效回复。请稍后重试。_'
        : '_本轮 AI 执行未完成，请重试。_';
  return `${lead}\n> ${error}`;
}

export function errorBarText(error: string): string {
  if (error === ABORTED) return RUN_STOPPED_TEXT;
  if (error.startsWith(TEXT.repeatError)) {
    const key = error.slice(TEXT.repeatError.length);
    return `AI 反复调用「${key.slice(0, key.indexOf(':'))}」陷入死循环，已自动中止。建议换一种问法或关闭工具自动审批。`;
  }
  return error;
}

export function retryNoticeText(attempt: number, delayMs: number): string {
  return `当前回复节点服务波动，正在自动重试（${attempt}/${AVAILABILITY_DELAYS_MS.length}），约 ${Math.ceil(delayMs / 1000)} 秒后继续…`;
}

// The run that asks again for the explanation the model left out after its tools ran: the same
// conversation, one internal instruction, and no tools, so nothing is executed twice.
export const EXPLANATION_RETRY_MESSAGE =
  '刚才已有工具执行完成，但模型没有生成最终说明。' +
  '请仅基于本次会话中已有的工具结果，用自然语言简洁回答用户的原始问题。' +
  '不要调用任何工具，不要重复读取、写入或执行已经完成的操作；若已有结果不足，请如实说明缺少的信息。';

// ---- transcript

// Turns what the run produced into stored messages: assistant answers with their calls (each
// with its result, ok flag and approval), tool messages; the loop's control messages are not kept.
async function transcript(
  produced: readonly WireMessage[],
  ids: string[],
  approvals: ReadonlyMap<string, StoredToolCall['approvalStatus']>,
): Promise<Message[]> {
  // Each result in its stored form, once: the tool message and its call keep the same text, so a
  // large or binary result is never stored whole beside its capped copy.
  const stored = new Map<WireMessage, string>();
  const results = new Map<string, string>();
  for (const m of produced) {
    if (m.role !== 'tool') continue;
    let content = String(m.content);
    try {
      content = await serialiseToolResult(JSON.parse(content), artifacts);
    } catch {
      // a result that is not JSON is kept as text, cut by the history repair if it is huge
    }
    stored.set(m, content);
    if (m.tool_call_id) results.set(m.tool_call_id, content);
  }
  const out: Message[] = [];
  for (let i = 0; i < produced.length; i++) {
    const m = produced[i];
    if (m.role !== 'assistant' && m.role !== 'tool') continue;
    ids[i] ??= makeId(m.role === 'assistant' ? 'asst' : 'tool');
    if (m.role === 'tool') {
      out.push({ id: ids[i], role: 'tool', createdAt: nowIso(), toolCallId: m.tool_call_id, content: stored.get(m)! });
      continue;
    }
    const message: Message = { id: ids[i], role: 'assistant', createdAt: nowIso(), content: typeof m.content === 'string' ? m.content : '' };
    if (m.reasoning_content) message.reasoningContent = m.reasoning_content;
    if (m.tool_calls?.length)
      message.toolCalls = m.tool_calls.map((c) => {
        const result = results.get(c.id);
        let ok: boolean | undefined;
        try {
          ok = result === undefined ? undefined : Boolean((JSON.parse(result) as { ok?: unknown }).ok);
        } catch {
          ok = undefined;
        }
        const call: StoredToolCall = { id: c.id, name: c.function.name, arguments: c.function.arguments };
        if (result !== undefined) Object.assign(call, { result, ok, executedAt: nowIso() });
        const approval = approvals.get(c.id);
        if (approval) call.approvalStatus = approval;
        return call;
      });
    const sources = sourcesOf(message.toolCalls ?? []);
    if (sources.length > 0) message.sources = sources;
    out.push(message);
  }
  return out;
}

// ---- tools

function checklistHost(store: ConversationStore, conversationId: string): ChecklistHost {
  return {
    get: () => store.getConversation(conversationId)?.taskChecklist as Checklist | undefined,
    set: (c) => store.setTaskChecklist(conversationId, c),
  };
}

// Tools a sub-agent never gets: delegation itself, the editor and canvas, Office writing, the web,
// and the organising tools, which belong to the main agent.
const SUB_AGENT_EXCLUDED = new Set([
  'delegate_task',
  'editor_dispatch',
  'editor_set_markdown',
  'canvas_create',
  'canvas_update_step',
  'canvas_edit',
  'canvas_to_sop_draft',
  'fs_download',
  'web_search',
  'web_fetch',
  'browser_eval',
  'browser_get_text',
  'fs_office_recognize_correct',
  'fs_office_extract',
  'fs_organize',
  'fs_batch_metadata',
  'fs_apply_rollup',
]);

// A sub-agent runs without approval cards, so it never gets a tool that always asks.
export function subAgentRefused(name: string): boolean {
  return SUB_AGENT_EXCLUDED.has(name) || ALWAYS_ASK.has(name);
}

function allToolDefinitions(): ToolDefinition[] {
  return withoutSwitchedOff([...TASK_TOOL_DEFINITIONS, ...assistantTools.definitions()]);
}

// Where the user is when the run starts: the tools' defaults for new files and browser pages.
export type RunPlace = Pick<ToolRunContext, 'currentFolderId' | 'activeBrowserTabId'>;

// One whole answer of the run's model to a single question, without tools.
function askRunModel(callModel: CallModel): AskToolModel {
  return async ({ system, user, temperature }, signal) =>
    (
      await callModel(
        { messages: [{ role: 'system', content: system }, { role: 'user', content: user }], tools: [], temperature, streaming: false },
        {},
        signal,
      )
    ).content;
}

// The model calls of one sub-agent of the run: by default the run's own.
export type SubAgentModel = (taskIdx: number) => CallModel;

function taskExecutor(
  store: ConversationStore,
  conversationId: string,
  workspaceId: string,
  place: RunPlace,
  callModel: CallModel,
  inSubAgent: boolean,
  maxConcurrency: number,
  subAgentModel: SubAgentModel = () => callModel,
): ExecuteTool {
  const host = checklistHost(store, conversationId);
  const execute: ExecuteTool = async (name, args, ctx) => {
    switch (name) {
      case 'agent_task_create':
        return createChecklist(host, args);
      case 'agent_task_get':
        return getChecklist(host);
      case 'agent_task_complete':
        return completeChecklistItem(host, args);
      case 'delegate_task': {
        if (inSubAgent) return { ok: false, error: DELEGATE_UNAVAILABLE };
        const parsed = parseDelegateArgs(args);
        if ('error' in parsed) return { ok: false, error: parsed.error };
        const tools = allToolDefinitions().filter((t) => !subAgentRefused(t.function.name));
        const concurrency = typeof args.maxConcurrency === 'number' ? args.maxConcurrency : maxConcurrency;
        return runDelegatedTasks(parsed.tasks, concurrency, async (task, roundLimit, signal, taskIdx) => {
          const own = subAgentModel(taskIdx);
          const end = await agentLoop({
            initialMessages: [{ role: 'user', content: subAgentUserMessage(task) }],
            systemPrompt: subAgentSystemPrompt(),
            tools,
            callModel: own,
            executeTool: taskExecutor(store, conversationId, workspaceId, place, own, true, 1),
            conversationId,
            signal,
            maxIterations: roundLimit,
            approvalMode: 'auto_all',
            streaming: false,
          });
          if (end.status === 'done') return { status: 'completed', summary: end.finalContent ?? '', iterations: end.iteration };
          if (end.status === 'max_iterations')
            return { status: 'error', summary: '', error: `子 agent 达到最大轮数(${roundLimit})未完成任务`, iterations: end.iteration };
          return { status: end.error === ABORTED ? 'aborted' : 'error', summary: '', error: end.error, iterations: end.iteration };
        }, ctx.signal);
      }
      default: {
        const tool = assistantTools.find(name);
        if (!tool || (inSubAgent && subAgentRefused(name))) return { ok: false, error: `未知工具: ${name}` };
        return tool.run(args, { conversationId, workspaceId, ...place, askModel: askRunModel(callModel), signal: ctx.signal });
      }
    }
  };
  return execute;
}

// ---- context preparation

export function sessionModel(run: RunModel): SessionModel {
  return {
    vendorType: run.vendor.vendorType,
    resolvedModelId: run.model.id,
    contextWindow: run.model.contextWindow,
    maxOutputTokens: run.model.maxOutputTokens,
  };
}

interface RunContextOptions {
  store: ConversationStore;
  conversationId: string;
  runId: string;
  model: RunModel;
  // The summaries are asked of this (the run's model, as context compression).
  summaries: CallModel;
  // Resolves once what the run produced so far is in the store.
  stored: () => Promise<unknown>;
}

// Each model call of a run sends the conversation as its runtime session holds it, prepared to
// fit the model: the stored messages (with the run's control messages where the loop put them)
// and, once compacted, the summary in place of the older part. The preparation is committed
// before the call, rolled back when the call fails and accepted when it answers. A call refused
// as too large is prepared again under the limit it was given, in place of its preparation.
function runContext(o: RunContextOptions) {
  const { conversationId, runId } = o;
  const ask: AskModel = async (system, user, maxOutput, callSignal) =>
    (
      await o.summaries(
        { messages: [{ role: 'system', content: system }, { role: 'user', content: user }], tools: [], temperature: 0, maxTokens: maxOutput, streaming: false },
        {},
        callSignal,
      )
    ).content;
  let current: PreparedSnapshot | undefined;
  let last: { prefix?: WireMessage; tools: ToolDefinition[] } | undefined;
  const sync = async (working: readonly WireMessage[]) => {
    await o.stored();
    const prefix = working[0]?.role === 'system' ? working[0] : undefined;
    const records = runRecords(working.slice(prefix ? 1 : 0), isControlMessage, toWireRecords(o.store.getConversation(conversationId)?.messages ?? []));
    runtimeSessions.hydrateConversation(conversationId, records, sessionModel(o.model));
    return prefix;
  };
  // One list of the offered tools' schemas per tool list, so its estimate is kept across calls.
  const schemas = new WeakMap<readonly ToolDefinition[], unknown[]>();
  const schemasOf = (tools: readonly ToolDefinition[]) => {
    let list = schemas.get(tools);
    if (!list) schemas.set(tools, (list = tools.map((t) => t.function)));
    return list;
  };
  const request = (prefix: WireMessage | undefined, tools: readonly ToolDefinition[], signal: AbortSignal) => ({
    runId,
    prefix,
    tools: schemasOf(tools),
    summarise: chunkedSummariser(ask, signal),
    signal,
  });
  return {
    prepare: async (working: WireMessage[], tools: ToolDefinition[], signal: AbortSignal) => {
      const prefix = await sync(working);
      last = { prefix, tools };
      current = await runtimeSessions.prepareAndCommit(conversationId, request(prefix, tools, signal));
      return current.messages;
    },
    call: {
      prepared: (messages) => current !== undefined && messages === current.messages,
      onRequestMeta: (meta) => runtimeSessions.reportServerCounts(conversationId, runId, meta),
      inputEstimate: () => current?.finalInputTokens,
      prepareUnder: async (limit, signal) => {
        if (!current || !last) throw new Error('wrong-run');
        runtimeSessions.rollbackRuntimePreparation(current);
        current = undefined;
        current = await runtimeSessions.prepareAndCommit(conversationId, { ...request(last.prefix, last.tools, signal), hardInputLimit: limit });
        return current.messages;
      },
    } satisfies CallContext,
    settle: (answered: boolean) => {
      const snapshot = current;
      current = undefined;
      if (!snapshot) return;
      if (answered) runtimeSessions.markPreparationAccepted(snapshot, o.model.model.id);
      else runtimeSessions.rollbackRuntimePreparation(snapshot);
    },
    maintain: async (working: readonly WireMessage[], tools: readonly ToolDefinition[], signal: AbortSignal) => {
      const prefix = await sync(working);
      await runtimeSessions.postTurnMaintenance(conversationId, request(prefix, tools, signal));
    },
  };
}

// The context of each conversation's running run, for its chat calls.
const callContexts = new Map<string, CallContext>();

// What the conversation's running run offers its chat calls (none between runs).
export function runCallContext(conversationId: string): CallContext | undefined {
  return callContexts.get(conversationId);
}

// ---- workspace context

async function rootSnapshot(workspaceId: string): Promise<{ children: RootChild[]; total: number }> {
  try {
    const page = await invokeCommand('list_resource_children', { workspaceId, parentId: null, limit: 30 });
    const items = page.items ?? [];
    return {
      children: items.slice(0, 30).map((n) => ({ name: n.name, kind: n.type === 'folder' ? 'folder' : 'file' })),
      total: page.total ?? items.length,
    };
  } catch {
    return { children: [], total: 0 };
  }
}

// What a run reads from the core before its first model call (the workspace's top level, the tool
// memory for the message's setting) is asked while the message is being typed, so the answers are
// in when it is sent. A warmed answer serves one run, and only while it is fresh; a run's ending
// drops the warmed tool memory, which its tool calls have changed.
const WARM_AGAIN_MS = 1000;
const WARM_FRESH_MS = 5000;

class Warmed<T> {
  private entry?: { key: string; at: number; value: Promise<T> };

  warm(key: string, ask: () => Promise<T>): void {
    const e = this.entry;
    if (e && e.key === key && Date.now() - e.at < WARM_AGAIN_MS) return;
    this.entry = { key, at: Date.now(), value: ask() };
  }

  // The warmed answer for `key` while fresh, else a new one.
  take(key: string, ask: () => Promise<T>): Promise<T> {
    const e = this.entry;
    this.entry = undefined;
    return e && e.key === key && Date.now() - e.at < WARM_FRESH_MS ? e.value : ask();
  }

  drop(): void {
    this.entry = undefined;
  }
}

type ToolMemory = Awaited<ReturnType<typeof buildToolMemorySection>>;
const warmedRoot = new Warmed<Awaited<ReturnType<typeof rootSnapshot>>>();
const warmedMemory = new Warmed<ToolMemory>();

function memoryKey(scene: string | null, userText: string): string {
  return JSON.stringify([scene, detectResourceKind(userText), detectFileFormat(userText)]);
}

// Asks ahead what a run of the workspace assistant for the message `text` would read first.
export function warmRun(workspaceId: string, text: string): void {
  const message = text.trim();
  const { scene } = resolveScene(message);
  warmedRoot.warm(workspaceId, () => rootSnapshot(workspaceId));
  warmedMemory.warm(memoryKey(scene, message), () => buildToolMemorySection(scene, message));
}

// The Office tool's outline or text view of an attached document; undefined when it fails.
function officeViewer(workspaceId: string, conversationId: string, signal: AbortSignal): ViewDocument {
  return async (resourceId, mode) => {
    const tool = assistantTools.find('fs_office_view');
    if (!tool) return undefined;
    const r = await tool.run({ file_path: resourceId, view_mode: mode }, { conversationId, workspaceId, signal });
    const content = r.ok ? (r.data as { content?: unknown } | undefined)?.content : undefined;
    if (content === undefined || content === null) return undefined;
    return typeof content === 'string' ? content : JSON.stringify(content, null, 2);
  };
}

// ---- a run

export interface RunRequest {
  store: ConversationStore;
  conversationId: string;
  workspace: PanelWorkspace;
  approvalMode?: ApprovalMode;
  // Overrides for tests: the chat model's calls, and the model and summary calls that the
  // conversation's context is prepared for (without them a test run sends the history as it is).
  callModel?: CallModel;
  model?: RunModel;
  summaries?: CallModel;
  subAgentModel?: SubAgentModel;
  // Set for the explanation retry.
  source?: typeof EXPLANATION_RETRY_SOURCE;
  place?: RunPlace;
  tools?: ToolDefinition[];
  // A chat of its own kind (the plugin-development chat): its prompt, tools, rounds and model.
  profile?: RunProfile;
}

function lastUserText(messages: readonly Message[]): string {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].role === 'user') return messages[i].content;
  return '';
}

// Starts a run of the conversation as it stands. Refuses (with the warning) when one is going.
export async function startRun(req: RunRequest): Promise<void> {
  const { conversationId } = req;
  if (activeRuns.isRunning(conversationId)) {
    showToast(RUN_BUSY_TEXT, 'warning');
    return;
  }
  const runId = `run-${Date.now().toString(36)}-${randomBase36(7)}`;
  if (!runtimeSessions.tryStartConversationRun(conversationId, runId)) {
    showToast(RUN_BUSY_TEXT, 'warning');
    return;
  }
  const record = activeRuns.begin(conversationId);
  if (!record) {
    runtimeSessions.endConversationRun(conversationId, runId);
    return;
  }
  // Background model work yields while the user waits on a run.
  const closeSession = modelScheduler.openForegroundSession();
  let error: string | undefined;
  try {
    error = await runToEnd(req, runId, record.abortCtrl);
  } catch (e) {
    error = e instanceof Error ? e.message : String(e);
  } finally {
    closeSession();
    warmedMemory.drop();
    runtimeSessions.endConversationRun(conversationId, runId);
    activeRuns.end(conversationId, error);
  }
}

// The browser tab in front, with the page it shows, for the run's browser control context.
function frontBrowserTab(): { id: string; title?: string; url?: string } | undefined {
  const id = activeBrowserTab();
  if (!id) return undefined;
  const tab = tabStore.state.tabs.find((t) => t.id === id);
  return { id, title: tab?.title, url: tab?.url };
}

// The explorer's folder when it shows this workspace, and the browser tab in front.
function currentPlace(workspaceId: string): RunPlace {
  const explorer = explorerStore.state;
  return { currentFolderId: explorer.activeId === workspaceId ? explorer.currentFolderId : null, activeBrowserTabId: activeBrowserTab() };
}

async function runToEnd(req: RunRequest, runId: string, abortCtrl: AbortController): Promise<string | undefined> {
  const { store, conversationId, profile } = req;
  const conversation = store.getConversation(conversationId);
  if (!conversation) return undefined;
  // The workspace's top level is read while the model is looked up: both wait on the core.
  const root = profile ? Promise.resolve({ children: [], total: 0 }) : warmedRoot.take(req.workspace.id, () => rootSnapshot(req.workspace.id));
  const place = req.place ?? currentPlace(req.workspace.id);
  let callModel = req.callModel;
  let model = req.model;
  let summaries = req.summaries;
  let subAgentModel = req.subAgentModel;
  if (!callModel) {
    const resolved = profile ? await profile.resolveModel() : await resolveRunModel(conversation.fallbackModelId);
    if (!resolved) return profile?.noModelText ?? NO_MODEL_TEXT;
    model = resolved;
    ({ callModel, summaries, subAgentModel } = runCallModels(resolved, conversationId, {
      context: () => runCallContext(conversationId),
      onStage: (stage) => activeRuns.update(conversationId, { stageText: STAGE_TEXT[stage] }),
    }));
  }
  linkRuntimeSessions(store);
  store.ensureHealthyHistory(conversationId, { runEnded: true });
  const base = store.getConversation(conversationId)!.messages;
  const retry = req.source === EXPLANATION_RETRY_SOURCE;
  const initial = retry ? [...toWireMessages(base), controlMessage(EXPLANATION_RETRY_MESSAGE)] : toWireMessages(base);
  const userText = lastUserText(base);
  const smallTalk = !profile && isSmallTalk(userText) && !initial.some((m) => m.role === 'tool');
  // Small talk needs no tools; the explanation retry may use none.
  const toolless = smallTalk || retry;
  const allTools = withoutSwitchedOff(req.tools ?? profile?.tools ?? allToolDefinitions());
  const { scene } = resolveScene(userText);
  const memory =
    toolless || profile
      ? { promptSection: '', recommendedToolNames: [] }
      : await warmedMemory.take(memoryKey(scene, userText), () => buildToolMemorySection(scene, userText));
  const tools = toolless
    ? []
    : profile
      ? allTools
      : toolsForMessage({
          tools: allTools,
          coreNames: new Set(allTools.map((t) => t.function.name)),
          recommended: new Set(memory.recommendedToolNames),
          message: userText,
          canvasActive: isCanvasActive(),
        });
  const { children, total } = await root;
  const attached = [...base].reverse().find((m) => m.role === 'user')?.attachments ?? [];
  const preread = profile || attached.length === 0 ? '' : await officePreread(attached, officeViewer(req.workspace.id, conversationId, abortCtrl.signal));
  const systemPrompt =
    profile?.systemPrompt ??
    assembleSystemPrompt({
      pinned: (conversation.pinnedFileIds ?? []).map((id) => ({ id })),
      now: new Date(),
      workspaceContext: [workspaceContext({ workspaceName: req.workspace.name, rootChildren: children, rootTotal: total, browserTab: frontBrowserTab() }), preread].filter(Boolean).join('\n\n'),
      toolMemory: memory.promptSection,
    });
  const config = profile ? { ...getAgentLoopConfig(), maxIterations: profile.maxIterations } : getAgentLoopConfig();
  const approvals = new Map<string, StoredToolCall['approvalStatus']>();
  const ids: string[] = [];
  let produced: WireMessage[] = [];
  let writing = Promise.resolve();
  const write = (messages: readonly WireMessage[]) => {
    const snapshot = [...messages];
    writing = writing.then(async () => store.replaceMessages(conversationId, [...base, ...(await transcript(snapshot, ids, approvals))]));
    return writing;
  };
  const session = model && summaries ? runContext({ store, conversationId, runId, model, summaries, stored: () => writing }) : undefined;
  const onToolApproval = (call: WireToolCall) =>
    new Promise<ApprovalAnswer>((resolve) => {
      approvals.set(call.id, 'pending');
      const pending: PendingApproval = {
        call,
        buttons: approvalButtons(call.function.name),
        resolve: (answer) => {
          approvals.set(call.id, answer === 'approve' ? 'approved' : 'denied');
          const view = activeRuns.state[conversationId];
          if (view) activeRuns.update(conversationId, { pendingApprovals: view.pendingApprovals.filter((p) => p !== pending) });
          resolve(answer);
        },
      };
      const view = activeRuns.state[conversationId];
      activeRuns.update(conversationId, { pendingApprovals: [...(view?.pendingApprovals ?? []), pending] });
    });

  // One sequence per run, kept across a continuation past the round limit.
  const recordToolCall = toolCallRecorder({ workspaceId: req.workspace.id, conversationId, scene, diagnosticsEnabled: readRuntimeConfig().diagnosticsEnabled });
  let maxIterations = config.maxIterations;
  let startFrom = initial;
  const streamed = new StreamThrottle((text) => activeRuns.update(conversationId, { streamingContent: text }));
  // The answer streamed into the open document, when it asks for that; its stream and locks end
  // with the run.
  const intoDocument = new RunDocumentWriter(conversationId);
  if (session) callContexts.set(conversationId, session.call);
  try {
    for (;;) {
      const ownStart = startFrom.length + 1; // after the system message the loop puts first
      const end: LoopUpdate = await agentLoop({
        initialMessages: startFrom,
        systemPrompt,
        tools,
        callModel,
        executeTool: taskExecutor(store, conversationId, req.workspace.id, place, callModel, false, config.maxConcurrency, subAgentModel),
        recordToolCall,
        conversationId,
        signal: abortCtrl.signal,
        prepareMessages: session?.prepare,
        onModelCallSettled: session?.settle,
        postTurn: session
          ? async (working) => {
              await write([...produced, ...working.slice(ownStart)]);
              await session.maintain(working, tools, abortCtrl.signal);
            }
          : undefined,
        maxIterations,
        approvalMode: req.approvalMode ?? 'auto_all',
        onToolApproval,
        hasWorkspacePrompt: !profile,
        onModelAvailabilityRetry: (attempt, delay) => activeRuns.update(conversationId, { retryNotice: retryNoticeText(attempt, delay) }),
        onModelAvailabilityRecovered: () => activeRuns.update(conversationId, { retryNotice: undefined }),
        onUpdate: (u) => {
          if (u.status === 'thinking' && u.streamingContent) {
            streamed.push(u.streamingContent);
            intoDocument.push(u.streamingContent);
            return;
          }
          streamed.cancel(); // a piece still waiting belongs to a round that is over
          intoDocument.endRound();
          activeRuns.update(conversationId, { stage: u.status, stageText: RUN_STAGE_TEXT[u.status], streamingContent: u.streamingContent ?? '', retryNotice: undefined });
          void write([...produced, ...u.messages.slice(ownStart)]);
        },
      });
      streamed.cancel();
      produced = [...produced, ...end.messages.slice(ownStart)];
      await write(produced);
      if (end.status === 'max_iterations') {
        // A profile's round limit is firm.
        const more = !profile && (await confirmDialog(`已达到最大轮次限制(${maxIterations}轮)，是否继续对话？`, { title: '轮次限制', kind: 'warning' }));
        if (more && !abortCtrl.signal.aborted) {
          maxIterations += 10;
          startFrom = end.messages.slice(1);
          continue;
        }
        return finish(store, conversationId, base, ROUND_LIMIT_STOPPED);
      }
      if (end.status === 'awaiting_user') {
        // The confirmation's continuation resumes this checklist, unless another has taken over.
        const checklist = openChecklist(store.getConversation(conversationId));
        if (end.pause?.kind === 'data_table_confirmation' && checklist) linkPausedTask(end.pause.requestId, { taskId: checklist.task_id, title: checklist.title });
        return undefined;
      }
      return finish(store, conversationId, base, end.status === 'error' ? end.error : undefined);
    }
  } finally {
    intoDocument.close();
    if (session && callContexts.get(conversationId) === session.call) callContexts.delete(conversationId);
  }
}

// Leaves an explanation, shown but never sent, when the run wrote no answer text.
function finish(store: ConversationStore, conversationId: string, base: readonly Message[], error: string | undefined): string | undefined {
  const after = store.getConversation(conversationId)?.messages.slice(base.length) ?? [];
  const answered = after.some((m) => m.role === 'assistant' && m.content.trim() !== '');
  if (!answered || error) {
    if (!answered) store.appendMessage(conversationId, { role: 'assistant', content: explanationFor(error), excludeFromLlm: true });
  }
  return error ? errorBarText(error) : undefined;
}
