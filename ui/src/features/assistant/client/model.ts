// The chat model of a run and the function the loop calls it through (the core's gateway).
import {
  getModelForScenario,
  listVendors,
  vendorKeyStatus,
  type ModelRecord,
  type RouteModel,
  type VendorRecord,
} from '../../ai-settings/settings';
import { chatOnceGateway, chatStreamGateway, type GatewayChatRequest } from './gateway';
import { chatPlatformWithRetry, withContextOverflowRetry, type OverflowContext, type RequestMeta } from './platform';
import { modelScheduler, type ModelScheduler, type WorkloadKind } from './scheduler';
import { configuredLimits, relayLimits, scheduledWithLimits, watched, type RequestLimits, type StageListener } from './timeLimits';
import type { CallModel } from '../loop/loop';
import type { ToolDefinition } from '../loop/types';

export const NO_MODEL_TEXT = '未配置 AI 模型。请先在顶部 A 字按钮配置厂家和模型。';

export interface RunModel {
  vendor: VendorRecord;
  model: ModelRecord;
}

const isChatModel = (m: ModelRecord) => m.enabled && (m.category === 'chat' || m.capabilities.includes('chat'));

// First that applies: the conversation's fallback model on the chat scenario's vendor; the chat
// scenario's model; the first enabled vendor with a key (or an Ollama one) and a chat model.
export async function resolveRunModel(fallbackModelId?: string): Promise<RunModel | undefined> {
  const chat = getModelForScenario('chat');
  if (chat && fallbackModelId) {
    const model = chat.vendor.models.find((m) => m.id === fallbackModelId && m.enabled);
    if (model) return { vendor: chat.vendor, model };
  }
  if (chat) return { vendor: chat.vendor, model: chat.model };
  const vendors = listVendors().filter((v) => v.enabled && v.models.some(isChatModel));
  if (vendors.length === 0) return undefined;
  const keys = await vendorKeyStatus(vendors.map((v) => v.id)).catch(() => []);
  const vendor = vendors.find((v) => v.vendorType === 'ollama' || keys.find((k) => k.vendorId === v.id)?.hasKey);
  const model = vendor?.models.find(isChatModel);
  return vendor && model ? { vendor, model } : undefined;
}

// A tool as the model sees it: the schema, without the interface's own fields.
function wireTool(t: ToolDefinition) {
  return { type: 'function', function: t.function };
}

// What the scheduler knows of the calls made through one CallModel.
export interface ModelWorkload {
  kind: WorkloadKind;
  workloadId?: string;
  stage?: string;
}

const PLATFORM_PROVIDER = 'tallowmere-platform';

// What the conversation's context session offers the calls of a run that send the messages it
// prepared: it hears the platform's own input counts, and prepares the messages again when the
// platform refuses them as too large.
export interface CallContext extends OverflowContext {
  // Whether `messages` are the ones it prepared for the call now being made (a tool's own
  // question to the model is not).
  prepared(messages: readonly unknown[]): boolean;
  onRequestMeta(meta: RequestMeta): void;
}

export interface CallModelDeps {
  fetchImpl?: typeof fetch;
  scheduler?: ModelScheduler;
  // Read at each call: the context of the call's conversation, when it has one.
  context?: () => CallContext | undefined;
  // The limits of a request; the configured ones by default.
  limits?: (streaming: boolean) => RequestLimits;
  // Hears which time-limited stage the current request is in.
  onStage?: StageListener;
}

// Each call waits for the scheduler's permit and holds it until its answer has ended. Rejects as
// the gateway calls do, or with the scheduler's failure (queue time limit, memory budget,
// cancelled while waiting).
export function gatewayCallModel(run: RunModel, workload: ModelWorkload, deps: CallModelDeps = {}): CallModel {
  const { fetchImpl, scheduler = modelScheduler } = deps;
  const providerKey = run.vendor.vendorType === PLATFORM_PROVIDER ? PLATFORM_PROVIDER : run.vendor.id;
  const limits = deps.limits ?? configuredLimits;
  return (request, callbacks, signal) => {
    const body: GatewayChatRequest = {
      vendorType: run.vendor.vendorType,
      vendorId: run.vendor.id,
      baseUrl: run.vendor.baseUrl,
      model: run.model.id,
      messages: request.messages,
      temperature: request.temperature,
      maxTokens: request.maxTokens,
      tools: request.tools.map(wireTool),
    };
    if (run.model.runtime) body.modelRuntime = run.model.runtime;
    if (providerKey === PLATFORM_PROVIDER) {
      const platformRequest = { model: run.model.id, scene: workload.kind === 'context_compression' ? 'context-compression' : 'chat', messages: request.messages, temperature: request.temperature, maxTokens: request.maxTokens, tools: body.tools };
      const found = deps.context?.();
      const context = found?.prepared(request.messages) ? found : undefined;
      const heard = context ? { ...callbacks, onRequestMeta: (meta: RequestMeta) => context.onRequestMeta(meta) } : (callbacks ?? {});
      const send = (messages?: unknown[]) =>
        scheduledWithLimits(scheduler, { ...workload, providerKey, modelId: run.model.id }, signal, limits(true), (s, watch) =>
          chatPlatformWithRetry(messages ? { ...platformRequest, messages } : platformRequest, run.model.maxOutputTokens, watched(heard, watch), s, { fetchImpl }),
          deps.onStage,
        );
      // A new preparation may ask for a summary, so it runs outside the call's permit.
      return withContextOverflowRetry(send, context, signal);
    }
    const requestLimits = limits(request.streaming);
    body.timeouts = relayLimits(requestLimits);
    return scheduledWithLimits(
      scheduler,
      { ...workload, providerKey, modelId: run.model.id },
      signal,
      requestLimits,
      (s, watch) => (request.streaming ? chatStreamGateway(body, watched(callbacks, watch), s, fetchImpl) : chatOnceGateway(body, s, fetchImpl)),
      deps.onStage,
    );
  };
}

// The calls of one run: the chat calls as interactive work of the conversation, the summaries as
// its context compression, and each sub-agent as a stage of its own in the conversation's
// workload, so the scheduler can run sub-agents side by side up to its limits. Only the run's own
// chat calls send the conversation's context, so only they hear of it.
export function runCallModels(
  run: RunModel,
  conversationId: string,
  deps: CallModelDeps = {},
): { callModel: CallModel; summaries: CallModel; subAgentModel: (taskIdx: number) => CallModel } {
  const { context, ...shared } = deps;
  return {
    callModel: gatewayCallModel(run, { kind: 'interactive', workloadId: conversationId }, deps),
    summaries: gatewayCallModel(run, { kind: 'context_compression', workloadId: conversationId, stage: 'context_compression' }, shared),
    subAgentModel: (taskIdx) => gatewayCallModel(run, { kind: 'interactive', workloadId: conversationId, stage: `sub_agent_${taskIdx}` }, shared),
  };
}

// One choice of the panel's model row: the primary model (no id) or a fallback.
export interface ModelChip {
  modelId?: string;
  label: string;
  title: string;
  selected: boolean;
}

export const PRIMARY_CHIP_TITLE = '首选模型（默认）';

// The row of the chat scenario's models, empty when it has no fallbacks. The conversation's
// fallback is selected when it is still one of them, else the primary.
export function modelChips(route: { primary?: RouteModel; fallbacks: readonly RouteModel[] }, fallbackModelId?: string): ModelChip[] {
  if (route.fallbacks.length === 0) return [];
  const chosen = route.fallbacks.some((f) => f.id === fallbackModelId) ? fallbackModelId : undefined;
  return [
    { label: route.primary?.displayName || '首选', title: PRIMARY_CHIP_TITLE, selected: chosen === undefined },
    ...route.fallbacks.map((f) => ({ modelId: f.id, label: f.displayName || f.id, title: f.id, selected: f.id === chosen })),
  ];
}
