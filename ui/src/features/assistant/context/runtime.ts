// What a conversation sends across its model calls: the shrunk form of its history is kept per
// conversation, so a later call whose messages only extend what was shrunk sends that form plus
// the new messages and does not summarise the same history again. The compressor state changes
// only when a preparation succeeds.
import type { WireMessage } from '../conversations/types';
import { contextWindowOf, effectivePolicy, estimateTextTokens, fnv1aHex, largestOutputOf } from './budget';
import { CompressorStates, prepareMessages, type BudgetEvent, type PrepareAction, type Summarise } from './compaction';

export interface RuntimeModel {
  vendorType: string;
  modelId: string;
  contextWindow?: number;
  maxOutputTokens?: number;
  contextCapacityLimited?: boolean;
  contextPolicy?: unknown;
}

export interface RuntimePrepareInput {
  conversationId: string;
  // The working list, its system message first when it has one.
  messages: readonly WireMessage[];
  tools: readonly unknown[];
  model: RuntimeModel;
  summarise: Summarise;
  requestedReserve?: number;
  onEvent?: (event: BudgetEvent) => void;
}

interface Shrunk {
  modelKey: string;
  sourceLength: number;
  sourceHash: string;
  prepared: WireMessage[];
}

const FIXED_OVERHEAD_TOKENS = 512;
const CAPACITY = 50;

const hashOf = (messages: readonly WireMessage[]) => fnv1aHex(JSON.stringify(messages));

export class RuntimeContexts {
  private readonly shrunk = new Map<string, Shrunk>();
  private readonly states = new CompressorStates(CAPACITY);

  // The messages to send (system message first), and what was done to them. Rejects with the
  // budget rejection when they cannot be made to fit.
  async prepare(input: RuntimePrepareInput): Promise<{ messages: WireMessage[]; action: PrepareAction }> {
    const { conversationId, model } = input;
    const prefix = input.messages[0]?.role === 'system' ? [input.messages[0]] : [];
    const rest = input.messages.slice(prefix.length);
    const modelKey = `${model.vendorType}\n${model.modelId}`;
    const kept = this.shrunk.get(conversationId);
    let source = rest;
    if (kept && kept.modelKey === modelKey && rest.length >= kept.sourceLength && hashOf(rest.slice(0, kept.sourceLength)) === kept.sourceHash)
      source = [...kept.prepared, ...rest.slice(kept.sourceLength)];
    const committed = this.states.get(conversationId);
    const state = { ...committed };
    const fixedInputTokens =
      prefix.reduce((sum, m) => sum + estimateTextTokens(typeof m.content === 'string' ? m.content : JSON.stringify(m.content)), 0) +
      (input.tools.length ? estimateTextTokens(JSON.stringify(input.tools)) : 0) +
      FIXED_OVERHEAD_TOKENS;
    const result = await prepareMessages({
      messages: source,
      contextWindow: contextWindowOf([model.modelId], model.contextWindow),
      largestOutput: largestOutputOf(model.maxOutputTokens),
      requestedReserve: input.requestedReserve,
      policy: effectivePolicy(model.contextPolicy),
      fixedInputTokens,
      vendorType: model.vendorType,
      capacityLimited: model.contextCapacityLimited,
      summarise: input.summarise,
      state,
      onEvent: input.onEvent,
    });
    Object.assign(committed, state);
    if (result.action !== 'no-op' || source !== rest) {
      this.shrunk.delete(conversationId);
      this.shrunk.set(conversationId, { modelKey, sourceLength: rest.length, sourceHash: hashOf(rest), prepared: result.messages });
      while (this.shrunk.size > CAPACITY) this.shrunk.delete(this.shrunk.keys().next().value as string);
    }
    return { messages: [...prefix, ...result.messages], action: result.action };
  }

  // Forgets what was kept for the conversation (its history was repaired, cleared or cut).
  invalidate(conversationId: string): void {
    this.shrunk.delete(conversationId);
    this.states.forget(conversationId);
  }
}

export const runtimeContexts = new RuntimeContexts();
