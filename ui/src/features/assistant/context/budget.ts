// Size estimates of a conversation before it goes to a model: tokens per text and message, the
// model's context window and largest output, the context policy and its hash, the budget of one
// preparation, and the request's JSON size in bytes without serialising it.

// Tokens of a text: 0.05 per white space, 1 per CJK ideograph or full-width form, 0.25 for any
// other character; rounded up, at least 1 (an empty text is 0). Counted in twentieths, so the
// sum is exact, by UTF-16 unit, so a long history is estimated without a per-character regex.
const WHITE = 1;
const WIDE = 20;
const OTHER = 5;

function isWhiteSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

export function estimateTextTokens(text: string): number {
  if (!text) return 0;
  let units = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) units += c <= 0x20 && isWhiteSpace(c) ? WHITE : OTHER;
    else if ((c >= 0x3400 && c <= 0x9fff) || (c >= 0xf900 && c <= 0xfaff) || (c >= 0xff00 && c <= 0xffef)) units += WIDE;
    else if (isWhiteSpace(c)) units += WHITE;
    else {
      units += OTHER; // a surrogate pair is one character
      if (c >= 0xd800 && c <= 0xdbff && i + 1 < text.length) {
        const d = text.charCodeAt(i + 1);
        if (d >= 0xdc00 && d <= 0xdfff) i++;
      }
    }
  }
  return Math.max(1, Math.ceil(units / 20));
}

export const MEDIA_PART_TOKENS = 1600;

interface WireMessage {
  content?: unknown;
  reasoning_content?: unknown;
  tool_calls?: unknown;
}

function contentTokens(content: unknown): number {
  if (typeof content === 'string') return estimateTextTokens(content);
  if (!Array.isArray(content)) return 0;
  let sum = 0;
  for (const part of content as { type?: string; text?: unknown }[]) {
    if (part && part.type === 'text' && typeof part.text === 'string') sum += estimateTextTokens(part.text);
    else if (part && (part.type === 'image_url' || part.type === 'video_url' || part.type === 'image' || part.type === 'video'))
      sum += MEDIA_PART_TOKENS;
    else sum += estimateTextTokens(JSON.stringify(part) ?? '');
  }
  return sum;
}

// A message: its content, its reasoning and the JSON of each tool call.
export function estimateMessageTokens(message: WireMessage): number {
  let sum = contentTokens(message.content);
  if (typeof message.reasoning_content === 'string') sum += estimateTextTokens(message.reasoning_content);
  if (Array.isArray(message.tool_calls)) {
    for (const call of message.tool_calls) sum += estimateTextTokens(JSON.stringify(call) ?? '');
  }
  return sum;
}

export function estimateMessagesTokens(messages: readonly WireMessage[]): number {
  return messages.reduce((sum, m) => sum + estimateMessageTokens(m), 0);
}

// Searched in this order: the first key contained in the lower-cased model id wins.
export const CONTEXT_WINDOWS: readonly (readonly [string, number])[] = [
  ['claude-opus-4.7', 1_000_000],
  ['claude-opus-4.6', 1_000_000],
  ['claude-sonnet-4.6', 1_000_000],
  ['claude-haiku-4', 200_000],
  ['claude', 200_000],
  ['gpt-5.5', 1_050_000],
  ['gpt-5.4-nano', 400_000],
  ['gpt-5.4-mini', 400_000],
  ['gpt-5.4', 1_050_000],
  ['gpt-5.1-chat', 128_000],
  ['gpt-5', 400_000],
  ['gpt-4.1', 1_047_576],
  ['gpt-4o', 128_000],
  ['gpt-4', 128_000],
  ['gemini-2.5-pro', 2_097_152],
  ['gemini-2.5-flash', 1_048_576],
  ['gemini-2.0', 1_048_576],
  ['gemini', 1_048_576],
  ['deepseek-v4-pro', 1_000_000],
  ['deepseek-v4-flash', 1_000_000],
  ['deepseek-chat', 1_000_000],
  ['deepseek-reasoner', 1_000_000],
  ['deepseek', 128_000],
  ['qwen3-coder-plus', 1_000_000],
  ['qwen3-coder', 262_144],
  ['qwen3', 131_072],
  ['qwen', 131_072],
  ['kimi-k2', 262_144],
  ['kimi', 262_144],
  ['grok-4.20', 2_000_000],
  ['grok-4-fast', 2_000_000],
  ['grok-4', 256_000],
  ['grok-code-fast', 256_000],
  ['grok', 131_072],
  ['glm-5', 200_000],
  ['glm-4.5', 128_000],
  ['glm', 128_000],
  ['minimax', 204_800],
];

export const DEFAULT_CONTEXT_WINDOW = 128_000;
export const DEFAULT_MAX_OUTPUT = 8192;

// The configured window when positive; else the table for the resolved id, then the record's id.
export function contextWindowOf(ids: readonly (string | undefined)[], configured?: number): number {
  if (configured && configured > 0) return configured;
  for (const id of ids) {
    if (!id) continue;
    const lower = id.toLowerCase();
    const row = CONTEXT_WINDOWS.find(([key]) => lower.includes(key));
    if (row) return row[1];
  }
  return DEFAULT_CONTEXT_WINDOW;
}

export function largestOutputOf(configured?: number): number {
  return configured && configured > 0 ? configured : DEFAULT_MAX_OUTPUT;
}

export interface ContextPolicy {
  schemaVersion: 1;
  summaryEnabled: boolean;
  triggerRatio: number;
  targetRatio: number;
  keepRecentRatio: number;
  safetyMarginRatio: 0.05;
  source: 'catalog' | 'fallback';
}

export const FALLBACK_POLICY: ContextPolicy = {
  schemaVersion: 1,
  summaryEnabled: true,
  triggerRatio: 0.5,
  targetRatio: 0.35,
  keepRecentRatio: 0.2,
  safetyMarginRatio: 0.05,
  source: 'fallback',
};

// A catalogue policy when it holds together, else the fallback.
export function effectivePolicy(candidate: unknown): ContextPolicy {
  const p = candidate as Partial<Record<keyof ContextPolicy, unknown>> | null | undefined;
  const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
  if (
    !p ||
    p.schemaVersion !== 1 ||
    typeof p.summaryEnabled !== 'boolean' ||
    !num(p.triggerRatio) ||
    !num(p.targetRatio) ||
    !num(p.keepRecentRatio) ||
    p.triggerRatio < 0.5 ||
    p.triggerRatio > 0.98 ||
    p.targetRatio < 0.2 ||
    p.targetRatio > p.triggerRatio - 0.05 + 1e-12 ||
    p.keepRecentRatio < 0.1 ||
    p.keepRecentRatio > 0.6
  ) {
    return FALLBACK_POLICY;
  }
  return {
    schemaVersion: 1,
    summaryEnabled: p.summaryEnabled,
    triggerRatio: p.triggerRatio,
    targetRatio: p.targetRatio,
    keepRecentRatio: p.keepRecentRatio,
    safetyMarginRatio: 0.05,
    source: 'catalog',
  };
}

// 32-bit FNV-1a over the UTF-8 bytes of `text`.
export function fnv1a32(text: string): number {
  let hash = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    hash ^= byte;
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash;
}

// The same hash as 8 lower-case hex digits.
export function fnv1aHex(text: string): string {
  return fnv1a32(text).toString(16).padStart(8, '0');
}

export function policyHash(policy: ContextPolicy, resolvedModelId: string, window: number, maxOutput: number): string {
  const text = [
    1,
    resolvedModelId,
    Math.floor(window),
    Math.floor(maxOutput),
    policy.triggerRatio.toFixed(6),
    policy.targetRatio.toFixed(6),
    policy.keepRecentRatio.toFixed(6),
    policy.safetyMarginRatio.toFixed(6),
    policy.summaryEnabled ? 1 : 0,
    1,
  ].join('|');
  return `ctx1-${fnv1aHex(text)}`;
}

export interface Budget {
  contextWindow: number;
  reserveOutput: number;
  safetyMargin: number;
  effectiveLimit: number;
  threshold: number;
  target: number;
  fixedInputTokens: number;
  targetConversationTokens: number;
  keepRecentTokens: number;
  tailBudget: number;
  estimatedTokens: number;
  totalInputTokens: number;
  exceeded: boolean;
  overLimit: boolean;
}

export interface BudgetInput {
  contextWindow: number;
  largestOutput: number;
  requestedReserve?: number;
  policy: ContextPolicy;
  fixedInputTokens: number;
  estimatedTokens: number;
}

export function computeBudget(input: BudgetInput): Budget {
  const window = input.contextWindow;
  const reserveOutput = Math.min(
    input.largestOutput,
    input.requestedReserve && input.requestedReserve > 0 ? input.requestedReserve : 4096,
  );
  const safetyMargin = Math.floor(window * input.policy.safetyMarginRatio);
  const effectiveLimit = Math.max(0, window - reserveOutput - safetyMargin);
  const threshold = Math.min(Math.floor(window * input.policy.triggerRatio), effectiveLimit);
  const target = Math.min(Math.floor(window * input.policy.targetRatio), effectiveLimit);
  const targetConversationTokens = Math.max(0, target - input.fixedInputTokens);
  const keepRecentTokens = Math.floor(targetConversationTokens * input.policy.keepRecentRatio);
  const totalInputTokens = input.estimatedTokens + input.fixedInputTokens;
  return {
    contextWindow: window,
    reserveOutput,
    safetyMargin,
    effectiveLimit,
    threshold,
    target,
    fixedInputTokens: input.fixedInputTokens,
    targetConversationTokens,
    keepRecentTokens,
    tailBudget: keepRecentTokens,
    estimatedTokens: input.estimatedTokens,
    totalInputTokens,
    exceeded: totalInputTokens >= threshold,
    overLimit: totalInputTokens >= effectiveLimit,
  };
}

// Largest request bodies by vendor type (the catalogue's side table).
const MIB = 1024 * 1024;
export const LARGEST_REQUEST_BODY: Readonly<Record<string, number>> = {
  openai: 1 * MIB,
  anthropic: 5 * MIB,
  google: 20 * MIB,
  deepseek: 1 * MIB,
  qwen: 6 * MIB,
  zhipu: 1 * MIB,
  moonshot: 1 * MIB,
  baidu: 1 * MIB,
  kling: 10 * MIB,
  bytedance: 10 * MIB,
  minimax: 10 * MIB,
  ollama: 100 * MIB,
  lmstudio: 100 * MIB,
  llamacpp: 100 * MIB,
  localai: 100 * MIB,
  custom: 1 * MIB,
  'tallowmere-platform': 45 * MIB,
};

export function requestByteLimit(vendorType: string): number {
  return Math.floor((LARGEST_REQUEST_BODY[vendorType] ?? MIB) * 0.85);
}

function stringBytes(s: string): number {
  let n = 2;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c === 0x22 || c === 0x5c || c === 0x08 || c === 0x09 || c === 0x0a || c === 0x0c || c === 0x0d) n += 2;
    else if (c < 0x20) n += 6;
    else if (c <= 0x7f) n += 1;
    else if (c <= 0x7ff) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff && i + 1 < s.length && s.charCodeAt(i + 1) >= 0xdc00 && s.charCodeAt(i + 1) <= 0xdfff) {
      n += 4;
      i++;
    } else if (c >= 0xd800 && c <= 0xdfff) n += 6;
    else n += 3;
  }
  return n;
}

const skipped = (v: unknown) => v === undefined || typeof v === 'function' || typeof v === 'symbol';

// The byte size of a value's JSON, computed without writing it.
export function jsonByteSize(value: unknown): number {
  const seen = new Set<object>();
  const size = (v: unknown, depth: number): number => {
    if (v === null) return 4;
    if (typeof v === 'boolean') return v ? 4 : 5;
    if (typeof v === 'number') return !Number.isFinite(v) ? 4 : Object.is(v, -0) ? 1 : String(v).length;
    if (typeof v === 'string') return stringBytes(v);
    if (typeof v !== 'object') return 0;
    if (depth > 128) return stringBytes('[MaxDepth]');
    if (seen.has(v)) return stringBytes('[Circular]');
    seen.add(v);
    let n = 2;
    if (Array.isArray(v)) {
      v.forEach((item, i) => {
        if (i > 0) n += 1;
        n += skipped(item) ? 4 : size(item, depth + 1);
      });
    } else {
      let first = true;
      for (const [key, item] of Object.entries(v)) {
        if (skipped(item)) continue;
        if (!first) n += 1;
        first = false;
        n += stringBytes(key) + 1 + size(item, depth + 1);
      }
    }
    return n;
  };
  return skipped(value) ? 0 : size(value, 0);
}
