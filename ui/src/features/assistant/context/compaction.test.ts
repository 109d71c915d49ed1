import { describe, expect, it, vi } from 'vitest';
import type { WireMessage } from '../conversations/types';
import { SUMMARY_SECTIONS, TRIM_TEXTS, unwrapSummary } from '../prompts/compaction';
import { estimateMessagesTokens, FALLBACK_POLICY } from './budget';
import {
  BudgetRejectedError,
  mergeSummary,
  prepareMessages,
  pruneTail,
  stableEntities,
  summaryProblem,
  truncateMiddle,
  withStubResults,
  type PrepareOptions,
} from './compaction';
import { chunkedSummariser, SUMMARISER_LIMITS } from './summariser';

const user = (content: string): WireMessage => ({ role: 'user', content });
const assistant = (content: string, reasoning?: string): WireMessage => (reasoning ? { role: 'assistant', content, reasoning_content: reasoning } : { role: 'assistant', content });
const calling = (id: string, args = '{}'): WireMessage => ({
  role: 'assistant',
  content: '',
  tool_calls: [{ id, type: 'function', function: { name: 'fs_read', arguments: args } }],
});
const result = (id: string, content = '{"ok":true}'): WireMessage => ({ role: 'tool', tool_call_id: id, content });

// Each call answered exactly once, right after it; no result without its call.
function wireProblems(messages: readonly WireMessage[]): string[] {
  const problems: string[] = [];
  let open: string[] = [];
  for (const m of messages) {
    if (m.role === 'tool') {
      const at = open.indexOf(m.tool_call_id ?? '');
      if (at < 0) problems.push(`orphan ${m.tool_call_id}`);
      else open.splice(at, 1);
      continue;
    }
    if (open.length) problems.push(`unanswered ${open.join(',')}`);
    open = m.role === 'assistant' ? (m.tool_calls ?? []).map((c) => c.id) : [];
  }
  if (open.length) problems.push(`unanswered ${open.join(',')}`);
  return problems;
}

// A history of `rounds` user questions, each answered after one tool call, every text `size` CJK characters.
function history(rounds: number, size: number): WireMessage[] {
  const out: WireMessage[] = [];
  for (let i = 0; i < rounds; i++) {
    out.push(user(`问题${i} ` + '问'.repeat(size)), calling(`c${i}`), result(`c${i}`, JSON.stringify({ ok: true, data: '结'.repeat(size) })), assistant(`回答${i} ` + '答'.repeat(size)));
  }
  return out;
}

const goodSummary = (extra = '') =>
  SUMMARY_SECTIONS.map(([title]) => (title === '## 进度' ? `${title}\n### 已完成\n- 读了\n### 当前进行中\n- 写\n### 受阻\n(无)` : `${title}\n- 内容`)).join('\n\n') + extra;

describe('tail pruning', () => {
  it('clears tool outputs, reasoning and long arguments only before the recent 20 messages', () => {
    const long = JSON.stringify({ text: 'x'.repeat(600) });
    const messages = [user('开始'), calling('a', long), result('a', '大量输出'), assistant('想过', '推理过程'), ...history(5, 1)];
    const { messages: out, prunedCount } = pruneTail(messages, 0);
    expect(prunedCount).toBe(3);
    expect(out[1].tool_calls![0].function.arguments).toBe(`<truncated 原长度 ${long.length} 字符>`);
    expect(out[2].content).toBe(TRIM_TEXTS.toolOutput);
    expect(out[3].reasoning_content).toBe(TRIM_TEXTS.reasoning);
    expect(out.slice(4)).toEqual(messages.slice(4));
  });

  it.each([
    ['fewer than 20 messages', history(4, 1), 0],
    ['a tail budget the whole history does not reach', history(6, 1), 1_000_000],
  ])('changes nothing with %s', (_name, messages, budget) => {
    expect(pruneTail(messages, budget)).toEqual({ messages, prunedCount: 0 });
  });
});

describe('truncation and stub results', () => {
  it('drops the oldest middle messages, never splitting a call from its results', () => {
    const messages = history(10, 50);
    for (const target of [0, 1000, 2000, 3000]) {
      const { messages: out } = truncateMiddle(messages, target);
      expect(wireProblems(out)).toEqual([]);
      expect(out.slice(0, 3)).toEqual(messages.slice(0, 3));
      expect(out.slice(-20)).toEqual(messages.slice(-20));
    }
    expect(truncateMiddle(messages, 3000).messages.length).toBeGreaterThan(truncateMiddle(messages, 0).messages.length);
  });

  it('answers calls that lost their results with a stub and drops results that lost their call', () => {
    const out = withStubResults([user('u'), calling('a'), result('b'), assistant('x'), result('c')]);
    expect(out).toEqual([user('u'), calling('a'), result('a', TRIM_TEXTS.stubResult), assistant('x')]);
  });
});

describe('the summary', () => {
  it.each([
    ['a complete summary', goodSummary(), [], undefined],
    ['an empty text', '  ', [], 'empty'],
    ['no "### 当前进行中"', goodSummary().replace('### 当前进行中', '### 进行'), [], 'missing-section:### 当前进行中'],
    ['sections out of order', goodSummary().replace('## 下一步', '## 临时').replace('## 目标', '## 下一步\n\n## 目标'), [], 'section-order:## 下一步'],
    ['a lost entity', goodSummary(), ['/docs/a.txt'], 'missing-entity:/docs/a.txt'],
    ['an opener', `好的，以下是摘要\n${goodSummary()}`, [], 'wrapper-text'],
  ])('gate: %s', (_name, summary, entities, problem) => {
    expect(summaryProblem(summary, entities)).toBe(problem);
  });

  it('finds paths, UUIDs, resource ids and error codes in pattern order, at most 24', () => {
    const texts = ['读 C:\\报告\\a.docx 和 /docs/b.txt，资源 resource_id: r-77，错误 ERR_NOT_FOUND，id 0f8fad5b-d9cb-469f-a165-70867728950e，码 HTTP-404'];
    expect(stableEntities(texts)).toEqual(['C:\\报告\\a.docx', '/docs/b.txt', '0f8fad5b-d9cb-469f-a165-70867728950e', 'r-77', 'ERR_NOT_FOUND', 'HTTP-404']);
    expect(stableEntities([Array.from({ length: 30 }, (_, i) => `/p/${i}`).join(' ')])).toHaveLength(24);
  });

  it.each([
    ['head ends user, tail starts user: a separate assistant message', [user('h')], [user('t')], ['user', 'assistant', 'user']],
    ['head ends assistant, tail starts assistant: a separate user message', [assistant('h')], [assistant('t')], ['assistant', 'user', 'assistant']],
    ['head ends assistant, tail starts user: put before the user text', [assistant('h')], [user('t')], ['assistant', 'user']],
    ['an empty tail after a user: appended as a user message', [], [], ['user']],
    ['tail starts with a tool result: an assistant message', [user('h')], [result('x')], ['user', 'assistant', 'tool']],
  ])('merge: %s', (_name, head, tail, roles) => {
    const merged = mergeSummary(head, '## 目标\n- x', tail);
    expect(merged.map((m) => m.role)).toEqual(roles);
    const carrier = merged.find((m) => typeof m.content === 'string' && unwrapSummary(m.content));
    expect(unwrapSummary(carrier!.content as string)!.summary).toBe('## 目标\n- x');
  });
});

// A model of a 10,000-token window: effective limit 5,404, trigger 5,000, target 3,500.
function options(messages: WireMessage[], extra: Partial<PrepareOptions> = {}): PrepareOptions {
  return { messages, contextWindow: 10_000, largestOutput: 4096, policy: FALLBACK_POLICY, fixedInputTokens: 100, vendorType: 'custom', ...extra };
}

describe('preparation', () => {
  it('sends a conversation under its trigger as it is', async () => {
    const messages = history(2, 10);
    const summarise = vi.fn();
    expect(await prepareMessages(options(messages, { summarise }))).toMatchObject({ messages, action: 'no-op' });
    expect(summarise).not.toHaveBeenCalled();
  });

  it.each([
    ['fixed input that fills the window', history(30, 50), { fixedInputTokens: 6000 }, '当前工具定义和动态指令已占满模型输入窗口'],
    ['one user message near the limit', [user('字'.repeat(5000))], {}, '单条消息估算 5000 tokens,已超模型上下文窗口可用容量 5404 tokens'],
  ])('rejects %s', async (_name, messages, extra, text) => {
    const failure = prepareMessages(options(messages, extra));
    await expect(failure).rejects.toBeInstanceOf(BudgetRejectedError);
    await expect(failure).rejects.toThrow(text);
  });

  it('summarises the middle, keeps head and recent tail, and answers every call', async () => {
    const messages = history(30, 50);
    const summarise = vi.fn(async () => goodSummary());
    const state = { consecutiveLowSavings: 0 };
    const prepared = await prepareMessages(options(messages, { summarise, state }));
    expect(prepared.action).toBe('compressed');
    expect(estimateMessagesTokens(prepared.messages) + 100).toBeLessThanOrEqual(3500);
    expect(wireProblems(prepared.messages)).toEqual([]);
    expect(prepared.messages.slice(0, 3)).toEqual(messages.slice(0, 3).map((m) => (m.role === 'tool' ? { ...m, content: TRIM_TEXTS.toolOutput } : m)));
    expect(prepared.messages.at(-1)).toEqual(messages.at(-1));
    const [system, request, maxOutput] = summarise.mock.calls[0] as unknown as [string, string, number];
    expect(system).toMatch(/^你是对话压缩器。/);
    expect(request).toContain('# 待压缩的历史对话');
    expect(request).toContain('[assistant] \n  → tool_calls: fs_read({})');
    expect(request).not.toContain('# 上次摘要');
    expect(maxOutput).toBe(340);
    expect(state).toMatchObject({ previousSummary: goodSummary() });

    // The next preparation updates the summary it made instead of starting over.
    await prepareMessages(options([...prepared.messages, ...history(30, 50)], { summarise, state }));
    const second = summarise.mock.calls[1] as unknown as [string, string];
    expect(second[1]).toContain(`# 上次摘要(参考此做增量更新,不要推翻重写)\n\n${goodSummary()}`);
    expect(second[1].match(/BEGIN CONTEXT SUMMARY/g)).toBeNull();
  });

  it.each([
    ['a failing summariser', async () => Promise.reject(new Error('HTTP 500: boom'))],
    ['a summary without "### 当前进行中"', async () => goodSummary().replace('### 当前进行中', '')],
  ])('falls back to the client summary after %s', async (_name, summarise) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const messages = [...history(2, 50), user('看 /docs/报告.docx'), ...history(28, 50)];
    const prepared = await prepareMessages(options(messages, { summarise }));
    warn.mockRestore();
    expect(prepared.action).toBe('fallback');
    const carrier = prepared.messages.find((m) => typeof m.content === 'string' && unwrapSummary(m.content));
    const summary = unwrapSummary(carrier!.content as string)!.summary;
    expect(summary).toContain('## 目标\n- 继续完成用户当前任务，保持已产生结果可用');
    expect(summary).toContain('- /docs/报告.docx');
    expect(summaryProblem(summary, [])).toBeUndefined();
    expect(wireProblems(prepared.messages)).toEqual([]);
  });

  it('without summaries prunes, then truncates to the target', async () => {
    const off = { ...FALLBACK_POLICY, summaryEnabled: false };
    const prepared = await prepareMessages(options(history(30, 50), { policy: off }));
    expect(prepared.action).toBe('truncated');
    expect(estimateMessagesTokens(prepared.messages) + 100).toBeLessThanOrEqual(3500);
    expect(wireProblems(prepared.messages)).toEqual([]);
  });

  it('drops old middle messages when the body is over the vendor byte limit, and rejects when that is not enough', async () => {
    const big = (i: number) => user(`${i} ` + 'a '.repeat(60_000)); // few tokens, many bytes
    const small = history(6, 1);
    const many = [...small.slice(0, 3), ...Array.from({ length: 10 }, (_, i) => big(i)), ...small.slice(4)];
    const prepared = await prepareMessages(options(many, { contextWindow: 1_000_000 }));
    expect(prepared.action).toBe('byte-truncated');
    expect(prepared.messages).toEqual([...many.slice(0, 3), ...many.slice(-27)]);
    const few = Array.from({ length: 23 }, (_, i) => big(i));
    await expect(prepareMessages(options(few, { contextWindow: 1_000_000 }))).rejects.toThrow(/^请求体估算 2\.\d\d MB,已超 vendor 网关入口字节限 0\.85 MB\(custom\)/);
  });
});

describe('the chunked summariser', () => {
  const limits = { ...SUMMARISER_LIMITS, now: () => 0 };

  it('summarises a history over the input limit in chunks and merges their summaries', async () => {
    const asked: string[] = [];
    const ask = async (_s: string, user: string) => {
      asked.push(user);
      return user.startsWith('请把下列') ? 'merged' : `s${asked.length}`;
    };
    const summary = await chunkedSummariser(ask, undefined, limits)('系统', '字'.repeat(2500), 256, 1024);
    expect(summary).toBe('merged');
    const chunks = asked.filter((a) => a.startsWith('这是同一段会话历史的一个连续分块。'));
    expect(chunks.length).toBeGreaterThan(1);
    expect(chunks.map((c) => c.split('字').length - 1).reduce((a, b) => a + b)).toBe(2500);
    expect(asked.at(-1)).toContain('--- 分块摘要 1 ---\ns1\n\n--- 分块摘要 2 ---\ns2');
  });

  it.each([
    ['too many chunks', { maxChunks: 2 }, '摘要分块数量超过安全上限'],
    ['too many calls', { maxCalls: 2 }, '摘要调用次数超过安全上限'],
  ])('fails with %s', async (_name, extra, text) => {
    const ask = async () => 'x';
    await expect(chunkedSummariser(ask, undefined, { ...limits, ...extra })('系统', '字'.repeat(2500), 256, 1024)).rejects.toThrow(text);
  });

  it('fails once the total time is spent', async () => {
    let now = 0;
    const ask = async () => {
      now += 70_000;
      return 'x';
    };
    const summarise = chunkedSummariser(ask, undefined, { ...limits, now: () => now });
    await expect(summarise('系统', '字'.repeat(2500), 256, 1024)).rejects.toThrow('摘要任务超过总时限');
  });
});
